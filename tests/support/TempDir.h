// Temporary files and directories of the tests, the benchmarks and the fuzz targets, all
// under TempBase(): $TMPDIR when it is set and not empty, /tmp otherwise. In a test program
// that is the program's scratch directory, removed whole when the program ends
// (TestWatchdog.h); a benchmark or a fuzz target removes what it makes.
//
// MakeTempDir(prefix) makes a new empty directory <base>/<prefix>XXXXXX (mkdtemp) and returns
// its path with a trailing '/', or "" when none can be made (errno says why); RemoveTempDir(dir)
// removes such a directory with everything under it (links are removed, not followed), leaves
// "" alone, and returns what stopped it when it could not remove it all (none otherwise). TempPattern(prefix) is the template <base>/<prefix>XXXXXX for mkstemp.
// TempFile() is a file open for reading and writing that has no name (removed as soon as it
// is made), so nothing is left of it once closed; nullptr when none can be made.
#ifndef VEMRA_TESTS_SUPPORT_TEMPDIR_H
#define VEMRA_TESTS_SUPPORT_TEMPDIR_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

inline std::string TempBase()
{
    const char* set = getenv("TMPDIR");
    std::string base = set != nullptr && set[0] != '\0' ? set : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

inline std::string TempPattern(const std::string& prefix)
{
    return TempBase() + "/" + prefix + "XXXXXX";
}

inline std::string MakeTempDir(const std::string& prefix)
{
    std::string path = TempPattern(prefix);
    if (mkdtemp(&path[0]) == nullptr) {
        return "";
    }
    return path + "/";
}

inline std::error_code RemoveTempDir(const std::string& dir)
{
    std::error_code error;
    if (!dir.empty()) {
        std::filesystem::remove_all(dir, error);
    }
    return error;
}

inline FILE* TempFile()
{
    std::string path = TempPattern("vemra_file_");
    int fd = mkstemp(&path[0]);
    if (fd < 0) {
        return nullptr;
    }
    unlink(path.c_str());
    FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

#endif
