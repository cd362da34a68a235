// CNormalMemoryAllocator: a block allocator over a heap area of dwMemorySize bytes,
// owned and freed with the allocator (every block it handed out goes with it). It cannot
// be reused: init(true) is the fatal design error "Normal memory can not reuse".
// Threads: those of CMemoryAllocator.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_NORMALMEMORYALLOCATOR_H
#define VEMRA_FOUNDATION_DATASTRUCT_NORMALMEMORYALLOCATOR_H

#include "foundation/datastruct/MemoryAllocator.h"

class CNormalMemoryAllocator : public CMemoryAllocator
{
public:
    CNormalMemoryAllocator() = default;
    ~CNormalMemoryAllocator() override;
    void init(bool reuse) override;
};

#endif
