// A first-in first-out store of byte records in a chain of blocks. A record always lies
// whole in one block; a record longer than the block size gets a block of its own size.
// Reading takes the unread bytes of the head block only; a partly read block is never
// compacted. There is always at least one block; the first is touched when the list is
// made, so the first records written into it take no page fault. No lock: the owner
// guards it (the cached flow's mutex, the channel layer's stack send lock).
#ifndef VEMRA_FOUNDATION_DATASTRUCT_CACHELIST_H
#define VEMRA_FOUNDATION_DATASTRUCT_CACHELIST_H

class CCacheList
{
public:
    explicit CCacheList(int blockSize);
    virtual ~CCacheList();

    CCacheList(const CCacheList&) = delete;
    CCacheList& operator=(const CCacheList&) = delete;

    // Copies length bytes (length >= 0) and returns the address of the copy, which stays
    // put until it is popped.
    char* PushBack(const void* data, int length);
    // The unread bytes of the head block, null when it holds none; length is lowered to
    // the number held when it asked for more.
    char* GetData(int& length);
    // Consumes min(n, held) bytes of the head block and returns that number; an emptied
    // head block is freed when another follows.
    int PopFront(int n);
    bool IsEmpty() const;
    void Clear();

    int GetBlockSize() const { return m_nBlockSize; }
    // Blocks in the chain (at least 1).
    int GetBlockCount() const;
    // Bytes of storage the blocks hold, read or not.
    long GetMemoryHeld() const;

private:
    struct TBlock
    {
        int nCapacity;
        char* pBytes;
        int nHeld;
        char* pRead;
        TBlock* pNext;
    };
    static TBlock* NewBlock(int capacity);
    static void FreeBlock(TBlock* block);

    TBlock* m_pHead;
    TBlock* m_pTail;
    int m_nBlockSize;
};

#endif
