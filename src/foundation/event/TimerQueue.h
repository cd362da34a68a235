// CTimerQueue: the interface through which a dispatcher holds its timers (CTimerHeap is
// the only implementation). Only the dispatcher's thread touches a timer queue (or the
// owner before the thread starts); it has no lock.
#ifndef VEMRA_FOUNDATION_EVENT_TIMERQUEUE_H
#define VEMRA_FOUNDATION_EVENT_TIMERQUEUE_H

class CEventHandler;

class CTimerQueue
{
public:
    virtual ~CTimerQueue() = default;
    // Adds a periodic timer; does not look for an existing one of that handler and id.
    virtual void RegisterTimer(CEventHandler* handler, int id, int interval) = 0;
    // Removes the handler's timers of that id, or all its timers when id is 0.
    virtual void RemoveTimer(CEventHandler* handler, int id) = 0;
    // Fires every due timer at clock value now.
    virtual void Expire(unsigned int now) = 0;
    // True when a timer was due at the last synchronisation (now is not used).
    virtual bool CheckExpire(unsigned int now) = 0;
    // Milliseconds from clock value now until the earliest timer is due: 0 when one is
    // due, -1 when there is none. A removed timer still held counts (an early look).
    virtual int GetWaitMs(unsigned int now) = 0;
};

#endif
