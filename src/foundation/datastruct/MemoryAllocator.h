// Block allocators: IMemoryAllocator hands out memory blocks by block id; CMemoryAllocator
// carves them from one large area whose header records every block, so that a second
// user attaching the same area (shared memory) finds each block again by its id.
//
// Area header at the area's start: the area's own address when laid out (8 bytes),
// the word 1 (4), the use count where the search for a free automatic id starts (4; 5
// in a new area), the empty address, the first byte not yet handed out (8), then the
// block table of maxBlockCount addresses (null while the id is free). Blocks follow
// back to back, each exactly as long as asked for; memory is never given back to the
// area. Ids 0 to 4 are handed out only when asked for by id.
//
// The area's size and block count are the process-wide settings dwMemorySize and
// maxBlockCount, set by every allocator's constructor: the defaults (4 GiB, 131072),
// replaced by the items "MemorySize" (whole MiB) and "MaxBlockCount" of currentConfig
// when it is set and they are positive; each allocator keeps the values it was built
// with. A derived class's
// init(reuse) provides the area and then calls CMemoryAllocator::init.
//
// Threads: no lock; the owner serialises every use. Two processes sharing an area must
// agree on who changes it.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_MEMORYALLOCATOR_H
#define VEMRA_FOUNDATION_DATASTRUCT_MEMORYALLOCATOR_H

#include <cstdint>

class CIntUsageMonitorIndex;

class IMemoryAllocator
{
public:
    virtual ~IMemoryAllocator() = default;
    // A block of size bytes. id -1 picks a free id (written back into id); a given id
    // that is taken or out of range gives null. With reuse, the block recorded under id
    // (null when none).
    virtual void* alloc(int size, int& id, bool reuse) = 0;
    virtual void init(bool reuse) = 0;
};

extern uint64_t dwMemorySize;
extern int maxBlockCount;
// Usage of the newest allocator's area: MiB handed out and block ids used.
extern CIntUsageMonitorIndex* pMemoryIndex;
extern CIntUsageMonitorIndex* pBlockCountIndex;

class CMemoryAllocator : public IMemoryAllocator
{
public:
    CMemoryAllocator();
    ~CMemoryAllocator() override = default;

    CMemoryAllocator(const CMemoryAllocator&) = delete;
    CMemoryAllocator& operator=(const CMemoryAllocator&) = delete;

    // Runs out of memory or block ids: fatal runtime error.
    void* alloc(int size, int& id, bool reuse) override;
    // Lays the area out anew, or with reuse checks the one found there (isValid).
    void init(bool reuse) override;

    // True for an id at or above the block count (no such id can be had).
    bool IsBlockUsed(int id);
    int GetUseCount();
    void UpdateUseCount(int useCount);
    char* GetEmptyAddress();
    void UpdateEmptyAddress(char* address);
    void writeLog();
    // The area was laid out at this very address and its header is within bounds.
    bool isValid();

    char* GetArea() const { return m_pArea; }
    uint64_t GetMemorySize() const { return m_nMemorySize; }
    int GetMaxBlockCount() const { return m_nMaxBlockCount; }

protected:
    char* m_pArea;
    char* m_pHeader;
    char* m_pEnd;

private:
    char** Table() { return reinterpret_cast<char**>(m_pHeader + 24); }
    char* TableEnd() { return m_pHeader + 24 + 8 * static_cast<uint64_t>(m_nMaxBlockCount); }

    uint64_t m_nMemorySize;
    int m_nMaxBlockCount;
};

#endif
