/*
 * Sizes a hash index's bucket table from a fixed ascending prime list and lays it out as 16-byte
 * units of a CFixMem pool; construction picks the prime, builds the pool with the caller's
 * allocator and reuse settings, and zeroes freshly taken buckets only when nothing is reused.
 */
#include "foundation/datastruct/HashIndex.h"

#include <cstring>

#include "foundation/base/FatalError.h"
#include "foundation/datastruct/FixMem.h"

namespace {
const uint64_t kPrimes[] = {53ULL,         97ULL,         193ULL,       389ULL,       769ULL,
                            1543ULL,       3079ULL,       6151ULL,      12289ULL,     24593ULL,
                            49157ULL,      98317ULL,      196613ULL,    393241ULL,    786433ULL,
                            1572869ULL,    3145739ULL,    6291469ULL,   12582917ULL,  25165843ULL,
                            50331653ULL,   100663319ULL,  201326611ULL, 402653189ULL, 805306457ULL,
                            1610612741ULL, 3221225473ULL, 4294967291ULL};
const int kBucketSize = 16;
const int kBucketsPerBlock = 4096;
}  // namespace

int64_t CHashIndex::BucketCountFor(int size)
{
    // Compared as unsigned 64-bit numbers: a negative size is larger than every prime.
    uint64_t wanted = static_cast<uint64_t>(static_cast<int64_t>(size));
    // The list is ascending, so the first prime not below the size is the smallest that fits: a
    // size of 100 passes 53 and 97 and gets 193.
    for (uint64_t prime : kPrimes) {
        if (prime >= wanted) {
            return static_cast<int64_t>(prime);
        }
    }
    return 0;
}

CHashIndex::CHashIndex(int size, IMemoryAllocator* allocator, bool reuse, int reuseID, int readOnly)
    : m_pPool(nullptr), m_nBucketCount(BucketCountFor(size))
{
    // Zero means the size was above the last prime of the list.
    if (m_nBucketCount == 0) {
        RAISE_RUNTIME_ERROR("Too large hash size");
    }
    m_pPool = new CFixMem(kBucketSize, kBucketsPerBlock, allocator, reuse, reuseID, readOnly, 1);
    if (!reuse) {
        init();
    }
}

CHashIndex::~CHashIndex()
{
    delete m_pPool;
}

void CHashIndex::init()
{
    for (int64_t i = 0; i < m_nBucketCount; i++) {
        // Each alloc yields one 16-byte unit, zeroed as it is taken so that no bucket starts with
        // leftover bytes.
        memset(m_pPool->alloc(), 0, kBucketSize);
    }
}
