// Scratch directories for the file-backed flow tests; whole-file reads and writes come
// from support/FileBytes.h.
#ifndef VEMRA_TESTS_FOUNDATION_DATASTRUCT_FLOWFILETESTUTIL_H
#define VEMRA_TESTS_FOUNDATION_DATASTRUCT_FLOWFILETESTUTIL_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/TempDir.h"

typedef std::vector<unsigned char> Bytes;

// A new empty directory, returned with a trailing slash; when none can be made the test
// fails and the directory is "" (the working directory).
inline std::string MakeFlowTempDir()
{
    std::string dir = MakeTempDir("vemra_flow_");
    if (dir.empty()) {
        ADD_FAILURE() << "no temporary directory under " << TempBase() << ": "
                      << std::strerror(errno);
    }
    return dir;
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
    RemoveTempDir(dir);
}

#endif
