// CheckFlowDirectory: the check both demonstration applications make before they create
// their API object, so that a flow prefix naming a directory that cannot hold the counter
// files is reported in one line instead of ending the process at the library's first
// counter file.
#ifndef VEMRA_EXAMPLES_FLOWDIRECTORY_H
#define VEMRA_EXAMPLES_FLOWDIRECTORY_H

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// The directory a flow prefix names is the prefix up to its last '/' (a prefix without one
// names the working directory). False, with one line on standard error naming the
// directory and the reason ("<program>: cannot use the flow directory <directory>:
// <reason>"), when it does not exist or is not a directory.
inline bool CheckFlowDirectory(const char* program, const std::string& prefix)
{
    size_t slash = prefix.rfind('/');
    if (slash == std::string::npos) {
        return true;
    }
    std::string directory = slash == 0 ? "/" : prefix.substr(0, slash);
    struct stat status;
    int error = 0;
    if (stat(directory.c_str(), &status) != 0) {
        error = errno;
    } else if (!S_ISDIR(status.st_mode)) {
        error = ENOTDIR;
    }
    if (error != 0) {
        std::fprintf(stderr, "%s: cannot use the flow directory %s: %s\n", program,
                     directory.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

#endif
