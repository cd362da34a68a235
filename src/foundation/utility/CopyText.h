// Bounded copies of text into fixed character members.
//
// CopyText(to, from, fromSize, limit) copies the characters of from that stand before
// its first NUL, reading no more than min(fromSize, limit, N - 1) bytes of it (from need
// not be terminated inside that bound), and writes one NUL after them: the text is cut to
// fit, and to is always terminated. A null from gives the empty text. The bytes of to
// behind the NUL are left as they were. Returns the number of characters copied.
//
// CopyWholeText(to, from) copies a NUL-terminated from with its NUL only when all of it
// fits into to; otherwise to is left unchanged and the result is false.
#ifndef VEMRA_FOUNDATION_UTILITY_COPYTEXT_H
#define VEMRA_FOUNDATION_UTILITY_COPYTEXT_H

#include <cstddef>
#include <cstring>

template <size_t N>
size_t CopyText(char (&to)[N], const char* from, size_t fromSize, size_t limit)
{
    static_assert(N > 0, "a text member has room for its NUL");
    size_t length = 0;
    if (from != nullptr) {
        size_t bound = limit < N - 1 ? limit : N - 1;
        length = strnlen(from, fromSize < bound ? fromSize : bound);
        memcpy(to, from, length);
    }
    to[length] = '\0';
    return length;
}

// CopyText(to, from[, limit]) from an array member reads no further than the array; the
// limit is that of the member to by default.
template <size_t N, size_t M>
size_t CopyText(char (&to)[N], const char (&from)[M], size_t limit = N - 1)
{
    return CopyText(to, static_cast<const char*>(from), M, limit);
}

// ClearAndCopyText zeroes all of to, then copies as CopyText with the same arguments
// does: the bytes behind the text are zero, as a record sent whole needs them.
template <size_t N>
size_t ClearAndCopyText(char (&to)[N], const char* from, size_t fromSize, size_t limit)
{
    memset(to, 0, N);
    return CopyText(to, from, fromSize, limit);
}

template <size_t N, size_t M>
size_t ClearAndCopyText(char (&to)[N], const char (&from)[M], size_t limit)
{
    memset(to, 0, N);
    return CopyText(to, from, limit);
}

template <size_t N>
bool CopyWholeText(char (&to)[N], const char* from)
{
    size_t length = strlen(from);
    if (length >= N) {
        return false;
    }
    memcpy(to, from, length + 1);
    return true;
}

#endif
