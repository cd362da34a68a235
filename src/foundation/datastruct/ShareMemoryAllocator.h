// CShareMemoryAllocator: a block allocator over a System V shared memory segment of
// dwMemorySize bytes and key shareMemoryKey (default 15), permissions shareMemoryMode
// (default 0644), attached at an address of the system's choice. init(false) creates
// the segment when missing and lays it out anew; init(true) attaches an existing one,
// which is refused (fatal runtime error) when it belongs to another user or other users
// may write it, and unless it was laid out at the address it is attached at now. The
// allocator detaches at destruction; the segment stays for other processes (removing it
// is the owner's business).
// Threads: those of CMemoryAllocator.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_SHAREMEMORYALLOCATOR_H
#define VEMRA_FOUNDATION_DATASTRUCT_SHAREMEMORYALLOCATOR_H

#include "foundation/datastruct/MemoryAllocator.h"

// The key of the segment; a setting, read by each init.
extern int shareMemoryKey;
// The permission bits a new segment is made with (default 0644); a setting, read by
// each init.
extern int shareMemoryMode;

class CShareMemoryAllocator : public CMemoryAllocator
{
public:
    CShareMemoryAllocator() = default;
    ~CShareMemoryAllocator() override;
    void init(bool reuse) override;
};

#endif
