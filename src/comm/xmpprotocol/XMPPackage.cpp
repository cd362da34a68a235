/*
 * Frames and parses XMP packets inside the base CPackage buffer. ValidPackage reads the big-endian
 * header and checks its lengths, copies the extension, then narrows the buffer to the content.
 * MakePackage works the other way: it pushes the extension and then the header in front of the
 * content, so the header ends up first on the wire. SetExtHeader sets the extension that
 * MakePackage writes.
 */
#include "comm/xmpprotocol/XMPPackage.h"

#include <cstring>

CXMPPackage::CXMPPackage()
    : m_nType(0), m_nExtensionLength(0), m_nContentLength(0), m_nExtTag(0), m_nExtDataLength(0)
{
    memset(m_ExtData, 0, sizeof(m_ExtData));
}

int CXMPPackage::ValidPackage()
{
    const int length = Length();
    if (length < XMP_HEADER_LENGTH) {
        return -1;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_pHead);
    m_nType = p[0];
    m_nExtensionLength = p[1];
    // The two length bytes are joined big-endian; for example, 0x01 and 0x2C give 300.
    m_nContentLength = static_cast<unsigned short>((p[2] << 8) | p[3]);
    if (m_nContentLength > XMP_MAX_CONTENT_LENGTH) {
        return XMP_BAD_CONTENT_LENGTH;
    }
    // An extension length of 1 cannot hold both the tag and its length byte, so it is rejected as
    // malformed.
    if (m_nExtensionLength == 1 || m_nExtensionLength > XMP_MAX_EXTENSION_LENGTH) {
        return XMP_BAD_EXTENSION_LENGTH;
    }
    // For example, an extension of 4 and content of 10 give a total of 18 bytes. Fewer buffered
    // bytes return -1 to wait for more.
    const int total = XMP_HEADER_LENGTH + m_nExtensionLength + m_nContentLength;
    if (length < total) {
        return -1;
    }
    if (m_nExtensionLength != 0) {
        // The data is the rest of the extension, whatever its data length claims; a
        // claim beyond it is kept for the reader to see (ExtDataFits), never read.
        const int room = m_nExtensionLength - 2;
        m_nExtTag = p[4];
        m_nExtDataLength = p[5];
        memcpy(m_ExtData, p + 6, static_cast<size_t>(room));
        memset(m_ExtData + room, 0, sizeof(m_ExtData) - static_cast<size_t>(room));
    } else {
        m_nExtTag = 0;
        m_nExtDataLength = 0;
    }
    // Skips the header and extension, then limits the window to the content. Any bytes of a
    // following frame are left outside the window.
    Pop(XMP_HEADER_LENGTH + m_nExtensionLength);
    Truncate(m_nContentLength);
    return total;
}

int CXMPPackage::MakePackage()
{
    const int content = Length();
    if (content > XMP_MAX_CONTENT_LENGTH) {
        return -1;
    }
    m_nContentLength = static_cast<unsigned short>(content);
    if (m_nExtTag != 0) {
        // For example, a data length of 3 gives an extension length of 5: one tag byte, one length
        // byte and three data bytes.
        m_nExtensionLength = static_cast<unsigned char>(m_nExtDataLength + 2);
        unsigned char* ext = reinterpret_cast<unsigned char*>(Push(m_nExtensionLength));
        if (ext == nullptr) {
            return -1;
        }
        ext[0] = m_nExtTag;
        ext[1] = m_nExtDataLength;
        memcpy(ext + 2, m_ExtData, m_nExtDataLength);
    } else {
        m_nExtensionLength = 0;
    }
    // The header is pushed after the extension, so it lands in front of it.
    unsigned char* header = reinterpret_cast<unsigned char*>(Push(XMP_HEADER_LENGTH));
    if (header == nullptr) {
        return -1;
    }
    header[0] = m_nType;
    header[1] = m_nExtensionLength;
    header[2] = static_cast<unsigned char>(m_nContentLength >> 8);
    header[3] = static_cast<unsigned char>(m_nContentLength);
    return 0;
}

void CXMPPackage::SetExtHeader(unsigned char tag, unsigned char length, const unsigned char* data)
{
    // The limit of 125 keeps the data plus its two prefix bytes within the 127-byte extension, so
    // MakePackage's copy stays inside m_ExtData.
    if (length > XMP_MAX_EXTENSION_DATA) {
        length = XMP_MAX_EXTENSION_DATA;
    }
    m_nExtTag = tag;
    m_nExtDataLength = length;
    if (data != nullptr) {
        memcpy(m_ExtData, data, length);
    }
}
