// CUFStringType<N>: a fixed text of at most N characters followed by a NUL (N+1 bytes),
// ordered by strcmp, for the keys of the multicast receiver's tables. Construction from a
// C string keeps its first N characters (a null pointer gives the empty text). Plain value;
// any thread.
#ifndef VEMRA_USERAPI_QE_UFSTRINGTYPE_H
#define VEMRA_USERAPI_QE_UFSTRINGTYPE_H

#include <cstring>

template <int N>
class CUFStringType
{
public:
    CUFStringType() { m_text[0] = '\0'; }
    explicit CUFStringType(const char* text) { Assign(text); }

    void Assign(const char* text)
    {
        size_t length = text != nullptr ? strnlen(text, N) : 0;
        memcpy(m_text, text != nullptr ? text : "", length);
        m_text[length] = '\0';
    }
    const char* GetValue() const { return m_text; }

    bool operator<(const CUFStringType& other) const { return strcmp(m_text, other.m_text) < 0; }
    bool operator==(const CUFStringType& other) const { return strcmp(m_text, other.m_text) == 0; }

private:
    char m_text[N + 1];
};

#endif
