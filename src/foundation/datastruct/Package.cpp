/*
 * Moves a head/tail window over one reference-counted buffer. A new buffer starts with empty data
 * at its end; Allocate or AllocateMax choose the body, Push grows the window toward the front for
 * headers and Pop or Truncate shrink it. BufAddRef, AttachBuffer and DupPackageBuffer swap the
 * buffer, releasing the old reference first; Release counts references to the package itself.
 */
#include "foundation/datastruct/Package.h"

#include <cstring>

CPackage::CPackage()
    : m_pPackageBuffer(nullptr), m_pHead(nullptr), m_pTail(nullptr), m_nRefCount(1), m_nReserve(0)
{
}

CPackage::~CPackage()
{
    BufRelease();
}

int CPackage::GetActiveID()
{
    return 0;
}

int CPackage::ValidPackage()
{
    return Length();
}

int CPackage::MakePackage()
{
    return 0;
}

void CPackage::ConstructAllocate(int body, int reserve)
{
    BufRelease();
    m_pPackageBuffer = new CPackageBuffer(body + reserve);
    m_nReserve = reserve;
    // Empty data at the buffer end lets Allocate take the body from the end, leaving room in front
    // for pushed headers.
    m_pHead = m_pTail = m_pPackageBuffer->Data() + m_pPackageBuffer->Length();
}

char* CPackage::AllocateMax()
{
    if (m_pPackageBuffer == nullptr) {
        return nullptr;
    }
    m_pHead = m_pPackageBuffer->Data() + m_nReserve;
    m_pTail = m_pPackageBuffer->Data() + m_pPackageBuffer->Length();
    return m_pHead;
}

char* CPackage::Allocate(int length)
{
    if (m_pPackageBuffer == nullptr || length < 0 || m_pPackageBuffer->Length() < length) {
        return nullptr;
    }
    m_pTail = m_pPackageBuffer->Data() + m_pPackageBuffer->Length();
    // Example: body 100, reserve 16 make a 116-byte buffer; Allocate(40) puts head at 76, so Push
    // can prepend up to 76 bytes.
    m_pHead = m_pTail - length;
    return m_pHead;
}

char* CPackage::Push(int n)
{
    // head - Data() is the free room in front of the data.
    if (n <= 0 || m_pPackageBuffer == nullptr || m_pHead - m_pPackageBuffer->Data() < n) {
        return nullptr;
    }
    m_pHead -= n;
    return m_pHead;
}

char* CPackage::Pop(int n)
{
    if (n < 0 || Length() < n) {
        return nullptr;
    }
    // The old head is returned so the caller can read the header just consumed.
    char* old = m_pHead;
    m_pHead += n;
    return old;
}

void CPackage::Truncate(int n)
{
    if (n >= 0 && Length() > n) {
        // Only shortens; a longer n leaves the tail where it is.
        m_pTail = m_pHead + n;
    }
}

char* CPackage::Clear()
{
    if (m_pPackageBuffer == nullptr) {
        m_pHead = m_pTail = nullptr;
    } else {
        m_pHead = m_pTail = m_pPackageBuffer->Data() + m_pPackageBuffer->Length();
    }
    return m_pHead;
}

void CPackage::SetData(char* data, int length)
{
    m_pHead = data;
    m_pTail = data + length;
}

void CPackage::BufRelease()
{
    if (m_pPackageBuffer == nullptr) {
        return;
    }
    m_pPackageBuffer->Release();
    m_pPackageBuffer = nullptr;
    m_pHead = m_pTail = nullptr;
}

void CPackage::BufAddRef(CPackage* other)
{
    BufRelease();
    if (other->m_pPackageBuffer == nullptr) {
        return;
    }
    m_pPackageBuffer = other->m_pPackageBuffer;
    m_pPackageBuffer->AddRef();
    m_pHead = other->m_pHead;
    m_pTail = other->m_pTail;
}

void CPackage::AttachBuffer(CPackageBuffer* buffer)
{
    BufRelease();
    m_pPackageBuffer = buffer;
    // A buffer fresh from its constructor (count 1) goes to 2 here, so its maker still releases
    // its own reference.
    buffer->AddRef();
    m_pHead = buffer->Data();
    m_pTail = buffer->Data() + buffer->Length();
}

void CPackage::DupPackageBuffer(CPackage* other)
{
    int length = other->Length();
    CPackageBuffer* buffer = new CPackageBuffer(length);
    memcpy(buffer->Data(), other->m_pHead, static_cast<size_t>(length));
    // Released only after the copy: other's bytes may lie in the buffer held so far.
    BufRelease();
    m_pPackageBuffer = buffer;
    m_pHead = buffer->Data();
    m_pTail = m_pHead + length;
}

void CPackage::DupPackage(CPackage* other)
{
    if (AllocateMax() == nullptr) {
        return;
    }
    int length = other->Length();
    if (length > Length()) {
        return;  // would overrun the window: nothing is copied
    }
    // memmove, since other may share this buffer and its bytes can overlap the window.
    memmove(m_pHead, other->m_pHead, static_cast<size_t>(length));
    Truncate(length);
}

void CPackage::Release()
{
    // Deletes when the count was 1 before the decrement.
    if (m_nRefCount-- <= 1) {
        delete this;
    }
}
