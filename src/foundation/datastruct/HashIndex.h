// CHashIndex: the bucket table of a hash index, kept as zeroed 16-byte units of an owned
// CFixMem (4096 units per block). The bucket count is the first of a list of 28 primes,
// from 53 to 4294967291, that is not less than the size asked for. No lookup or
// insertion exists.
// Threads: no lock; the owner serialises every use.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_HASHINDEX_H
#define VEMRA_FOUNDATION_DATASTRUCT_HASHINDEX_H

#include <cstdint>

class CFixMem;
class IMemoryAllocator;

class CHashIndex
{
public:
    // A size above 4294967291 (a negative size counts as such) is the fatal runtime error
    // "Too large hash size". Without reuse the buckets are allocated and zeroed; with
    // reuse those found again are kept.
    CHashIndex(int size, IMemoryAllocator* allocator, bool reuse, int reuseID, int readOnly);
    virtual ~CHashIndex();

    CHashIndex(const CHashIndex&) = delete;
    CHashIndex& operator=(const CHashIndex&) = delete;

    // Allocates and zeroes another bucket count of units.
    void init();
    int64_t GetBucketCount() const { return m_nBucketCount; }
    CFixMem* getPool() { return m_pPool; }

    // The bucket count for a size, 0 when no prime is large enough.
    static int64_t BucketCountFor(int size);

private:
    CFixMem* m_pPool;
    int64_t m_nBucketCount;
};

#endif
