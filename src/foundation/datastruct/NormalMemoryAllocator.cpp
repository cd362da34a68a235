/*
 * Supplies the area as a heap array of the allocator's memory size, made anew on each init and
 * freed with the allocator.
 */
#include "foundation/datastruct/NormalMemoryAllocator.h"

#include <new>

#include "foundation/base/FatalError.h"

CNormalMemoryAllocator::~CNormalMemoryAllocator()
{
    delete[] m_pArea;
}

void CNormalMemoryAllocator::init(bool reuse)
{
    if (reuse) {
        RAISE_DESIGN_ERROR("Normal memory can not reuse");
    }
    delete[] m_pArea;
    m_pArea = new (std::nothrow) char[GetMemorySize()];
    CMemoryAllocator::init(false);
}
