/*
 * Wraps each changing operation of the cached flow in the flow mutex and stores the new count into
 * m_count before the mutex is released, so the lock-free GetCount only ever sees a count that a
 * completed step left.
 */
#include "userapi_qe/VemraFtdcUserDialogFlow.h"

// m_count starts from the cached flow's own count, so GetCount is right even before the first
// change.
CVemraFtdcUserDialogFlow::CVemraFtdcUserDialogFlow(bool sync, int maxCount, int blockSize)
    : CCachedFlow(sync, maxCount, blockSize), m_count(CCachedFlow::GetCount())
{
}

int CVemraFtdcUserDialogFlow::Append(const void* data, int length)
{
    CGuard<CMutex> guard(FlowMutex());
    // Count minus first id is the number of records stored but not yet dropped; e.g. count 10500
    // and first id 500 gives 10000, so this append is refused and nothing is stored.
    if (GetCountNoLock() - GetFirstIDNoLock() >= USER_REQUEST_FLOW_LIMIT) {
        return -1;
    }
    int id = AppendQuietNoLock(data, length);
    m_count.store(GetCountNoLock(), std::memory_order_release);
    return id;
}

int CVemraFtdcUserDialogFlow::Get(int id, void* buffer, int length)
{
    CGuard<CMutex> guard(FlowMutex());
    int result = GetNoLock(id, buffer, length);
    m_count.store(GetCountNoLock(), std::memory_order_release);
    // Drops the front only after the copy, on the rule that the reader takes records in id order.
    PopFrontNoLock();
    return result;
}

int CVemraFtdcUserDialogFlow::AppendTaken()
{
    CGuard<CMutex> guard(FlowMutex());
    int id = AppendTakenNoLock();
    m_count.store(GetCountNoLock(), std::memory_order_release);
    return id;
}

bool CVemraFtdcUserDialogFlow::Truncate(int count)
{
    CGuard<CMutex> guard(FlowMutex());
    bool result = TruncateNoLock(count);
    m_count.store(GetCountNoLock(), std::memory_order_release);
    return result;
}
