// CCompressPackage: one package of the compression layer, header in host order. Wire
// form: active id u8 (the upper layer), method u8 (0 none, 3 zero-run, 4 LZ4
// fragment); for method 4 the header goes on with fragment length u16 little-endian,
// fragment mark u8 ('L' on the last fragment) and a spare byte. The body runs to the
// end of the XMP content: one compression package takes the whole content.
// Belongs to one thread at a time, like any package.
#ifndef VEMRA_COMM_COMPRESSPROTOCOL_COMPRESSPACKAGE_H
#define VEMRA_COMM_COMPRESSPROTOCOL_COMPRESSPACKAGE_H

#include "foundation/datastruct/Package.h"

const unsigned char COMPRESS_NONE = 0;
const unsigned char COMPRESS_ZERO_RUN = 3;
const unsigned char COMPRESS_LZ4 = 4;

const int COMPRESS_HEADER_LENGTH = 2;
const int COMPRESS_LZ4_HEADER_LENGTH = 6;

class CCompressPackage : public CPackage
{
public:
    CCompressPackage();
    ~CCompressPackage() override {}

    int GetActiveID() final { return m_nActiveID; }
    // The whole data length (header popped); -1 for fewer than 2 bytes, or an LZ4
    // fragment shorter than 6 bytes plus its fragment length.
    int ValidPackage() override;
    // Pushes active id and method; -1 without room.
    int MakePackage() override;

    void SetActiveID(unsigned char id) { m_nActiveID = id; }
    void SetMethod(unsigned char method) { m_nMethod = method; }
    unsigned char GetMethod() const { return m_nMethod; }
    unsigned short GetFragmentLength() const { return m_nFragmentLength; }
    unsigned char GetFragmentMark() const { return m_nFragmentMark; }

private:
    unsigned char m_nActiveID;
    unsigned char m_nMethod;
    unsigned short m_nFragmentLength;
    unsigned char m_nFragmentMark;
    unsigned char m_nSpare;
};

#endif
