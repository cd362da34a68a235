// Fatal conditions: a check that must never fail prints one line on standard output,
// flushes it and ends the process at once and abnormally (no exit handlers, no
// unwinding). The two kinds:
//   runtime error "RuntimeError:%s in line %d of file %s\n": caused by the environment
//                 (a file, a socket, memory, a buffer too small for the data);
//   design error  "DesignError:%s in line %d of file %s\n": misuse of a component.
// Any thread may call these; none returns.
#ifndef VEMRA_FOUNDATION_BASE_FATALERROR_H
#define VEMRA_FOUNDATION_BASE_FATALERROR_H

#include <cstdio>

// Set to standard error when the library is loaded; kept for callers that want a
// diagnostics stream. Nothing in the libraries writes to it.
extern FILE* errorOutput;

[[noreturn]] void RaiseRuntimeError(const char* message, int line, const char* file);
[[noreturn]] void RaiseDesignError(const char* message, int line, const char* file);

#define RAISE_RUNTIME_ERROR(message) RaiseRuntimeError((message), __LINE__, __FILE__)
#define RAISE_DESIGN_ERROR(message) RaiseDesignError((message), __LINE__, __FILE__)

#endif
