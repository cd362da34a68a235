/*
 * Writes probe messages as timestamped lines to a log file and rotates the file on request.
 * CreateInstance derives the program name and instance from the command line. The constructor
 * opens the file for appending and caches the host name and process id. A call without a parameter
 * rotates the file instead of writing a line.
 */
#include "foundation/probelogger/FilelogService.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

CFilelogService* CFilelogService::CreateInstance(int argc, char** argv, const char* logPath)
{
    if (logPath == nullptr || logPath[0] == '\0') {
        return nullptr;
    }
    // argv[1] is read as the instance number; a missing or non-numeric value gives 0.
    int instance = argc >= 2 && argv[1] != nullptr ? atoi(argv[1]) : 0;
    std::string programName;
    if (argc >= 1 && argv[0] != nullptr) {
        const char* base = strrchr(argv[0], '/');
        programName = base != nullptr ? base + 1 : argv[0];
        // The directory and everything from the first dot are dropped: "/opt/bin/feed.exe" gives
        // "feed".
        programName = programName.substr(0, programName.find('.'));
    }
    return new CFilelogService(programName.c_str(), instance, logPath);
}

CFilelogService::CFilelogService(const char* programName, int instance, const char* logPath)
    : CProbeLogger("", instance),
      m_programNameCopy(programName != nullptr ? programName : ""),
      m_logFile(nullptr),
      m_processId(static_cast<int>(getpid()))
{
    // The base's name pointer is aimed at the owned copy, which lives as long as this object.
    m_programName = m_programNameCopy.c_str();
    if (convertPath(m_logPath, logPath != nullptr ? logPath : "") && m_logPath[0] != '\0') {
        m_logFile = mfopen(m_logPath, "a+t");
    }
    memset(m_hostName, 0, sizeof(m_hostName));
    if (gethostname(m_hostName, FILELOG_HOST_NAME_LENGTH) != 0) {
        m_hostName[0] = '\0';
    }
    // Forced terminator, since gethostname may leave a truncated name unterminated.
    m_hostName[FILELOG_HOST_NAME_LENGTH] = '\0';
}

CFilelogService::~CFilelogService()
{
    if (m_logFile != nullptr) {
        fclose(m_logFile);
    }
}

void CFilelogService::SendProbeMessageImpl(const char* programName, int instance,
                                           const char* parameter, const char* value)
{
    if (m_logFile == nullptr) {
        return;
    }
    if (parameter == nullptr) {
        Rotate(value);
        return;
    }
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[64];
    if (strftime(stamp, sizeof(stamp), "%b %d %H:%M:%S", &local) == 0) {
        stamp[0] = '\0';
    }
    // Line format: stamp, host, program, instance[pid]: parameter value.
    fprintf(m_logFile, "%s %s %s %d[%d]: %s %s\n", stamp, m_hostName,
            programName != nullptr ? programName : "", instance, m_processId, parameter,
            value != nullptr ? value : "");
    fflush(m_logFile);
}

namespace {

// One plain name in a directory: not empty, no separator, neither "." nor "..".
bool IsPlainName(const char* name)
{
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

}  // namespace

void CFilelogService::Rotate(const char* backup)
{
    // The backup name comes from the caller: it may only name a place in the log's own
    // directory.
    if (backup == nullptr || !IsPlainName(backup)) {
        return;
    }
    fclose(m_logFile);
    m_logFile = nullptr;

    const char* slash = strrchr(m_logPath, '/');
    std::string directory(m_logPath,
                          slash != nullptr ? static_cast<size_t>(slash - m_logPath + 1) : 0);
    std::string file = m_logPath + directory.size();
    std::string target = directory + backup + '/';
    // The old file moves into a subdirectory named by backup. If that directory cannot be made,
    // the file gets backup plus an underscore as a prefix instead: /var/log/app.log with backup
    // "old" becomes /var/log/old/app.log or /var/log/old_app.log.
    if (mkdir(target.c_str(), 0775) != 0 && errno != EEXIST) {
        target = directory + backup + '_';
    }
    target += file;
    rename(m_logPath, target.c_str());
    // The log is reopened at the original path whether or not the rename succeeded.
    m_logFile = mfopen(m_logPath, "a+t");
}
