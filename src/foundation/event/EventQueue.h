// The event queue of a dispatcher: carries events from any thread to the dispatcher's
// thread. Posted events go into a bounded ring (size slots, so at most size - 1 wait at
// once; a full ring refuses the event); synchronous events, whose sender waits for the
// result, go into an unbounded FIFO list and always pass every waiting posted event.
// Every operation except RemoveAll holds the queue's mutex, which is never held
// while a handler runs. Any thread may call AddPostEvent, AddSyncEvent and ClearEvent;
// PeekEvent and PeekSyncEvent are for the dispatcher's thread.
#ifndef VEMRA_FOUNDATION_EVENT_EVENTQUEUE_H
#define VEMRA_FOUNDATION_EVENT_EVENTQUEUE_H

#include <pthread.h>

#include "foundation/event/Mutex.h"

class CEventHandler;
struct CSyncEvent;

// One slot of the ring, and the form in which PeekEvent hands an event out.
struct CEvent
{
    CEventHandler* handler;  // receiver; null means the dispatcher itself
    int id;
    unsigned int param;
    void* data;             // passed through, never owned by the queue
    CSyncEvent* syncEvent;  // set only in the copy handed out for a synchronous event
};

// A synchronous event; lives on the sender's stack for one SendEvent.
struct CSyncEvent
{
    CSyncEvent() : event{}, semaphore(1), result(0), next(nullptr) {}
    CEvent event;
    CSemaphore semaphore;  // the sender waits on it; the dispatcher releases it
    int result;            // the handler's return value
    CSyncEvent* next;
};

class CEventQueue
{
public:
    explicit CEventQueue(int size);
    virtual ~CEventQueue();
    CEventQueue(const CEventQueue&) = delete;
    CEventQueue& operator=(const CEventQueue&) = delete;

    // False, changing nothing, when the ring is full (the event is dropped).
    bool AddPostEvent(CEventHandler* handler, int id, unsigned int param, void* data);
    // Appends to the synchronous list (the caller has set event->next to null). True.
    bool AddSyncEvent(CSyncEvent* event);
    // Takes the next event: the first synchronous one, else the oldest posted one.
    // False, with out untouched, when none waits.
    bool PeekEvent(CEvent& out);
    // Takes the first synchronous event only. False when none waits.
    bool PeekSyncEvent(CEvent& out);
    // Nulls the handler of every waiting event that names it; the events stay queued.
    void ClearEvent(CEventHandler* handler);
    // Forgets every waiting event without the mutex and without waking any sender.
    void RemoveAll();
    // True when nothing waits (under the mutex).
    bool Empty() const;
    // Number of posted events waiting (under the mutex).
    int PostedCount();
    // Number of synchronous events waiting (under the mutex).
    int SyncCount();
    int GetSize() const { return m_size; }

private:
    CEvent* m_slots;
    int m_size;
    int m_read;
    int m_write;
    CSyncEvent* m_firstSync;
    CSyncEvent* m_lastSync;
    mutable pthread_mutex_t m_mutex;
};

#endif
