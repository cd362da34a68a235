// Mutexes and the counting semaphore of the event engine.
//
// CRMutex   a recursive POSIX mutex (the same thread may lock it again; it is free when
//           every lock has been undone). Every failing POSIX call in it is a fatal design
//           error with the call's name as message, a fixed line number per call (80, 83,
//           86, 89 in the constructor, 100 in Lock, 111 in UnLock) and this header's path
//           as file; Lock and UnLock first print the system's error text (perror).
// CMutex    a plain (non-recursive) POSIX mutex with the same fatal checks, for classes
//           that need one lock of their own (flows, send queues, request mutexes).
// CGuard    locks a CRMutex or CMutex for the life of a scope.
// CSemaphore a counting semaphore (mutex, condition, count); a SendEvent caller waits on
//           one. Lock waits while the count is 0 or below, then lowers it; UnLock raises
//           it and wakes one waiter.
//
// Any thread may call every operation. None of these objects may be copied.
#ifndef VEMRA_FOUNDATION_EVENT_MUTEX_H
#define VEMRA_FOUNDATION_EVENT_MUTEX_H

#include <pthread.h>
#include <cerrno>
#include <cstdio>

#include "foundation/base/FatalError.h"

// The fatal lines name the call, a fixed line per call and this header.
#define VEMRA_MUTEX_CHECK(call, name, line)                          \
    do {                                                             \
        if ((call) != 0) RaiseDesignError((name), (line), __FILE__); \
    } while (0)
#define VEMRA_MUTEX_CHECK_PERROR(call, name, line)      \
    do {                                                \
        int vemraMutexRc_ = (call);                     \
        if (vemraMutexRc_ != 0) {                       \
            errno = vemraMutexRc_;                      \
            perror(name);                               \
            RaiseDesignError((name), (line), __FILE__); \
        }                                               \
    } while (0)

class CRMutex
{
public:
    CRMutex()
    {
        VEMRA_MUTEX_CHECK(pthread_mutexattr_init(&m_attr), "pthread_mutexattr_init", 80);
        VEMRA_MUTEX_CHECK(pthread_mutexattr_settype(&m_attr, PTHREAD_MUTEX_RECURSIVE),
                          "pthread_mutexattr_settype", 83);
        VEMRA_MUTEX_CHECK(pthread_mutex_init(&m_mutex, &m_attr), "pthread_mutex_init", 86);
        VEMRA_MUTEX_CHECK(pthread_mutexattr_destroy(&m_attr), "pthread_mutexattr_destroy", 89);
    }
    ~CRMutex() { pthread_mutex_destroy(&m_mutex); }
    CRMutex(const CRMutex&) = delete;
    CRMutex& operator=(const CRMutex&) = delete;

    void Lock()
    {
        VEMRA_MUTEX_CHECK_PERROR(pthread_mutex_lock(&m_mutex), "pthread_mutex_lock", 100);
    }
    void UnLock()
    {
        VEMRA_MUTEX_CHECK_PERROR(pthread_mutex_unlock(&m_mutex), "pthread_mutex_unlock", 111);
    }

private:
    pthread_mutexattr_t m_attr;
    pthread_mutex_t m_mutex;
};

class CMutex
{
public:
    CMutex() { VEMRA_MUTEX_CHECK(pthread_mutex_init(&m_mutex, nullptr), "pthread_mutex_init", 86); }
    ~CMutex() { pthread_mutex_destroy(&m_mutex); }
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock()
    {
        VEMRA_MUTEX_CHECK_PERROR(pthread_mutex_lock(&m_mutex), "pthread_mutex_lock", 100);
    }
    void UnLock()
    {
        VEMRA_MUTEX_CHECK_PERROR(pthread_mutex_unlock(&m_mutex), "pthread_mutex_unlock", 111);
    }
    pthread_mutex_t* Native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

template <class TMutex>
class CGuard
{
public:
    explicit CGuard(TMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CGuard() { m_mutex.UnLock(); }
    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

private:
    TMutex& m_mutex;
};

class CSemaphore
{
public:
    explicit CSemaphore(int count);
    ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // Waits while the count is 0 or below, then lowers it by one. Always true.
    bool Lock();
    // Raises the count by one and wakes one waiter; stores the raised count in *count
    // when count is not null. Always true.
    bool UnLock(int* count = nullptr);

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    int m_count;
};

#endif
