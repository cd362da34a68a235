/*
 * Keeps appended records in a CCacheList and finds each one by id through a ring or a page table;
 * m_nFirstID is the oldest cached id and m_nCount is the next id. Ids below the first are read
 * from the owned under-flow. Attaching or truncating empties the cache and refills it by appending
 * each record the under-flow returns. Public methods lock m_mutex and call their NoLock twins.
 */
#include "foundation/datastruct/CachedFlow.h"

#include <cstring>
#include <vector>

#include "foundation/base/FatalError.h"
#include "foundation/event/EventDispatcher.h"

// m_pIndex reads m_pRing and m_nIndexPages, which are set first only because they are declared
// before it; an indexPages of 0 or above 20480 becomes 20480.
CCachedFlow::CCachedFlow(bool sync, int maxCount, int blockSize, int indexPages)
    : m_pNotifyThread(nullptr),
      m_bSync(sync),
      m_pUnderFlow(nullptr),
      m_nFirstID(0),
      m_nMaxCount(maxCount),
      m_nBlockSize(blockSize),
      m_cacheList(blockSize),
      m_nCount(0),
      m_nIndexPages(indexPages > 0 && indexPages <= FLOW_INDEX_PAGE_COUNT ? indexPages
                                                                          : FLOW_INDEX_PAGE_COUNT),
      // Zeroed, so every page of the ring is touched here and not by the appends.
      m_pRing(maxCount > 0 && maxCount <= FLOW_INDEX_RING_MAX
                  ? new TIndexEntry[static_cast<size_t>(maxCount)]()
                  : nullptr),
      m_pIndex(m_pRing == nullptr ? new TIndexEntry*[static_cast<size_t>(m_nIndexPages)]()
                                  : nullptr),
      m_nCommPhaseNo(0)
{
}

CCachedFlow::~CCachedFlow()
{
    delete m_pUnderFlow;
    ClearNoLock();
    delete[] m_pIndex;
    delete[] m_pRing;
}

void CCachedFlow::ClearNoLock()
{
    // With a ring m_pIndex is null and nothing is freed; ids restart at 0, so each ring entry is
    // written by an append before anything reads it.
    for (int i = 0; m_pIndex != nullptr && i < m_nIndexPages; i++) {
        delete[] m_pIndex[i];
        m_pIndex[i] = nullptr;
    }
    m_nCount = 0;
    m_nFirstID = 0;
    m_cacheList.Clear();
}

void CCachedFlow::Clear()
{
    CGuard<CMutex> guard(m_mutex);
    ClearNoLock();
}

pthread_t CCachedFlow::GetNotifyThreadID()
{
    return m_pNotifyThread != nullptr ? m_pNotifyThread->GetOwnThreadId() : pthread_t();
}

int CCachedFlow::GetCount()
{
    CGuard<CMutex> guard(m_mutex);
    return m_nCount;
}

unsigned short CCachedFlow::GetCommPhaseNo()
{
    return m_nCommPhaseNo.load(std::memory_order_acquire);
}

int CCachedFlow::GetFirstID()
{
    CGuard<CMutex> guard(m_mutex);
    return m_nFirstID;
}

long CCachedFlow::GetMemoryHeld()
{
    CGuard<CMutex> guard(m_mutex);
    long bytes = m_cacheList.GetMemoryHeld();
    if (m_pRing != nullptr) {
        // A ring counts all maxCount entries, used or not; a page table counts its pointer array
        // and a full page for each allocated page.
        return bytes + static_cast<long>(sizeof(TIndexEntry)) * m_nMaxCount;
    }
    bytes += static_cast<long>(sizeof(TIndexEntry*)) * m_nIndexPages;
    for (int i = 0; i < m_nIndexPages; i++) {
        bytes += m_pIndex[i] != nullptr
                     ? static_cast<long>(sizeof(TIndexEntry)) * FLOW_INDEX_PAGE_SIZE
                     : 0;
    }
    return bytes;
}

int CCachedFlow::Get(int id, void* buffer, int length)
{
    CGuard<CMutex> guard(m_mutex);
    return GetNoLock(id, buffer, length);
}

int CCachedFlow::GetNoLock(int id, void* buffer, int length)
{
    if (id < m_nFirstID) {
        return m_pUnderFlow != nullptr ? m_pUnderFlow->Get(id, buffer, length) : -1;
    }
    if (id >= m_nCount) {
        return -1;
    }
    // Only ids from the first to count - 1 get here; a ring window holds at most maxCount ids, so
    // with maxCount 4, ids 6 to 9 use slots 2, 3, 0 and 1.
    const TIndexEntry* entry = Entry(id);
    if (length < entry->nLength) {
        // The fatal line names this check by its fixed line number 177.
        RaiseRuntimeError("Insufficient buffer length while reading CFlow", 177, __FILE__);
    }
    if (entry->nLength > 0) {
        memcpy(buffer, entry->pData, static_cast<size_t>(entry->nLength));
    }
    return entry->nLength;
}

void CCachedFlow::SetCommPhaseNo(unsigned short phase)
{
    CGuard<CMutex> guard(m_mutex);
    if (phase != m_nCommPhaseNo.load(std::memory_order_relaxed)) {
        ClearNoLock();
        m_nCommPhaseNo.store(phase, std::memory_order_release);
    }
    if (m_pUnderFlow != nullptr) {
        m_pUnderFlow->SetCommPhaseNo(phase);
    }
}

bool CCachedFlow::Truncate(int count)
{
    CGuard<CMutex> guard(m_mutex);
    return TruncateNoLock(count);
}

bool CCachedFlow::TruncateNoLock(int count)
{
    if (m_pUnderFlow == nullptr) {
        return true;
    }
    if (!m_pUnderFlow->Truncate(count)) {
        return false;
    }
    AttachUnderFlowNoLock(m_pUnderFlow);
    return true;
}

int CCachedFlow::Append(const void* data, int length)
{
    CGuard<CMutex> guard(m_mutex);
    return AppendInner(data, length);
}

int CCachedFlow::AppendNoLock(const void* data, int length)
{
    int id = AppendInner(data, length);
    if (m_pNotifyThread != nullptr && m_pNotifyThread->IsStarted()) {
        m_pNotifyThread->Wake();
    }
    return id;
}

int CCachedFlow::AppendInner(const void* data, int length)
{
    // The bound holds with a ring too: with indexPages 1, the append that would take id 65536 is
    // refused.
    if (length < 0 || (data == nullptr && length > 0) ||
        m_nCount >= m_nIndexPages * FLOW_INDEX_PAGE_SIZE) {
        return -1;
    }
    // A record that reaches the under-flow must fit the block-size buffer it is read
    // back into when the flow is loaded again.
    if (m_pUnderFlow != nullptr && length > m_nBlockSize) {
        return -1;
    }
    if (m_nMaxCount > 0 && m_nCount - m_nFirstID >= m_nMaxCount) {
        // When the under-flow's count is below the first id, records dropped from the cache are
        // missing there as well, so the append is refused rather than dropping another.
        if (m_pUnderFlow != nullptr && m_pUnderFlow->GetCount() < m_nFirstID) {
            return -1;
        }
        PopFrontNoLock();
    }
    char* copy = m_cacheList.PushBack(data, length);
    if (m_pIndex != nullptr) {
        TIndexEntry*& page = m_pIndex[m_nCount / FLOW_INDEX_PAGE_SIZE];
        if (page == nullptr) {
            // Id 65536, for example, allocates page 1; its entries are written by appends before
            // any read reaches them.
            page = new TIndexEntry[FLOW_INDEX_PAGE_SIZE];
        }
    }
    // In a ring the entry is that of id - maxCount, forgotten just above.
    int id = m_nCount;
    TIndexEntry* entry = Entry(id);
    entry->pData = copy;
    entry->nLength = length;
    m_nCount++;
    if (m_bSync) {
        // During a reload the record is already in the under-flow, whose count is above id, so the
        // sync writes nothing.
        SyncUnderFlowNoLock(id);
    }
    return id;
}

int CCachedFlow::AppendTakenNoLock()
{
    if (m_nFirstID != m_nCount || m_pUnderFlow != nullptr ||
        m_nCount >= m_nIndexPages * FLOW_INDEX_PAGE_SIZE) {
        return -1;
    }
    // No entry of the index is touched: ids below the first are never looked up.
    m_nFirstID++;
    return m_nCount++;
}

int* CCachedFlow::GetCountPtr()
{
    CGuard<CMutex> guard(m_mutex);
    return m_pUnderFlow != nullptr ? m_pUnderFlow->GetCountPtr() : nullptr;
}

int CCachedFlow::AttachUnderFlow(CFlow* flow)
{
    CGuard<CMutex> guard(m_mutex);
    return AttachUnderFlowNoLock(flow);
}

int CCachedFlow::AttachUnderFlowNoLock(CFlow* flow)
{
    // flow must not be null. The same pointer, as passed from TruncateNoLock, is kept and not
    // deleted.
    if (m_pUnderFlow != flow) {
        delete m_pUnderFlow;  // owned: a replaced under-flow is not leaked
        m_pUnderFlow = flow;
    }
    ClearNoLock();
    m_nCommPhaseNo.store(flow->GetCommPhaseNo(), std::memory_order_release);
    std::vector<char> buffer(static_cast<size_t>(m_nBlockSize));
    // With maxCount 3 and five stored records, ids 0 to 2 are appended, then 3 and 4 each drop the
    // oldest, leaving first id 2 and count 5.
    for (int id = 0; id < flow->GetCount(); id++) {
        int length = flow->Get(id, buffer.data(), m_nBlockSize);
        if (length < 0) {
            break;  // a record the under-flow cannot give would shift every later id
        }
        AppendNoLock(buffer.data(), length);
    }
    return 0;
}

bool CCachedFlow::PopFront()
{
    CGuard<CMutex> guard(m_mutex);
    return PopFrontNoLock();
}

bool CCachedFlow::PopFrontNoLock()
{
    if (m_nFirstID >= m_nCount) {
        return false;
    }
    TIndexEntry* entry = Entry(m_nFirstID);
    // Records enter the cache list in id order and never span blocks, so the head block's unread
    // bytes begin with the oldest record, and popping its length removes exactly that record.
    m_cacheList.PopFront(entry->nLength);
    entry->pData = nullptr;
    m_nFirstID++;
    return true;
}

int CCachedFlow::SyncUnderFlow(int id)
{
    CGuard<CMutex> guard(m_mutex);
    return SyncUnderFlowNoLock(id);
}

int CCachedFlow::SyncUnderFlowNoLock(int id)
{
    // With an under-flow count of 7, only id 7 is appended; ids 6 and 8 give -1.
    if (m_pUnderFlow == nullptr || id < m_nFirstID || id >= m_nCount ||
        id != m_pUnderFlow->GetCount()) {
        return -1;
    }
    const TIndexEntry* entry = Entry(id);
    return m_pUnderFlow->Append(entry->pData, entry->nLength) < 0 ? -1 : 0;
}

int CCachedFlow::GetUnderCount()
{
    CGuard<CMutex> guard(m_mutex);
    return GetUnderCountNoLock();
}

int CCachedFlow::GetUnderCountNoLock()
{
    return m_pUnderFlow != nullptr ? m_pUnderFlow->GetCount() : -1;
}
