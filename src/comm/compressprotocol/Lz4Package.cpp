/*
 * Reads and writes the 6-byte header of an LZ4 fragment and gathers fragments for one expansion.
 * ValidPackage parses the header at the head and narrows the window to the body, while MakePackage
 * pushes the header back in front of a built body. PreparePackage and Append build a collection
 * window. ExpandFragments joins that collection with the last fragment, runs LZ4_decompress_safe
 * into this package's buffer, and always empties the collection afterwards.
 */
#include "comm/compressprotocol/Lz4Package.h"

#include <lz4.h>
#include <cstring>

CLz4Package::CLz4Package()
    : m_nActiveID(0), m_nMethod(0), m_nLength(0), m_nFragmentMark(0), m_nSpare(0)
{
}

int CLz4Package::ValidPackage()
{
    const int length = Length();
    if (length < 6) {
        return -1;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_pHead);
    m_nActiveID = p[0];
    m_nMethod = p[1];
    // The length field is little-endian: p[2]=0x34 and p[3]=0x12 give 0x1234, which is 4660.
    m_nLength = static_cast<unsigned short>(p[2] | (p[3] << 8));
    m_nFragmentMark = p[4];
    m_nSpare = p[5];
    Pop(6);
    // Takes the smaller of the declared length and the bytes present, so a short fragment is cut,
    // not rejected. For example, a declared 100 with 40 body bytes present gives body 40 and
    // returns 46.
    const int body = m_nLength < length - 6 ? m_nLength : length - 6;
    Truncate(body);
    return body + 6;
}

int CLz4Package::MakePackage()
{
    const int body = Length();
    // The header holds the length in 16 bits, so a body of 65536 would be written as 0.
    if (body > 0xFFFF) {
        return -1;
    }
    m_nLength = static_cast<unsigned short>(body);
    unsigned char* header = reinterpret_cast<unsigned char*>(Push(6));
    if (header == nullptr) {
        return -1;
    }
    header[0] = m_nActiveID;
    header[1] = m_nMethod;
    header[2] = static_cast<unsigned char>(m_nLength);
    header[3] = static_cast<unsigned char>(m_nLength >> 8);
    header[4] = m_nFragmentMark;
    header[5] = m_nSpare;
    return 0;
}

void CLz4Package::PreparePackage(unsigned char activeId, unsigned char method, unsigned char mark)
{
    AllocateMax();
    Truncate(0);
    m_nLength = 0;
    m_nSpare = 0;
    m_nActiveID = activeId;
    m_nMethod = method;
    m_nFragmentMark = mark;
}

bool CLz4Package::Append(CPackage* other)
{
    return Append(other->Address(), other->Length());
}

bool CLz4Package::Append(const char* data, int length)
{
    if (m_pPackageBuffer == nullptr || length < 0) {
        return false;
    }
    const char* end = m_pPackageBuffer->Data() + m_pPackageBuffer->Length();
    // Room is measured from the tail to the end of the underlying buffer, not to the window's
    // current length.
    if (length > end - m_pTail) {
        return false;
    }
    if (length > 0) {
        memcpy(m_pTail, data, static_cast<size_t>(length));
        m_pTail += length;
    }
    return true;
}

void CLz4Package::Clear()
{
    if (Length() > 0) {
        AllocateMax();
        Truncate(0);
    }
}

bool CLz4Package::ExpandFragments(CLz4Package* collected, CPackage* last, int capacity)
{
    const char* source = last->Address();
    int sourceLength = last->Length();
    // With nothing collected, the block is expanded straight from last and no copy is made.
    if (collected->Length() > 0) {
        if (!collected->Append(last)) {
            collected->Clear();
            return false;
        }
        source = collected->Address();
        sourceLength = collected->Length();
    }
    char* out = AllocateMax();
    // LZ4_decompress_safe returns a negative value on a malformed block or when the output would
    // exceed capacity.
    const int result = LZ4_decompress_safe(source, out, sourceLength, capacity);
    // The collection is emptied before the result is checked, so a corrupt block leaves no stale
    // fragments behind.
    collected->Clear();
    if (result < 0) {
        Truncate(0);
        return false;
    }
    Truncate(result);
    SetActiveID(static_cast<unsigned char>(last->GetActiveID()));
    return true;
}
