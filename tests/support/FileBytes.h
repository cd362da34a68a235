// Whole-file reads and writes of raw bytes for tests. Stateless; any thread may call.
#ifndef VEMRA_TESTS_SUPPORT_FILEBYTES_H
#define VEMRA_TESTS_SUPPORT_FILEBYTES_H

#include <cstdio>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
inline std::vector<unsigned char> ReadFileBytes(const std::string& path)
{
    std::vector<unsigned char> bytes;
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

// Replaces the file's content with bytes; nothing happens when it cannot be opened.
inline void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file != nullptr) {
        if (!bytes.empty()) {  // an empty vector's data() may be null, which fwrite refuses
            fwrite(bytes.data(), 1, bytes.size(), file);
        }
        fclose(file);
    }
}

#endif
