// A reference-counted run of bytes shared by the packages that look at it. The bytes
// are either allocated here (owned, freed with the buffer) or lent by the caller (never
// freed here). The count is a plain integer: a buffer belongs to one thread at a time.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_PACKAGEBUFFER_H
#define VEMRA_FOUNDATION_DATASTRUCT_PACKAGEBUFFER_H

class CPackageBuffer
{
public:
    // Allocates length bytes; count 1. A failed allocation is not caught.
    explicit CPackageBuffer(int length);
    // Wraps caller-owned bytes; count 1; the bytes outlive the buffer.
    CPackageBuffer(char* data, int length);
    virtual ~CPackageBuffer();

    CPackageBuffer(const CPackageBuffer&) = delete;
    CPackageBuffer& operator=(const CPackageBuffer&) = delete;

    void AddRef() { m_nRefCount++; }
    // Drops one reference; the buffer deletes itself when it held the last one.
    void Release();

    char* Data() const { return m_pData; }
    int Length() const { return m_nLength; }
    int GetRefCount() const { return m_nRefCount; }

private:
    char* m_pData;
    int m_nLength;
    int m_nRefCount;
    bool m_bOwned;
};

#endif
