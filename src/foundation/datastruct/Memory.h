// A pool that hands out pieces of large blocks and never takes them back: for strings
// and small records that live as long as the process. Pieces carry no header and no
// alignment; earlier blocks are neither remembered nor freed. A piece larger than a
// block is a fatal design error, an exhausted allocator a fatal runtime error.
// No lock: one thread uses a pool at a time (the configuration reader).
#ifndef VEMRA_FOUNDATION_DATASTRUCT_MEMORY_H
#define VEMRA_FOUNDATION_DATASTRUCT_MEMORY_H

#include "foundation/base/BaseObject.h"

class CMemory : public CBaseObject
{
public:
    explicit CMemory(int blockSize);
    ~CMemory() override;

    CMemory(const CMemory&) = delete;
    CMemory& operator=(const CMemory&) = delete;

    bool isA(const char* className) override;
    // "CMemory:block_size=%d,offset=%d": the block size and the bytes used in the
    // current block.
    void output(CLogger* logger, int indent = 0) override;
    const char* getType() override;

    // size bytes, 0 to the block size.
    void* alloc(int size);
    // A copy of text with its terminating zero.
    char* dup(const char* text);
    void* dup(const void* data, int size);

    int GetBlockSize() const { return m_nBlockSize; }
    int GetUsed() const { return static_cast<int>(m_pNext - m_pBlock); }

private:
    void newBlock();

    int m_nBlockSize;
    char* m_pBlock;
    char* m_pNext;
};

// The process-wide pool (block size 10240), built when the library loads.
extern CMemory stringMemory;

#endif
