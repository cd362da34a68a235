// CReactor: an event dispatcher with a list of I/O handlers. RegisterIO appends (a
// handler registered twice is polled twice); RemoveIO only nulls the handler's entries
// and marks the list for purging, so a handler may remove itself or another while the
// reactor walks the list; null entries leave at the start of the next pass.
// The list belongs to the reactor's thread: RegisterIO and RemoveIO on that thread (or
// by the owner while the reactor is not running). The reactor must outlive every
// handler bound to it.
#ifndef VEMRA_FOUNDATION_EVENT_REACTOR_H
#define VEMRA_FOUNDATION_EVENT_REACTOR_H

#include <vector>

#include "foundation/event/EventDispatcher.h"

class CEventHandler;

class CReactor : public CEventDispatcher
{
public:
    CReactor();
    ~CReactor() override;

    virtual void RegisterIO(CEventHandler* handler);
    virtual void RemoveIO(CEventHandler* handler);
    virtual void SetSpeciaFlag(bool flag);
    virtual bool GetSpeciaFlag();
    // True when an event waits in the queue, otherwise whether a timer is due.
    virtual bool HandleOtherTask();

    // Number of entries in the I/O list, null ones included (for tests).
    int GetIOCount() const { return static_cast<int>(m_ioList.size()); }

protected:
    // Removes the null entries when the list is marked for purging.
    void PurgeIOList();

    std::vector<CEventHandler*> m_ioList;
    bool m_purgePending;
    bool m_specialFlag;
};

#endif
