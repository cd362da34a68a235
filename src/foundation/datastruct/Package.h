// A window (head to tail) onto a shared CPackageBuffer, with room reserved in front of
// the body so each protocol layer pushes its header in place on the way down and pops
// it in place on the way up. A package holds exactly one reference on its buffer; when
// a buffer is attached, buffer start <= head <= tail <= buffer end always holds.
// Packages and their buffers belong to one thread at a time; counts are not atomic.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_PACKAGE_H
#define VEMRA_FOUNDATION_DATASTRUCT_PACKAGE_H

#include "foundation/datastruct/PackageBuffer.h"

class CPackage
{
public:
    CPackage();

    // The id by which the owning layer dispatches this package; 0 here.
    virtual int GetActiveID();
    // Looks at the bytes at head: returns the bytes one complete package of this layer
    // takes (>= 0; a derived package has then popped its header and truncated its window
    // to the body), -1 when bytes are missing, another negative value for bad bytes.
    // The base returns the data length.
    virtual int ValidPackage();
    // Prepends this layer's header with Push and fills it. The base returns 0.
    virtual int MakePackage();
    virtual ~CPackage();

    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    // New owned buffer of body + reserve bytes; empty data at its end. A buffer held
    // before is released by its count (other sharers keep their bytes).
    void ConstructAllocate(int body, int reserve);
    // Whole body (after the reserve) becomes the data; returns head, null without buffer.
    char* AllocateMax();
    // Last length bytes of the buffer become the data; null (no change) when impossible.
    char* Allocate(int length);
    // Prepends n bytes; null (no change) when n <= 0 or head - n would precede the buffer.
    char* Push(int n);
    // Consumes n bytes at head and returns the old head; null when fewer than n are held.
    char* Pop(int n);
    // Cuts the data to n bytes when it is longer.
    void Truncate(int n);
    // Empties the data at the buffer end and returns that pointer (null without buffer).
    char* Clear();
    // Points the window at bytes that must lie within this package's buffer.
    void SetData(char* data, int length);

    void BufRelease();
    // Shares other's buffer and window; other must not be this package.
    void BufAddRef(CPackage* other);
    void AttachBuffer(CPackageBuffer* buffer);
    // For a package without buffer: a new owned buffer holding a copy of other's data.
    void DupPackageBuffer(CPackage* other);
    // Resets the window as AllocateMax and copies other's data into it; the caller
    // guarantees it fits; data that would overrun the window is not copied.
    void DupPackage(CPackage* other);

    void AddRef() { m_nRefCount++; }
    // Drops one reference; deletes the package (allocated with new) at the last one.
    void Release();

    char* Address() const { return m_pHead; }
    int Length() const { return static_cast<int>(m_pTail - m_pHead); }
    CPackageBuffer* GetPackageBuffer() const { return m_pPackageBuffer; }
    int GetReserve() const { return m_nReserve; }
    int GetRefCount() const { return m_nRefCount; }

protected:
    CPackageBuffer* m_pPackageBuffer;
    char* m_pHead;
    char* m_pTail;
    int m_nRefCount;
    int m_nReserve;
};

#endif
