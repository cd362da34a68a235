// Paths of the flow, counter and configuration files. Backslash, slash and dollar sign
// in a path all become a slash. A path is never cut: one longer than MAX_PATH_LENGTH
// characters is refused, so two different names can never end up sharing one file.
// Any thread may call these.
#ifndef VEMRA_FOUNDATION_BASE_PATH_H
#define VEMRA_FOUNDATION_BASE_PATH_H

#include <climits>
#include <cstdio>

#ifdef PATH_MAX
const int MAX_PATH_LENGTH = PATH_MAX - 1;
#else
const int MAX_PATH_LENGTH = 1023;
#endif

// Copies src to dest, converting the separators. dest needs MAX_PATH_LENGTH + 1 bytes
// and is always zero-terminated. Returns false (dest then holds the empty text) when
// src is longer than MAX_PATH_LENGTH characters.
bool convertPath(char* dest, const char* src);

// Opens the converted path with fopen and the given mode. Returns null when fopen fails
// or the path is too long (errno ENAMETOOLONG); the caller decides what that means.
FILE* mfopen(const char* path, const char* mode);

// Joins prefix, name and suffix into dest (MAX_PATH_LENGTH + 1 bytes). Returns false
// when the result would not fit; dest then holds the empty text.
bool joinPath(char* dest, const char* prefix, const char* name, const char* suffix);

bool checkSystem();

#endif
