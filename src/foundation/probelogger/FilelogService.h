// CFilelogService: a probe logger that appends every probe message as one line of a
// text log file, "<Mon dd hh:mm:ss> <host> <program> <instance>[<pid>]: <parameter>
// <value>", flushed after each line. A message without a parameter rotates the log:
// the file moves into a backup directory named by the value beside it and a new, empty
// log is started. A log file that cannot be opened leaves the service silent.
//
// The service owns its log file and a copy of the program name. It has no lock: the
// owner keeps messages from different threads apart.
#ifndef VEMRA_FOUNDATION_PROBELOGGER_FILELOGSERVICE_H
#define VEMRA_FOUNDATION_PROBELOGGER_FILELOGSERVICE_H

#include <cstdio>
#include <string>

#include "foundation/base/Path.h"
#include "foundation/utility/ProbeLogger.h"

const int FILELOG_HOST_NAME_LENGTH = 100;

class CFilelogService : public CProbeLogger
{
public:
    // Null when logPath is null or empty. The instance is atoi(argv[1]) when argc is at
    // least 2, else 0; the program name is argv[0] after its last '/', cut before its
    // first '.'.
    static CFilelogService* CreateInstance(int argc, char** argv, const char* logPath);

    // Opens logPath (separators converted, never cut: a path longer than
    // MAX_PATH_LENGTH leaves the service silent) for appending in text mode.
    CFilelogService(const char* programName, int instance, const char* logPath);
    ~CFilelogService() override;

    CFilelogService(const CFilelogService&) = delete;
    CFilelogService& operator=(const CFilelogService&) = delete;

    // With a parameter: one log line. With a null parameter: rotation into the
    // directory "<log directory><value>/" (or, when that cannot be made, to
    // "<log directory><value>_<file>"); a failed rename is ignored and the log reopened.
    // The value must be one plain name (not empty, no '/', neither "." nor ".."):
    // any other is refused and the log goes on in its file.
    void SendProbeMessageImpl(const char* programName, int instance, const char* parameter,
                              const char* value) override;

    bool IsOpen() const { return m_logFile != nullptr; }
    const char* GetLogPath() const { return m_logPath; }

private:
    void Rotate(const char* backup);

    std::string m_programNameCopy;
    FILE* m_logFile;
    char m_hostName[FILELOG_HOST_NAME_LENGTH + 1];
    char m_logPath[MAX_PATH_LENGTH + 1];
    int m_processId;
};

#endif
