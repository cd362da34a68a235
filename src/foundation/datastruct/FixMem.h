// CFixMem: a pool of equal-sized units carved from blocks that an IMemoryAllocator hands
// out; the blocks stay with the allocator. Units are numbered (unit id n lives in block
// n / units per block); a free list runs through the free units (their first 8 bytes)
// and a used-bit map per block says which units are in use, so getObject and iteration
// do not touch the free list. The pool grows by a whole block when the free list runs
// dry. A pool can be opened again over a first block laid out earlier (reuse: the
// allocator's block id given as reuseID; every address in the area must be the same as
// when it was laid out) and can be read only (every change is a fatal design error).
//
// First block: a 40-byte header (unit size, units per block, aligned unit size,
// units in use, 4 unused bytes, number of blocks, first free unit, second block), the
// block's bit map, then its units. Every further block: its first unit's address, the
// next block's address, its bit map, its units. The aligned unit size is the unit size
// rounded up to a multiple of 8; a bit map has one bit per unit (unit i of the block is
// bit 7 - i % 8 of byte i / 8), rounded up to whole 64-bit words.
//
// Threads: no lock; the owner serialises every use.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_FIXMEM_H
#define VEMRA_FOUNDATION_DATASTRUCT_FIXMEM_H

#include <cstdio>
#include <vector>

#include "foundation/base/BaseObject.h"

class IMemoryAllocator;

class CFixMem : public CBaseObject
{
public:
    // Units per block: the larger of maxUnit and minUnit. A unit size or unit count below
    // 1, or a block too large for the allocator's int sizes, is a fatal design error.
    CFixMem(int unitSize, int maxUnit, IMemoryAllocator* allocator, bool reuse, int reuseID,
            int readOnly, int minUnit);
    ~CFixMem() override;

    CFixMem(const CFixMem&) = delete;
    CFixMem& operator=(const CFixMem&) = delete;

    bool isA(const char* className) override;
    // One line per block: "CFixMem:<m_readOnly|readWrite>:unit_size=..,max_unit=..,
    // alloc_unit=..,address=<first unit>,".
    void output(CLogger* logger, int indent = 0) override;
    const char* getType() override;

    virtual void* alloc();
    // p must be a unit in use of this pool (otherwise "Incorrect object to be free").
    virtual void free(const void* p);
    // Gives back count consecutive units (by id) from the unit at first; units not in
    // use are skipped.
    void free(const void* first, int count);
    virtual void freeAll();
    virtual int getCount();
    const int* GetCountPtr();
    // Iteration over the units in use, in id order; null at the end.
    virtual void* getFirst();
    virtual void* getNext();
    virtual void endGet();
    // The unit of that id when in use, null when free.
    virtual void* getObject(int id);
    virtual void updateObject(const void* p);
    virtual void* getStartAddress();
    virtual int getMemoryBlockID();
    // p is exactly the start of a unit of one of the pool's blocks.
    virtual bool checkAddress(const void* p);

    // The unit id of the unit that holds p; -1 when no block of the pool holds it.
    int GetBlockID(const void* p);
    // The index of the last block whose first unit is at or below p; -1 without blocks.
    int getIDByAddress(const void* p);
    bool GetBlockUsedState(int id);
    bool GetBlockUsedState(const void* p);
    void SetBlockUsedState(int id, bool used);
    void SetBlockUsedState(const void* p, bool used);
    void IncreaseUseCount(const void* p);
    void DecreaseUseCount(const void* p);
    int GetReuseID() const { return m_nReuseId; }
    void dump(FILE* file);

    int GetAlignedUnitSize() const { return m_nAlignedSize; }
    int GetBitMapLength() const { return m_nBitMapLength; }
    int GetUsedLimit() const { return m_nUsedLimit; }
    int GetBlockCount() const { return static_cast<int>(myMemory.size()); }

private:
    struct THeader;
    THeader* Header() const { return m_pHeader; }
    void InitialMemoryBlock(int blockIndex, bool reuse, int reuseID, bool first);
    unsigned char* BitMap(int block) const
    {
        return reinterpret_cast<unsigned char*>(myMemory[static_cast<size_t>(block)]) -
               m_nBitMapLength;
    }
    char* UnitAddress(int id) const;
    int TotalUnits() const { return m_nMaxUnit * static_cast<int>(myMemory.size()); }
    void ChainFree(int block, char* tail);

    THeader* m_pHeader;
    std::vector<char*> myMemory;
    int m_lastId;
    int m_readOnly;
    int m_nUsedLimit;
    unsigned char* m_pUsedBitMap;
    int m_nBitMapLength;
    int m_nUnitSize;
    int m_nMaxUnit;
    int m_nAlignedSize;
    int m_nMemoryBlockId;
    IMemoryAllocator* m_pAllocator;
    int m_nReuseId;
};

#endif
