// Temporary directories of the tests: MakeTempDir(prefix) makes a new empty directory
// /tmp/<prefix>XXXXXX (mkdtemp) and returns its path with a trailing '/', or "/tmp/" when
// none can be made; RemoveTempDir(dir) removes it with everything under it (links are
// removed, not followed).
#ifndef VEMRA_TESTS_SUPPORT_TEMPDIR_H
#define VEMRA_TESTS_SUPPORT_TEMPDIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

inline std::string MakeTempDir(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* dir = mkdtemp(buffer.data());
    return std::string(dir != nullptr ? dir : "/tmp") + "/";
}

inline void RemoveTempDir(const std::string& dir)
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

#endif
