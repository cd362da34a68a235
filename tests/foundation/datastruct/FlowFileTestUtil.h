// Scratch directories for the file-backed flow tests; whole-file reads and writes come
// from support/FileBytes.h.
#ifndef VEMRA_TESTS_FOUNDATION_DATASTRUCT_FLOWFILETESTUTIL_H
#define VEMRA_TESTS_FOUNDATION_DATASTRUCT_FLOWFILETESTUTIL_H

#include <ftw.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/FileBytes.h"

typedef std::vector<unsigned char> Bytes;

// A new empty directory, returned with a trailing slash.
inline std::string MakeFlowTempDir()
{
    char pattern[] = "/tmp/vemra_flow_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir != nullptr ? dir : "/tmp") + "/";
}

inline bool FileExists(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    fclose(file);
    return true;
}

// Removes dir and everything under it.
inline void RemoveFlowTempDir(const std::string& dir)
{
    nftw(
        dir.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

#endif
