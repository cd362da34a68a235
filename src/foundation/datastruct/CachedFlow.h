// An in-memory flow: records are copied into a CCacheList and found by id through an
// index. With a maximum count of 1 to 65536 the index is a ring of that many entries
// over the cached window (entry id % maxCount), made and written through with the flow
// (no append meets an untouched page of it) and reused by every id, so the flow's memory
// stays flat however many records pass through it. Otherwise
// it is pages of 65536 entries (page id / 65536), a page allocated when the first id of
// its range is appended and kept until the flow is emptied. Either way one phase numbers
// at most 20480 * 65536 records (fewer with a smaller index); appends beyond that are
// refused with -1. Optionally backed by an owned under-flow that holds the same records
// durably and serves ids no longer cached.
//
// A maximum count > 0 bounds the records cached at once: a full flow forgets its oldest
// record, unless its under-flow lags behind it, when it refuses the append with -1.
//
// Threads: every operation without NoLock takes the flow's mutex, so one thread may
// append while another reads; GetCommPhaseNo alone reads without it (the phase is
// atomic, stored under the mutex after the clear it brings, so a reader that sees a new
// phase sees the flow emptied for it). NoLock operations are for callers that hold the
// mutex or own the flow alone. AppendNoLock wakes the notify dispatcher (when set and started)
// through its race-free Wake; Append wakes nobody (its callers publish or wake
// themselves).
#ifndef VEMRA_FOUNDATION_DATASTRUCT_CACHEDFLOW_H
#define VEMRA_FOUNDATION_DATASTRUCT_CACHEDFLOW_H

#include <pthread.h>

#include <atomic>

#include "foundation/datastruct/CacheList.h"
#include "foundation/datastruct/Flow.h"
#include "foundation/event/Mutex.h"

class CEventDispatcher;

const int FLOW_INDEX_PAGE_SIZE = 65536;
const int FLOW_INDEX_PAGE_COUNT = 20480;
// The largest maximum count whose index is a ring.
const int FLOW_INDEX_RING_MAX = FLOW_INDEX_PAGE_SIZE;

class CCachedFlow : public CFlow
{
public:
    // indexPages (1 to FLOW_INDEX_PAGE_COUNT) bounds the ids to indexPages * 65536.
    CCachedFlow(bool sync, int maxCount, int blockSize, int indexPages = FLOW_INDEX_PAGE_COUNT);
    ~CCachedFlow() override;

    CCachedFlow(const CCachedFlow&) = delete;
    CCachedFlow& operator=(const CCachedFlow&) = delete;

    int GetCount() override;
    unsigned short GetCommPhaseNo() override;
    // Ids below the first cached id come from the under-flow (-1 without one). A buffer
    // shorter than the record is a fatal runtime error.
    int Get(int id, void* buffer, int length) override;
    // A different phase empties the flow; the phase is passed on to the under-flow.
    void SetCommPhaseNo(unsigned short phase) override;
    // Without under-flow: true, nothing changes. Otherwise truncates the under-flow and
    // reloads the cache from it; false when the under-flow refuses.
    bool Truncate(int count) override;
    // Refused (-1): a negative length, missing bytes (null data with length > 0), a
    // full index, and, while an under-flow is attached, a record longer than the block
    // size, which the reload (block-size buffer) could never read back.
    int Append(const void* data, int length) override;
    int* GetCountPtr() override;

    // Takes ownership of flow, takes its phase and reloads the cache from it. Returns 0.
    virtual int AttachUnderFlow(CFlow* flow);
    virtual int AttachUnderFlowNoLock(CFlow* flow);
    virtual int AppendNoLock(const void* data, int length);

    // Empties the cache (count and first id 0); phase and under-flow stay.
    void Clear();
    void SetNotifyThread(CEventDispatcher* thread) { m_pNotifyThread = thread; }
    pthread_t GetNotifyThreadID();

    // Drops the oldest cached record; false when nothing is cached.
    bool PopFront();
    bool PopFrontNoLock();
    // Appends cached record id to the under-flow when it is exactly its next record:
    // 0, otherwise -1.
    int SyncUnderFlow(int id);
    int SyncUnderFlowNoLock(int id);
    // The under-flow's count, -1 without one.
    int GetUnderCount();
    int GetUnderCountNoLock();
    // Id of the oldest record still cached.
    int GetFirstID();
    // Bytes the index and the record store's blocks hold (not the flow object itself).
    long GetMemoryHeld();

protected:
    // For a subclass that makes several of its steps one (a check and an append, a read
    // and a drop) under the flow's own mutex: the mutex, and steps that take no lock and
    // wake nobody. The caller holds FlowMutex() for each.
    CMutex& FlowMutex() { return m_mutex; }
    int GetCountNoLock() const { return m_nCount; }
    int GetFirstIDNoLock() const { return m_nFirstID; }
    int GetNoLock(int id, void* buffer, int length);
    int AppendQuietNoLock(const void* data, int length) { return AppendInner(data, length); }
    bool TruncateNoLock(int count);
    // Counts the next id without storing a record, for a caller that has sent the record
    // itself in place of the flow's reader: only while nothing is cached (every record
    // read) and without an under-flow (which must hold every record). The id, or -1 with
    // nothing changed.
    int AppendTakenNoLock();

private:
    struct TIndexEntry
    {
        char* pData;
        int nLength;
    };
    void ClearNoLock();
    int AppendInner(const void* data, int length);
    TIndexEntry* Entry(int id)
    {
        return m_pRing != nullptr ? &m_pRing[id % m_nMaxCount]
                                  : &m_pIndex[id / FLOW_INDEX_PAGE_SIZE][id % FLOW_INDEX_PAGE_SIZE];
    }

    CEventDispatcher* m_pNotifyThread;
    CMutex m_mutex;
    bool m_bSync;
    CFlow* m_pUnderFlow;
    int m_nFirstID;
    int m_nMaxCount;
    int m_nBlockSize;
    CCacheList m_cacheList;
    int m_nCount;
    int m_nIndexPages;
    // The ring (m_nMaxCount entries) or, without one, the page table (m_nIndexPages).
    TIndexEntry* m_pRing;
    TIndexEntry** m_pIndex;
    std::atomic<unsigned short> m_nCommPhaseNo;
};

#endif
