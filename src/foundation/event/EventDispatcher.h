// CEventDispatcher: a thread whose loop polls I/O (DispatchIOs, supplied by a derived
// reactor), refreshes its clock, fires due timers and delivers queued events, all on its
// own thread. Other threads reach it only through PostEvent, SendEvent and Stop.
//
// Clock: every pass reads the monotonic clock (platform/MonotonicClock.h) into three
// fields: GetClock() milliseconds modulo 2^32, Time() whole seconds, GetMilTime() the
// milliseconds within the second. Timer expiries and every elapsed-time measure of the
// layers above use these, never the time of day, so a step of the system clock neither
// fires every timer nor ends sessions.
// Test seam: CMonotonicClockTestAccess::AdvanceForTest(ms) moves this clock forward for every
// dispatcher and wakes every live dispatcher, so each picks the new time up at once and
// a test makes 61 s pass for a heartbeat without sleeping. To be sure the reactor has
// seen the new time and fired what came due, call WaitForPasses(2) from the test thread
// after advancing: it wakes the dispatcher and returns once a whole pass has started and
// ended after the call.
//
// Waking: the dispatcher's wait for I/O lasts until the next timer is due, a descriptor
// is ready or Wake is called. Wake writes an eventfd that the reactor watches beside its
// handlers' descriptors, so a wake asked for at any moment, also just before the wait
// begins, ends the next wait at once; a wake already pending and not yet taken costs no
// further write. PostEvent, SendEvent (queued) and Stop wake the dispatcher themselves.
//
// Running: Create() marks the dispatcher running before it creates the thread, so a
// SendEvent from another thread after Create always runs on the dispatcher's thread.
// SendEvent runs the handler inline only on the dispatcher's own thread, before Create,
// or after the loop has taken a stop. When the thread ends (stopped, or InitInstance
// false) any sender still waiting is served on the ending thread and released.
//
// The stop is taken in the event step; the dispatcher stays running until that pass
// ends, so a SendEvent from another thread meanwhile is queued (and served in the pass
// or when the thread ends), never run beside the pass's remaining handlers. A stop sent
// synchronously (Stop with another code) ends running before its sender is released.
//
// Stop(255) posts the stop event (id 1, no handler) and returns at once; when the ring is
// full the stop is kept in a flag instead and taken after the events already queued, so
// a stop request is never lost. Stop(code) with another code waits until the dispatcher
// has taken it (inline when not running, where it is ignored).
//
// Thread rules: PostEvent, SendEvent, Stop, IsRunning and the clock readers from any
// thread. RegisterTimer, RemoveTimer, CheckTimer and DispatchEvents on the dispatcher's
// thread (or by the owner before Create).
#ifndef VEMRA_FOUNDATION_EVENT_EVENTDISPATCHER_H
#define VEMRA_FOUNDATION_EVENT_EVENTDISPATCHER_H

#include <atomic>

#include "foundation/event/EventQueue.h"
#include "foundation/event/Mutex.h"
#include "foundation/event/Thread.h"
#include "foundation/event/TimerQueue.h"

class CEventHandler;

// The stop event's id (posted with no handler).
const int EVENT_DISPATCHER_STOP = 1;

class CEventDispatcher : public CThread
{
public:
    static const int EVENT_QUEUE_SIZE = 2048;

    CEventDispatcher();
    ~CEventDispatcher() override;

    // Marks the dispatcher running, then starts its thread (running is undone when the
    // thread cannot be created).
    bool Create() override;
    // The loop: DispatchIOs, clock, timers, events, until a stop has been taken.
    void Run() override;

    // Queues an event; false when the ring is full and the event is dropped.
    bool PostEvent(CEventHandler* handler, int id, unsigned int param, void* data);
    // Runs handler->HandleEvent (this->HandleEvent when handler is null) on the
    // dispatcher's thread and returns its result; see "Running" above.
    int SendEvent(CEventHandler* handler, int id, unsigned int param, void* data);
    // See "Stop" above. Returns 1 for a queued stop (255), else the handling's result.
    int Stop(unsigned int code = 255);
    // Events sent or posted with no handler (and those of destroyed handlers). The base
    // takes id 1 on its own thread as the stop (running ends with the pass); everything
    // else is ignored. Returns 0.
    virtual int HandleEvent(int id, unsigned int param, void* data);
    // One pass of I/O polling: waits until a descriptor is ready, the next timer is due
    // or a wake (see "Waking" above).
    virtual void DispatchIOs() = 0;
    // Ends the current or next wait for I/O at once (any thread, also the dispatcher's
    // own: its next pass then does not sleep).
    void Wake() const;

    // Replaces the handler's timers of that id (all its timers when id is 0) with a
    // periodic timer of interval milliseconds.
    void RegisterTimer(CEventHandler* handler, int id, int interval);
    // Removes the handler's timers of that id (all of them when id is 0).
    void RemoveTimer(CEventHandler* handler, int id);
    // Fires due timers at the current clock.
    void CheckTimer();
    // Milliseconds from the current clock until the earliest timer is due: 0 when one is
    // due, -1 when there is none (dispatcher's thread).
    int GetTimerWaitMs();
    // Drains the event queue (events posted while draining included).
    void DispatchEvents();
    // Nulls the handler in every queued event that names it (handler destruction).
    void ClearEvent(CEventHandler* handler);

    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    // Passes of the loop completed so far.
    unsigned long GetPassCount() const { return m_passCount.load(std::memory_order_acquire); }
    // From another thread (never the dispatcher's own): waits until passes more passes
    // have ended, so at least passes - 1 whole passes ran after the call (2 makes sure a
    // pass read the clock and fired due timers after the call). False, at once or
    // later, when the dispatcher is not running or the wait passed timeoutMs of real time.
    bool WaitForPasses(int passes = 2, int timeoutMs = 10000) const;
    unsigned int GetExitCode() const { return m_exitCode; }

    // Re-reads the monotonic clock into the three fields below.
    void SyncTime();
    unsigned int GetClock() const { return m_clock.load(std::memory_order_relaxed); }
    unsigned int Time() const { return m_seconds.load(std::memory_order_relaxed); }
    unsigned int GetMilTime() const { return m_milliseconds.load(std::memory_order_relaxed); }

    CTimerQueue* GetTimerQueue() { return m_timerQueue; }
    CEventQueue* GetEventQueue() { return &m_eventQueue; }

protected:
    void OnThreadExit() override;
    // The descriptor the reactor watches for wakes (readable while a wake is pending).
    int GetWakeFd() const { return m_wakeFd; }
    // Takes a pending wake after the wait (dispatcher's thread): empties the descriptor
    // when readable is set, then clears the pending mark, so a later Wake writes again.
    void TakeWake(bool readable);

    CEventQueue m_eventQueue;
    CTimerQueue* m_timerQueue;
    CRMutex m_mutex;

private:
    void DeliverEvent(CEvent& event);
    // Sets the running flag under m_mutex, so a SendEvent never sees it change between its
    // check and its queueing.
    void SetRunning(bool running);
    // Wakes every live dispatcher (the monotonic clock's test advance).
    static void WakeLiveDispatchers();

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopPending{false};
    // Links of the process-wide list of live dispatchers (under its own mutex).
    CEventDispatcher* m_pLivePrev = nullptr;
    CEventDispatcher* m_pLiveNext = nullptr;
    bool m_stopTaken = false;  // dispatcher's thread: the stop was taken in this pass
    std::atomic<unsigned long> m_passCount{0};
    unsigned int m_exitCode;
    std::atomic<unsigned int> m_milliseconds{0};
    std::atomic<unsigned int> m_seconds{0};
    std::atomic<unsigned int> m_clock{0};
    int m_wakeFd;
    mutable std::atomic<bool> m_wakePending{false};
};

#endif
