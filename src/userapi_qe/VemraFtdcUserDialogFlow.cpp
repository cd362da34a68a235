#include "userapi_qe/VemraFtdcUserDialogFlow.h"

CVemraFtdcUserDialogFlow::CVemraFtdcUserDialogFlow(bool sync, int maxCount, int blockSize)
    : CCachedFlow(sync, maxCount, blockSize), m_count(CCachedFlow::GetCount())
{
}

int CVemraFtdcUserDialogFlow::Append(const void* data, int length)
{
    CGuard<CMutex> guard(m_mutex);
    if (CCachedFlow::GetCount() - GetFirstID() >= USER_REQUEST_FLOW_LIMIT) {
        return -1;
    }
    int id = CCachedFlow::Append(data, length);
    m_count.store(CCachedFlow::GetCount(), std::memory_order_release);
    return id;
}

int CVemraFtdcUserDialogFlow::Get(int id, void* buffer, int length)
{
    CGuard<CMutex> guard(m_mutex);
    int result = CCachedFlow::Get(id, buffer, length);
    m_count.store(CCachedFlow::GetCount(), std::memory_order_release);
    PopFront();
    return result;
}

bool CVemraFtdcUserDialogFlow::Truncate(int count)
{
    CGuard<CMutex> guard(m_mutex);
    bool result = CCachedFlow::Truncate(count);
    m_count.store(CCachedFlow::GetCount(), std::memory_order_release);
    return result;
}
