/*
 * Lays out and serves a memory area whose header holds its own address, the marker 1, a use count
 * and the first free address, followed by one 8-byte pointer per block id. The constructor takes
 * its limits from the configuration and sets up the usage monitors; init, which needs m_pArea set,
 * then writes a fresh header or checks a reused one; alloc hands out consecutive pieces by moving
 * the free address, records each under its id and reports usage.
 */
#include "foundation/datastruct/MemoryAllocator.h"

#include <cstdlib>
#include <cstring>

#include "foundation/base/FatalError.h"
#include "foundation/utility/Config.h"
#include "foundation/utility/MonitorIndex.h"

namespace {
const uint64_t kDefaultMemorySize = 4294967296ULL;
const int kDefaultMaxBlockCount = 131072;
const uint64_t kMiB = 1024 * 1024;
const int kFirstAutomaticId = 5;
const int kHeaderSize = 24;
// Bounds of the configured values: 2^40 MiB, and a block table whose byte size fits an int.
const long long kMaxMemoryMiB = 1LL << 40;
const long long kMaxBlockCountSetting = 0x7FFFFFFF / 8;
}  // namespace

uint64_t dwMemorySize = kDefaultMemorySize;
int maxBlockCount = kDefaultMaxBlockCount;
CIntUsageMonitorIndex* pMemoryIndex = nullptr;
CIntUsageMonitorIndex* pBlockCountIndex = nullptr;

CMemoryAllocator::CMemoryAllocator() : m_pArea(nullptr), m_pHeader(nullptr), m_pEnd(nullptr)
{
    dwMemorySize = kDefaultMemorySize;
    maxBlockCount = kDefaultMaxBlockCount;
    if (currentConfig != nullptr) {
        // Values that are not positive, or too large to mean anything, keep the defaults.
        long long megabytes = strtoll(currentConfig->getConfig("MemorySize"), nullptr, 10);
        // E.g. MemorySize 1024 gives 1024 * 1048576 = 1073741824 bytes; 0, a negative value or
        // text that does not parse as a number keeps 4294967296.
        if (megabytes > 0 && megabytes <= kMaxMemoryMiB) {
            dwMemorySize = static_cast<uint64_t>(megabytes) * kMiB;
        }
        long long blocks = strtoll(currentConfig->getConfig("MaxBlockCount"), nullptr, 10);
        if (blocks > 0 && blocks <= kMaxBlockCountSetting) {
            maxBlockCount = static_cast<int>(blocks);
        }
    }
    m_nMemorySize = dwMemorySize;
    m_nMaxBlockCount = maxBlockCount;
    // The indexes report the newest allocator's area; the ones before are dropped.
    delete pMemoryIndex;
    delete pBlockCountIndex;
    pMemoryIndex = new CIntUsageMonitorIndex("MemoryDatabase", "MemoryDatabaseUsage",
                                             static_cast<int>(dwMemorySize / kMiB), 20);
    pBlockCountIndex = new CIntUsageMonitorIndex("MDBBlock", "MDBBlockUsage", maxBlockCount, 20);
    pMemoryIndex->setValue(0);
    pBlockCountIndex->setValue(0);
}

void CMemoryAllocator::init(bool reuse)
{
    // 24 bytes of header fields plus 8 per table slot; with the default 131072 slots that is
    // 1048600 bytes.
    uint64_t headerSize = kHeaderSize + 8 * static_cast<uint64_t>(m_nMaxBlockCount);
    if (reuse) {
        m_pHeader = m_pArea;
        if (m_pArea == nullptr) {
            RAISE_RUNTIME_ERROR("Reuse Memory Error!");
        }
        m_pEnd = m_pArea + m_nMemorySize;
        if (!isValid()) {
            RAISE_RUNTIME_ERROR("Invalid Memory Reuse!");
        }
        return;
    }
    // An area too small for its own header is no area.
    if (m_pArea == nullptr || m_nMemorySize < headerSize) {
        RAISE_RUNTIME_ERROR("Not Enough Memory!");
    }
    m_pHeader = m_pArea;
    char* self = m_pArea;
    // The area's own address is stored so that isValid can tell whether a reused area is found at
    // the address it was laid out at.
    memcpy(m_pHeader, &self, 8);
    int one = 1;
    memcpy(m_pHeader + 8, &one, 4);
    // Automatic ids are searched from the use count, so starting it at 5 leaves ids 0 to 4 to
    // callers that name an id.
    UpdateUseCount(kFirstAutomaticId);
    UpdateEmptyAddress(TableEnd());
    memset(Table(), 0, 8 * static_cast<size_t>(m_nMaxBlockCount));
    m_pEnd = m_pArea + m_nMemorySize;
}

bool CMemoryAllocator::isValid()
{
    uint64_t headerSize = kHeaderSize + 8 * static_cast<uint64_t>(m_nMaxBlockCount);
    if (m_pHeader == nullptr || m_nMemorySize < headerSize) {
        return false;
    }
    char* self;
    int one;
    memcpy(&self, m_pHeader, 8);
    memcpy(&one, m_pHeader + 8, 4);
    if (self != m_pHeader || one != 1) {
        return false;
    }
    int useCount = GetUseCount();
    char* empty = GetEmptyAddress();
    if (useCount < 0 || useCount > m_nMaxBlockCount || empty < TableEnd() || empty > m_pEnd) {
        return false;
    }
    char** table = Table();
    for (int i = 0; i < m_nMaxBlockCount; i++) {
        if (table[i] != nullptr && (table[i] < TableEnd() || table[i] > empty)) {
            return false;
        }
    }
    return true;
}

void* CMemoryAllocator::alloc(int size, int& id, bool reuse)
{
    if (m_pHeader == nullptr) {
        return nullptr;  // no area laid out or found yet
    }
    if (reuse) {
        // With reuse nothing is allocated: the pointer already recorded under id is returned, null
        // for an id out of range or never used.
        return id >= 0 && id < m_nMaxBlockCount ? Table()[id] : nullptr;
    }
    if (size < 0) {
        return nullptr;
    }
    char** table = Table();
    if (id == -1) {
        int found = -1;
        // The scan begins at the use count, and the slot found becomes the new use count: with use
        // count 5 and slots 5 and 6 taken, id 7 is given.
        for (int i = GetUseCount(); i < m_nMaxBlockCount; i++) {
            if (table[i] == nullptr) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            RAISE_RUNTIME_ERROR(
                "Insufficient meomry space controled by allocator(block count overflow)");
        }
        id = found;
        UpdateUseCount(found);
    } else if (id < 0 || id >= m_nMaxBlockCount || table[id] != nullptr) {
        return nullptr;
    }
    char* block = GetEmptyAddress();
    // Pieces are consecutive: each starts at the first free address, which then moves past it; a
    // request larger than the rest of the area is fatal.
    if (static_cast<uint64_t>(m_pEnd - block) < static_cast<uint64_t>(size)) {
        RAISE_RUNTIME_ERROR("Insufficient meomry space controled by allocator");
    }
    UpdateEmptyAddress(block + size);
    table[id] = block;
    writeLog();
    return block;
}

bool CMemoryAllocator::IsBlockUsed(int id)
{
    if (id >= m_nMaxBlockCount) {
        return true;
    }
    return id >= 0 && Table()[id] != nullptr;
}

int CMemoryAllocator::GetUseCount()
{
    int useCount;
    memcpy(&useCount, m_pHeader + 12, 4);
    return useCount;
}

void CMemoryAllocator::UpdateUseCount(int useCount)
{
    memcpy(m_pHeader + 12, &useCount, 4);
}

char* CMemoryAllocator::GetEmptyAddress()
{
    char* address;
    memcpy(&address, m_pHeader + 16, 8);
    return address;
}

void CMemoryAllocator::UpdateEmptyAddress(char* address)
{
    memcpy(m_pHeader + 16, &address, 8);
}

void CMemoryAllocator::writeLog()
{
    if (pBlockCountIndex != nullptr) {
        pBlockCountIndex->setValue(GetUseCount());
    }
    if (pMemoryIndex != nullptr) {
        // MiB in use, counted from the area's start so the header is included, rounded down: 3.5
        // MiB reports 3.
        pMemoryIndex->setValue(
            static_cast<int>(static_cast<uint64_t>(GetEmptyAddress() - m_pHeader) / kMiB));
    }
}
