// CLz4Package: an LZ4 fragment with its 6-byte header (active id u8, method u8, length
// u16 little-endian, fragment mark u8, spare u8), header in host order. The compression
// layer uses two of them as its fragment collection and its decompression output.
// Belongs to one thread at a time, like any package.
#ifndef VEMRA_COMM_COMPRESSPROTOCOL_LZ4PACKAGE_H
#define VEMRA_COMM_COMPRESSPROTOCOL_LZ4PACKAGE_H

#include "foundation/datastruct/Package.h"

class CLz4Package : public CPackage
{
public:
    CLz4Package();
    ~CLz4Package() override {}

    int GetActiveID() override { return m_nActiveID; }
    // -1 for fewer than 6 bytes; else pops the header, cuts the window to the length
    // field or to the bytes present, whichever is less, and returns that count + 6.
    int ValidPackage() override;
    // Length = the body's length; pushes the 6-byte header; -1 without room.
    int MakePackage() override;

    // Empty body at full room, header cleared, then id, method and mark set.
    void PreparePackage(unsigned char activeId, unsigned char method, unsigned char mark);
    // Copies other's data (or length bytes) behind the tail when it fits before the
    // buffer's end; false, nothing changed, when it does not.
    bool Append(CPackage* other);
    bool Append(const char* data, int length);
    // Empties a non-empty window at its full room.
    void Clear();
    // Expands the LZ4 block that last ends into this package: last alone when nothing is
    // collected, else last joined behind the collected fragments; collected is emptied
    // either way. On success this package holds the expanded bytes (at most capacity,
    // which its buffer must hold) and takes last's active id. False when the join does
    // not fit (this package untouched) or the block is corrupt (this package emptied).
    bool ExpandFragments(CLz4Package* collected, CPackage* last, int capacity);

    void SetActiveID(unsigned char id) { m_nActiveID = id; }
    void SetSpare(unsigned char spare) { m_nSpare = spare; }
    unsigned char GetMethod() const { return m_nMethod; }
    unsigned short GetFragmentLength() const { return m_nLength; }
    unsigned char GetFragmentMark() const { return m_nFragmentMark; }
    unsigned char GetSpare() const { return m_nSpare; }

private:
    unsigned char m_nActiveID;
    unsigned char m_nMethod;
    unsigned short m_nLength;
    unsigned char m_nFragmentMark;
    unsigned char m_nSpare;
};

#endif
