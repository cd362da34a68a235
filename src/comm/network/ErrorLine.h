// Non-fatal error lines: the same one-line format as the fatal errors
// ("RuntimeError:%s in line %d of file %s\n" / "DesignError:..."), written to standard
// output and flushed, after which the caller goes on. Used where bad input from an
// application or a peer (a location text, an unserved scheme) must be reported
// without ending the process. Any thread may call these; the message must not carry
// secrets.
#ifndef VEMRA_COMM_NETWORK_ERRORLINE_H
#define VEMRA_COMM_NETWORK_ERRORLINE_H

void PrintRuntimeErrorLine(const char* message, int line, const char* file);
void PrintDesignErrorLine(const char* message, int line, const char* file);

#define REPORT_RUNTIME_ERROR(message) PrintRuntimeErrorLine((message), __LINE__, __FILE__)
#define REPORT_DESIGN_ERROR(message) PrintDesignErrorLine((message), __LINE__, __FILE__)

#endif
