// Scratch directories and whole-file reads and writes for the file-backed flow tests.
#ifndef VEMRA_TESTS_FOUNDATION_DATASTRUCT_FLOWFILETESTUTIL_H
#define VEMRA_TESTS_FOUNDATION_DATASTRUCT_FLOWFILETESTUTIL_H

#include <ftw.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

// A new empty directory, returned with a trailing slash.
inline std::string MakeFlowTempDir()
{
    char pattern[] = "/tmp/vemra_flow_XXXXXX";
    const char* dir = mkdtemp(pattern);
    return std::string(dir != nullptr ? dir : "/tmp") + "/";
}

// The file's bytes; empty when it cannot be read.
inline Bytes ReadBytes(const std::string& path)
{
    Bytes bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return bytes;
    }
    int c;
    while ((c = fgetc(file)) != EOF) {
        bytes.push_back(static_cast<unsigned char>(c));
    }
    fclose(file);
    return bytes;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file != nullptr) {
        if (!bytes.empty()) {  // an empty vector's data() may be null, which fwrite refuses
            fwrite(bytes.data(), 1, bytes.size(), file);
        }
        fclose(file);
    }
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
