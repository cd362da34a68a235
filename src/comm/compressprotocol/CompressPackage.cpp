/*
 * Reads and writes the compression header of a package. Receiving parses the header into fields
 * and pops it; sending pushes the two fixed bytes in front of the body.
 */
#include "comm/compressprotocol/CompressPackage.h"

CCompressPackage::CCompressPackage()
    : m_nActiveID(0), m_nMethod(0), m_nFragmentLength(0), m_nFragmentMark(0), m_nSpare(0)
{
}

int CCompressPackage::ValidPackage()
{
    const int length = Length();
    if (length < COMPRESS_HEADER_LENGTH) {
        return -1;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_pHead);
    m_nActiveID = p[0];
    m_nMethod = p[1];
    if (m_nMethod == COMPRESS_LZ4) {
        if (length < COMPRESS_LZ4_HEADER_LENGTH) {
            return -1;
        }
        // Low byte first: bytes 0x10, 0x00 give a fragment of 16, so at least 6 + 16 = 22 bytes
        // must be present.
        const unsigned short fragment = static_cast<unsigned short>(p[2] | (p[3] << 8));
        if (length < COMPRESS_LZ4_HEADER_LENGTH + fragment) {
            return -1;
        }
        m_nFragmentLength = fragment;
        m_nFragmentMark = p[4];
        m_nSpare = p[5];
        Pop(COMPRESS_LZ4_HEADER_LENGTH);
    } else {
        // Cleared so that no fragment values of an earlier LZ4 package remain.
        m_nFragmentLength = 0;
        m_nFragmentMark = 0;
        m_nSpare = 0;
        Pop(COMPRESS_HEADER_LENGTH);
    }
    return length;
}

int CCompressPackage::MakePackage()
{
    unsigned char* header = reinterpret_cast<unsigned char*>(Push(COMPRESS_HEADER_LENGTH));
    if (header == nullptr) {
        return -1;
    }
    header[0] = m_nActiveID;
    header[1] = m_nMethod;
    return 0;
}
