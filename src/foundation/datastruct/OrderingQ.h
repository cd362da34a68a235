// COrderingQ puts records that arrive out of order back into the order of their
// sequence numbers (1, 2, 3, ...), within a window of N numbers from the next one
// expected. Record bytes are copied into a first-in first-out store and given back in
// the order they were put in, once every earlier record's turn has passed.
// A queue whose window is 0 or below takes nothing and never has a front record.
// No lock: the owner serialises all use.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_ORDERINGQ_H
#define VEMRA_FOUNDATION_DATASTRUCT_ORDERINGQ_H

#include "foundation/datastruct/CacheList.h"

class COrderingQ
{
public:
    // windowSize: N; blockSize: the block size of the record store.
    COrderingQ(int windowSize, int blockSize);
    virtual ~COrderingQ();

    COrderingQ(const COrderingQ&) = delete;
    COrderingQ& operator=(const COrderingQ&) = delete;

    // Copies the record of sequence. False (nothing stored) for a number outside
    // [expected, expected + N), one already held, or a length below 0 (or a null data
    // with a length above 0).
    bool EnQueue(int sequence, const void* data, int length);
    // The record of the expected number, its length stored in length; null (length
    // untouched) when it has not arrived. Valid until the next DeQueue or Clear.
    const void* QueueFront(int& length);
    // Moves on to the next number; a missing record is skipped for good.
    void DeQueue();
    // Forgets every record; the next expected number is 1 again.
    void Clear();

    int GetExpected() const { return m_expected; }

private:
    struct TEntry
    {
        char* data;
        int length;
        bool released;
    };

    TEntry** m_slots;
    int m_windowSize;
    int m_headSlot;
    TEntry* m_entries;
    int m_entryCount;
    int m_releaseIndex;
    int m_putIndex;
    CCacheList m_store;
    int m_expected;
};

#endif
