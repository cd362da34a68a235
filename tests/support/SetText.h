// SetText: fills a fixed text member of a record from a C text, cut to fit and always
// ended inside the member.
#ifndef VEMRA_TESTS_SUPPORT_SETTEXT_H
#define VEMRA_TESTS_SUPPORT_SETTEXT_H

#include <cstddef>
#include <cstdio>

template <size_t N>
void SetText(char (&member)[N], const char* text)
{
    std::snprintf(member, N, "%s", text);
}

#endif
