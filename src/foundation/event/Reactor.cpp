/*
 * Keeps the reactor's list of I/O handlers. Registering appends; removing nulls the matching
 * entries and flags the list, and PurgeIOList later drops the nulls in one sweep, so nothing is
 * unlinked while a pass walks the list. HandleOtherTask reports queued events or a due timer.
 */
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

#include <algorithm>

CReactor::CReactor() : m_purgePending(false), m_specialFlag(false)
{
}

CReactor::~CReactor()
{
}

void CReactor::RegisterIO(CEventHandler* handler)
{
    VEMRA_ASSERT_IN_THREAD(this);
    m_ioList.push_back(handler);
}

void CReactor::RemoveIO(CEventHandler* handler)
{
    VEMRA_ASSERT_IN_THREAD(this);
    // Entries are only nulled, never unlinked, so the list may be walked meanwhile.
    for (CEventHandler*& entry : m_ioList) {
        if (entry == handler) {
            entry = nullptr;
            m_purgePending = true;
        }
    }
}

void CReactor::PurgeIOList()
{
    if (!m_purgePending) return;
    // Erase-remove keeps the surviving handlers in their registration order.
    m_ioList.erase(std::remove(m_ioList.begin(), m_ioList.end(), nullptr), m_ioList.end());
    m_purgePending = false;
}

void CReactor::SetSpeciaFlag(bool flag)
{
    m_specialFlag = flag;
}

bool CReactor::GetSpeciaFlag()
{
    return m_specialFlag;
}

bool CReactor::HandleOtherTask()
{
    if (!m_eventQueue.Empty()) return true;
    return m_timerQueue->CheckExpire(GetClock());
}
