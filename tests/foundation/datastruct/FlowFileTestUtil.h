// Scratch directories for the file-backed flow tests; whole-file reads and writes come
// from support/FileBytes.h.
#ifndef VEMRA_TESTS_FOUNDATION_DATASTRUCT_FLOWFILETESTUTIL_H
#define VEMRA_TESTS_FOUNDATION_DATASTRUCT_FLOWFILETESTUTIL_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/TempDir.h"

typedef std::vector<unsigned char> Bytes;

// A new empty directory, returned with a trailing slash.
inline std::string MakeFlowTempDir()
{
    return MakeTempDir("vemra_flow_");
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
