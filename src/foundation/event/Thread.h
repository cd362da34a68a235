// CThread: the base of every object that owns a thread of its own (every reactor).
//
// Create() starts a joinable POSIX thread that runs InitInstance(), then Run() when
// InitInstance returned true, then ExitInstance() (also when it returned false), then
// the private hook OnThreadExit(). A CDesignError* or CRuntimeError* thrown out of those
// steps prints "design error:\n%s\nin file %s, line %d\n" (or "runtime error:...") on
// standard output, flushes it and ends the process abnormally (abort: a non-zero status).
//
// Join() waits for the thread; it returns false (and does nothing) when the thread was
// never started or has been joined already. The destructor neither stops nor joins: the
// owner stops and joins before destroying the object.
//
// Thread rules: Create and Join from the owning thread; IsCurrentThread, IsCallerAllowed
// and GetOwnThreadId from any thread (IsCurrentThread is already right on the new thread
// before Create has returned to its caller).
#ifndef VEMRA_FOUNDATION_EVENT_THREAD_H
#define VEMRA_FOUNDATION_EVENT_THREAD_H

#include <pthread.h>
#include <atomic>

class CThread
{
public:
    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the thread. True when the thread was created; false when creation failed or
    // the thread was started and not yet joined.
    virtual bool Create();
    // True in the base class; a derived thread returns false to skip Run.
    virtual bool InitInstance();
    // Nothing in the base class.
    virtual void ExitInstance();
    // The thread's work.
    virtual void Run() = 0;

    // Waits for the thread to end. False when it never started or was joined already.
    bool Join();
    // True when called on the thread this object started.
    bool IsCurrentThread() const;
    // Whether the calling thread may use what belongs to this thread (the rule the thread
    // checks of ThreadCheck.h assert): while it is started (until Join), only this
    // thread; before its first Create, any thread; once it has run and ended, any thread
    // but the own thread of another CThread. The owner tears down on its own (application)
    // thread after stopping every thread that calls in; a CThread's thread that still
    // calls in then runs beside that teardown, whether or not the join has happened yet.
    bool IsCallerAllowed() const;
    // True from a successful Create until Join.
    bool IsStarted() const { return m_started.load(std::memory_order_acquire); }
    // The POSIX id of the thread this object started, from any thread once IsStarted()
    // is true: the id the thread wrote itself, or, before it has done so, the handle
    // returned by its creation (the same id), so a caller never signals id 0.
    pthread_t GetOwnThreadId() const
    {
        return m_ownIdSet.load(std::memory_order_acquire) ? m_ownThreadId : m_handle;
    }

    static void OSSleep(int seconds);
    static void SleepMs(int ms);
    static void ExitThread();

protected:
    // Runs on the thread after ExitInstance. The event dispatcher uses it to release
    // any SendEvent caller still waiting when the thread ends.
    virtual void OnThreadExit();

private:
    static void* _ThreadEntry(void* object);

    pthread_t m_ownThreadId;                 // written by the new thread
    std::atomic<bool> m_ownIdSet{false};     // m_ownThreadId is valid
    pthread_t m_handle;                      // written by the creating call
    std::atomic<bool> m_started{false};      // created and not yet joined
    std::atomic<bool> m_everCreated{false};  // created at least once
};

#endif
