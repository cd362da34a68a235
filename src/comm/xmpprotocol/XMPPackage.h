// CXMPPackage: one XMP frame of the front connection, header kept in host order.
// Wire form (big-endian): type u8 (0 control, else the upper's active id), extension
// length u8 (0, or 2..127), content length u16 (at most 4096), the extension (tag u8,
// data length u8, data) and the content.
// Receiving: the extension is copied by its extension length into 127 bytes of room
// (the rest zeroed); a data length larger than the extension holds is no malformation:
// the frame is taken and ExtDataFits tells the reader to ignore its data. Sending: the
// header and extension are pushed in front of the content; content over 4096 is refused.
// Belongs to one thread at a time, like any package.
#ifndef VEMRA_COMM_XMPPROTOCOL_XMPPACKAGE_H
#define VEMRA_COMM_XMPPROTOCOL_XMPPACKAGE_H

#include "foundation/datastruct/Package.h"

const unsigned char XMP_TYPE_CONTROL = 0;
const unsigned char XMP_TAG_HEARTBEAT = 5;
const unsigned char XMP_TAG_WRITE_TIMEOUT = 7;

const int XMP_HEADER_LENGTH = 4;
const int XMP_MAX_CONTENT_LENGTH = 4096;
const int XMP_MAX_EXTENSION_LENGTH = 127;
const int XMP_MAX_EXTENSION_DATA = XMP_MAX_EXTENSION_LENGTH - 2;

// Results of ValidPackage for malformed headers.
const int XMP_BAD_CONTENT_LENGTH = -2;
const int XMP_BAD_EXTENSION_LENGTH = -3;

class CXMPPackage : public CPackage
{
public:
    CXMPPackage();
    ~CXMPPackage() override {}

    int GetActiveID() override { return m_nType; }
    // Bytes of one complete frame (header popped, window cut to the content); -1 while
    // bytes are missing; XMP_BAD_* for a malformed header.
    int ValidPackage() override;
    // Pushes extension (when a tag is set) and header; -1 without room in front or
    // when the content is longer than 4096.
    int MakePackage() override;

    // Sets tag and data length (at most 125) and copies that many bytes when data is
    // given. Tag 0 means no extension.
    void SetExtHeader(unsigned char tag, unsigned char length, const unsigned char* data);

    void SetType(unsigned char type) { m_nType = type; }
    unsigned char GetType() const { return m_nType; }
    unsigned char GetExtensionLength() const { return m_nExtensionLength; }
    unsigned short GetContentLength() const { return m_nContentLength; }
    unsigned char GetExtTag() const { return m_nExtTag; }
    unsigned char GetExtDataLength() const { return m_nExtDataLength; }
    const unsigned char* GetExtData() const { return m_ExtData; }
    // False when the received data length claims more bytes than the extension holds.
    bool ExtDataFits() const
    {
        return m_nExtensionLength == 0 || m_nExtDataLength + 2 <= m_nExtensionLength;
    }

private:
    unsigned char m_nType;
    unsigned char m_nExtensionLength;
    unsigned short m_nContentLength;
    unsigned char m_nExtTag;
    unsigned char m_nExtDataLength;
    unsigned char m_ExtData[XMP_MAX_EXTENSION_LENGTH];
};

#endif
