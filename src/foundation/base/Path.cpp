/*
 * Path helpers: separator conversion with a length limit, an fopen wrapper, and a three-part join.
 */
#include "foundation/base/Path.h"

#include <cerrno>
#include <cstring>

bool convertPath(char* dest, const char* src)
{
    // Up to MAX_PATH_LENGTH + 1 bytes are copied, the terminator included. With 1023 as the limit,
    // a 1023-character path is accepted, while a 1024-character path finds no terminator by index
    // 1023 and is refused.
    for (int i = 0; i <= MAX_PATH_LENGTH; i++) {
        char c = src[i];
        if (c == '\\' || c == '$') {
            c = '/';
        }
        dest[i] = c;
        if (c == '\0') {
            return true;
        }
    }
    dest[0] = '\0';
    return false;
}

FILE* mfopen(const char* path, const char* mode)
{
    char converted[MAX_PATH_LENGTH + 1];
    if (!convertPath(converted, path)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return fopen(converted, mode);
}

bool joinPath(char* dest, const char* prefix, const char* name, const char* suffix)
{
    size_t prefixLength = strlen(prefix);
    size_t nameLength = strlen(name);
    size_t suffixLength = strlen(suffix);
    // Example: prefix 3, name 4 and suffix 4 make 11 characters, within the limit. The terminator
    // comes from the suffix copy's extra byte.
    if (prefixLength + nameLength + suffixLength > static_cast<size_t>(MAX_PATH_LENGTH)) {
        dest[0] = '\0';
        return false;
    }
    memcpy(dest, prefix, prefixLength);
    memcpy(dest + prefixLength, name, nameLength);
    memcpy(dest + prefixLength + nameLength, suffix, suffixLength + 1);
    return true;
}

bool checkSystem()
{
    return true;
}
