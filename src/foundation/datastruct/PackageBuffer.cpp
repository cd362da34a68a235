#include "foundation/datastruct/PackageBuffer.h"

#include <cstddef>
#include <cstdint>

CPackageBuffer::CPackageBuffer(int length)
    // A negative length becomes an impossible size and fails as an allocation failure.
    : m_pData(new char[length < 0 ? SIZE_MAX : static_cast<size_t>(length)]),
      m_nLength(length),
      m_nRefCount(1),
      m_bOwned(true)
{
}

CPackageBuffer::CPackageBuffer(char* data, int length)
    : m_pData(data), m_nLength(length), m_nRefCount(1), m_bOwned(false)
{
}

CPackageBuffer::~CPackageBuffer()
{
    if (m_bOwned) {
        delete[] m_pData;
    }
}

void CPackageBuffer::Release()
{
    if (m_nRefCount-- <= 1) {
        delete this;
    }
}
