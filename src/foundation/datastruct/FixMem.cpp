/*
 * Carves fixed-size units out of allocator blocks. The constructor checks the sizes and has
 * InitialMemoryBlock lay out or reopen the first block; InitialMemoryBlock also appends a further
 * block whenever alloc finds the free list empty. alloc and free pop and push the free-list head
 * kept in the shared header and flip the unit's used bit, while m_nUsedLimit bounds the ids that
 * getFirst and getNext scan. An address maps to a unit id in two steps: a binary search over
 * myMemory, which needs its first-unit addresses in ascending order, then a division by the
 * aligned size. m_lastId is -2 whenever no iteration is running.
 */
#include "foundation/datastruct/FixMem.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "foundation/base/FatalError.h"
#include "foundation/datastruct/MemoryAllocator.h"
#include "foundation/utility/Logger.h"

// The first block's header, exactly as it lies in the block.
struct CFixMem::THeader
{
    int unitSize;
    int maxUnit;
    int alignedSize;
    int allocCount;
    int unused;
    int blockCount;
    // The first free unit, or null when every unit of every block is in use; alloc then adds a
    // block.
    char* pHead;
    // The start of the second block's header; null while the pool has one block.
    char* nextBlock;
};

namespace {

// The header of every further block.
struct TBlockHeader
{
    char* firstUnit;
    char* nextBlock;
};

// Six 4-byte ints plus two 8-byte pointers, as the constructor's static_assert checks against
// THeader.
const int kFirstHeaderSize = 40;
const int kBlockHeaderSize = 16;

// A free unit holds the next free unit's address in its first 8 bytes; memcpy reads it without
// treating the unit as a pointer object.
char* NextFree(const char* unit)
{
    char* next;
    memcpy(&next, unit, sizeof(next));
    return next;
}

void SetNextFree(char* unit, char* next)
{
    memcpy(unit, &next, sizeof(next));
}

}  // namespace

// The headers and free-list links take 8 bytes per address, and every aligned unit (at least 8
// bytes) can hold one link.
static_assert(sizeof(char*) == 8, "the pool layout needs 64-bit addresses");

CFixMem::CFixMem(int unitSize, int maxUnit, IMemoryAllocator* allocator, bool reuse, int reuseID,
                 int readOnly, int minUnit)
    : m_pHeader(nullptr),
      m_lastId(-2),
      m_readOnly(readOnly),
      m_nUsedLimit(0),
      m_pUsedBitMap(nullptr),
      m_nBitMapLength(0),
      m_nUnitSize(unitSize),
      m_nMaxUnit(maxUnit > minUnit ? maxUnit : minUnit),
      m_nAlignedSize(0),
      m_nMemoryBlockId(0),
      m_pAllocator(allocator),
      m_nReuseId(reuseID)
{
    static_assert(sizeof(THeader) == kFirstHeaderSize, "first block header is 40 bytes");
    if (unitSize < 1 || m_nMaxUnit < 1) {
        RAISE_DESIGN_ERROR("Invalid unit size or max unit of CFixMem");
    }
    // Rounds up to a multiple of 8: unitSize 13 gives 12/8*8+8 = 16, unitSize 16 also gives 16.
    int64_t aligned = (static_cast<int64_t>(unitSize) - 1) / 8 * 8 + 8;
    // Bytes of bit map in whole 64-bit words: maxUnit 100 gives (99/64+1)*8 = 16 bytes.
    int64_t bitMap = 8 * ((static_cast<int64_t>(m_nMaxUnit) - 1) / 64 + 1);
    // Computed in 64 bits so that a block too large for the int size handed to the allocator is
    // refused instead of wrapping.
    if (kFirstHeaderSize + bitMap + aligned * m_nMaxUnit > INT_MAX) {
        RAISE_DESIGN_ERROR("Invalid unit size or max unit of CFixMem");
    }
    m_nAlignedSize = static_cast<int>(aligned);
    m_nBitMapLength = static_cast<int>(bitMap);
    InitialMemoryBlock(0, reuse, reuseID, true);
}

CFixMem::~CFixMem() = default;

void CFixMem::ChainFree(int block, char* tail)
{
    char* first = myMemory[static_cast<size_t>(block)];
    for (int i = 0; i < m_nMaxUnit; i++) {
        char* unit = first + static_cast<int64_t>(i) * m_nAlignedSize;
        SetNextFree(unit, i + 1 < m_nMaxUnit ? unit + m_nAlignedSize : tail);
    }
}

void CFixMem::InitialMemoryBlock(int blockIndex, bool reuse, int reuseID, bool first)
{
    // Adding or reopening blocks ends any running iteration.
    m_lastId = -2;
    int headerSize = first ? kFirstHeaderSize : kBlockHeaderSize;
    int64_t size = headerSize + m_nBitMapLength + static_cast<int64_t>(m_nMaxUnit) * m_nAlignedSize;
    m_nReuseId = reuseID;
    char* block =
        static_cast<char*>(m_pAllocator->alloc(static_cast<int>(size), m_nReuseId, reuse));
    if (block == nullptr) {
        // A block id that is taken, out of range, or (with reuse) never handed out.
        RAISE_RUNTIME_ERROR("can not get memory block for CFixMem");
    }
    // Reopening: the stored sizes must equal this pool's, and the counts must be possible, before
    // any block chain is followed.
    if (first && reuse) {
        m_pHeader = reinterpret_cast<THeader*>(block);
        if (m_pHeader->unitSize != m_nUnitSize || m_pHeader->alignedSize != m_nAlignedSize ||
            m_pHeader->maxUnit != m_nMaxUnit) {
            RAISE_DESIGN_ERROR("Invalid unit size or max unit while reuse normal memory");
        }
        // The product is formed in 64 bits so that blockCount * m_nMaxUnit cannot overflow the
        // comparison.
        if (m_pHeader->blockCount < 1 || m_pHeader->allocCount < 0 ||
            m_pHeader->allocCount > static_cast<int64_t>(m_pHeader->blockCount) * m_nMaxUnit) {
            RAISE_RUNTIME_ERROR("Invalid Memory Reuse!");
        }
        myMemory.assign(1, block + kFirstHeaderSize + m_nBitMapLength);
        char* next = m_pHeader->nextBlock;
        // Each further block's stored first-unit address must equal its own position plus block
        // header and bit map, which rejects a chain whose addresses do not match this process.
        for (int b = 1; b < m_pHeader->blockCount; b++) {
            TBlockHeader* blockHeader = reinterpret_cast<TBlockHeader*>(next);
            if (next == nullptr ||
                blockHeader->firstUnit != next + kBlockHeaderSize + m_nBitMapLength) {
                RAISE_RUNTIME_ERROR("Invalid Memory Reuse!");
            }
            myMemory.push_back(blockHeader->firstUnit);
            next = blockHeader->nextBlock;
        }
        m_pUsedBitMap = BitMap(0);
        // Iteration must reach the highest unit in use.
        m_nUsedLimit = 0;
        // Scans down from the top id to the highest used bit; with no unit in use the limit stays
        // 0.
        for (int id = TotalUnits() - 1; id >= 0; id--) {
            if (GetBlockUsedState(id)) {
                m_nUsedLimit = id + 1;
                break;
            }
        }
        return;
    }
    // New pool: zeroed bit map, and all units chained in id order with the last link null.
    if (first) {
        m_pHeader = reinterpret_cast<THeader*>(block);
        memset(block + kFirstHeaderSize, 0, static_cast<size_t>(m_nBitMapLength));
        myMemory.assign(1, block + kFirstHeaderSize + m_nBitMapLength);
        m_pUsedBitMap = BitMap(0);
        m_pHeader->unitSize = m_nUnitSize;
        m_pHeader->maxUnit = m_nMaxUnit;
        m_pHeader->alignedSize = m_nAlignedSize;
        m_pHeader->allocCount = 0;
        m_pHeader->blockCount = 1;
        m_pHeader->pHead = myMemory[0];
        m_pHeader->nextBlock = nullptr;
        ChainFree(0, nullptr);
        return;
    }
    TBlockHeader* blockHeader = reinterpret_cast<TBlockHeader*>(block);
    blockHeader->firstUnit = block + kBlockHeaderSize + m_nBitMapLength;
    blockHeader->nextBlock = nullptr;
    memset(block + kBlockHeaderSize, 0, static_cast<size_t>(m_nBitMapLength));
    // Block 1 is linked from the first header; a later block is linked from the previous last
    // block, whose header is found by stepping back from its first unit over the bit map and block
    // header.
    if (blockIndex == 1) {
        m_pHeader->nextBlock = block;
    } else {
        char* last = myMemory.back() - m_nBitMapLength - kBlockHeaderSize;
        reinterpret_cast<TBlockHeader*>(last)->nextBlock = block;
    }
    myMemory.push_back(blockHeader->firstUnit);
    m_pHeader->blockCount++;
    // Only reached when the free list is empty, so the new block's units become the whole list.
    m_pHeader->pHead = blockHeader->firstUnit;
    ChainFree(blockIndex, nullptr);
}

char* CFixMem::UnitAddress(int id) const
{
    // With maxUnit 100 and aligned size 16, id 205 is block 2 at byte 5*16 = 80 of its units.
    return myMemory[static_cast<size_t>(id / m_nMaxUnit)] +
           static_cast<int64_t>(id % m_nMaxUnit) * m_nAlignedSize;
}

bool CFixMem::isA(const char* className)
{
    return strcmp(className, "CFixMem") == 0 || CBaseObject::isA(className);
}

const char* CFixMem::getType()
{
    return "CFixMem";
}

void CFixMem::output(CLogger* logger, int indent)
{
    checkType("CFixMem", __FILE__, __LINE__);
    for (char* first : myMemory) {
        logger->output(indent, 0, "CFixMem:%s:unit_size=%d,max_unit=%d,alloc_unit=%d,address=%p,",
                       m_readOnly ? "m_readOnly" : "readWrite", m_pHeader->unitSize,
                       m_pHeader->maxUnit, m_pHeader->allocCount, static_cast<void*>(first));
    }
}

void* CFixMem::alloc()
{
    if (m_readOnly) {
        RAISE_DESIGN_ERROR("m_readOnly fix memory can not alloc");
    }
    if (m_pHeader->pHead == nullptr) {
        // reuseID -1 for every grown block; only the first block can be reopened.
        InitialMemoryBlock(static_cast<int>(myMemory.size()), false, -1, false);
    }
    char* unit = m_pHeader->pHead;
    m_pHeader->pHead = NextFree(unit);
    m_pHeader->allocCount++;
    SetBlockUsedState(unit, true);
    return unit;
}

void CFixMem::free(const void* p)
{
    if (m_readOnly) {
        RAISE_DESIGN_ERROR("m_readOnly fix memory can not free");
    }
    // The used bit refuses addresses outside the pool, addresses not at a unit start, and units
    // already free, before the list is touched.
    if (!GetBlockUsedState(p)) {
        RAISE_DESIGN_ERROR("Incorrect object to be free");
    }
    char* unit = const_cast<char*>(static_cast<const char*>(p));
    SetNextFree(unit, m_pHeader->pHead);
    m_pHeader->pHead = unit;
    // Only an empty pool lowers the iteration limit; otherwise it keeps its high mark after top
    // units are freed.
    if (--m_pHeader->allocCount == 0) {
        m_nUsedLimit = 0;
    }
    SetBlockUsedState(unit, false);
}

void CFixMem::free(const void* first, int count)
{
    int id = GetBlockID(first);
    if (id < 0) {
        return;
    }
    // Ids run on across blocks, so a run may span blocks; it stops at the last unit of the pool.
    for (int n = 0; n < count && id + n < TotalUnits(); n++) {
        if (GetBlockUsedState(id + n)) {
            free(UnitAddress(id + n));
        }
    }
}

void CFixMem::freeAll()
{
    if (m_readOnly) {
        RAISE_DESIGN_ERROR("m_readOnly fix memory can not free");
    }
    char* tail = nullptr;
    // Blocks are chained from last to first so each block's last unit links to the next block's
    // first unit, giving one list in id order from block 0.
    for (int b = static_cast<int>(myMemory.size()) - 1; b >= 0; b--) {
        memset(BitMap(b), 0, static_cast<size_t>(m_nBitMapLength));
        ChainFree(b, tail);
        tail = myMemory[static_cast<size_t>(b)];
    }
    m_pHeader->pHead = myMemory[0];
    m_pHeader->allocCount = 0;
}

int CFixMem::getCount()
{
    return m_pHeader->allocCount;
}

const int* CFixMem::GetCountPtr()
{
    return &m_pHeader->allocCount;
}

void* CFixMem::getFirst()
{
    m_lastId = -1;
    return getNext();
}

void* CFixMem::getNext()
{
    if (m_lastId == -2) {
        return nullptr;
    }
    // After getFirst sets -1, the first id checked is 0; ids at or above m_nUsedLimit are never in
    // use and are not scanned.
    while (++m_lastId < m_nUsedLimit) {
        if (GetBlockUsedState(m_lastId)) {
            return UnitAddress(m_lastId);
        }
    }
    // Further getNext calls return null until getFirst starts again.
    m_lastId = -2;
    return nullptr;
}

void CFixMem::endGet()
{
    m_lastId = -2;
}

void* CFixMem::getObject(int id)
{
    if (id < 0 || id >= TotalUnits()) {
        RAISE_DESIGN_ERROR("invalid id in getting CFixMem object");
    }
    return GetBlockUsedState(id) ? UnitAddress(id) : nullptr;
}

void CFixMem::updateObject(const void*)
{
    if (m_readOnly) {
        RAISE_DESIGN_ERROR("m_readOnly fix memory can not update");
    }
}

void* CFixMem::getStartAddress()
{
    return myMemory[0];
}

int CFixMem::getMemoryBlockID()
{
    return m_nMemoryBlockId;
}

int CFixMem::getIDByAddress(const void* p)
{
    const char* address = static_cast<const char*>(p);
    // Finds the last block whose first unit is at or below the address, e.g. first units at 1000
    // and 5000: address 5100 gives block 1, address 900 gives -1.
    int low = 0;
    int high = static_cast<int>(myMemory.size()) - 1;
    int found = -1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        if (myMemory[static_cast<size_t>(mid)] <= address) {
            found = mid;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    return found;
}

bool CFixMem::checkAddress(const void* p)
{
    int block = getIDByAddress(p);
    if (block < 0) {
        return false;
    }
    int64_t offset = static_cast<const char*>(p) - myMemory[static_cast<size_t>(block)];
    // The offset must fall inside the block's units and on a unit boundary.
    return offset >= 0 && offset % m_nAlignedSize == 0 &&
           offset < static_cast<int64_t>(m_nMaxUnit) * m_nAlignedSize;
}

int CFixMem::GetBlockID(const void* p)
{
    int block = getIDByAddress(p);
    if (block < 0) {
        return -1;
    }
    int64_t offset = static_cast<const char*>(p) - myMemory[static_cast<size_t>(block)];
    // Unlike checkAddress, an address inside a unit maps to that unit.
    if (offset < 0 || offset >= static_cast<int64_t>(m_nMaxUnit) * m_nAlignedSize) {
        return -1;
    }
    return block * m_nMaxUnit + static_cast<int>(offset / m_nAlignedSize);
}

bool CFixMem::GetBlockUsedState(int id)
{
    if (id < 0 || id >= TotalUnits()) {
        return false;
    }
    int i = id % m_nMaxUnit;
    // Unit i of its block is bit 7 - i % 8 of byte i / 8, so unit 0 is the high bit of the first
    // byte.
    return (BitMap(id / m_nMaxUnit)[i / 8] >> (7 - i % 8)) & 1;
}

bool CFixMem::GetBlockUsedState(const void* p)
{
    return checkAddress(p) && GetBlockUsedState(GetBlockID(p));
}

void CFixMem::SetBlockUsedState(int id, bool used)
{
    if (id < 0 || id >= TotalUnits()) {
        return;
    }
    int i = id % m_nMaxUnit;
    unsigned char mask = static_cast<unsigned char>(1u << (7 - i % 8));
    unsigned char& byte = BitMap(id / m_nMaxUnit)[i / 8];
    if (used) {
        byte = static_cast<unsigned char>(byte | mask);
        if (m_nUsedLimit < id + 1) {
            m_nUsedLimit = id + 1;
        }
    } else {
        // Clearing a bit does not lower m_nUsedLimit; iteration simply skips the free unit.
        byte = static_cast<unsigned char>(byte & ~mask);
    }
}

void CFixMem::SetBlockUsedState(const void* p, bool used)
{
    if (checkAddress(p)) {
        SetBlockUsedState(GetBlockID(p), used);
    }
}

// Only the count changes; no unit, bit or free-list link is touched.
void CFixMem::IncreaseUseCount(const void*)
{
    m_pHeader->allocCount++;
}

void CFixMem::DecreaseUseCount(const void*)
{
    if (--m_pHeader->allocCount == 0) {
        m_nUsedLimit = 0;
    }
}

void CFixMem::dump(FILE* file)
{
    fprintf(file, "CFixMem={ this=%p\n", static_cast<void*>(this));
    fprintf(file, "\tUnitSize=%d,  maxUnit=%d\n", m_pHeader->unitSize, m_pHeader->maxUnit);
    for (size_t b = 0; b < myMemory.size(); b++) {
        fprintf(file, "\tmyMemory %d = %p\n", static_cast<int>(b), static_cast<void*>(myMemory[b]));
    }
    char* head = m_pHeader->pHead;
    // The first free unit's link is read only when one exists.
    char* next = head != nullptr ? NextFree(head) : nullptr;
    fprintf(file, "\tpHead=%p,    pHead->pNext=%p,  &(pHead->pNext)=%p\n", static_cast<void*>(head),
            static_cast<void*>(next), static_cast<void*>(head));
    fprintf(file, "\tallocCount=%d, m_lastId=%d\n", m_pHeader->allocCount, m_lastId);
    fprintf(file, "}\n");
}
