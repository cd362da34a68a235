/*
 * Pairs a recursive mutex with a depth count and an owed-wake flag. Only the last release reads
 * the flag and unlocks under m_wakeMutex, so a failed try is either seen there or comes after it
 * and succeeds.
 */
#include "comm/protocol/SendLock.h"

#include "foundation/event/Reactor.h"

void (*CSendLock::s_pOrderHookForTest)(CSendLock*, int) = nullptr;

CSendLock::CSendLock() : m_nDepth(0), m_bWakeOwed(false), m_pReactor(nullptr)
{
}

void CSendLock::lock()
{
    m_mutex.lock();
    m_nDepth++;
}

void CSendLock::unlock()
{
    if (--m_nDepth > 0) {
        m_mutex.unlock();
        return;
    }
    CReactor* wake = nullptr;
    {
        // A try either failed before this release (and owes its wake here) or comes after
        // it and finds the lock free.
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        if (m_bWakeOwed) {
            wake = m_pReactor;
            m_bWakeOwed = false;
        }
        if (s_pOrderHookForTest != nullptr) {
            s_pOrderHookForTest(this, 0);
        }
        m_mutex.unlock();
    }
    // The wake runs after both mutexes are free, so nothing is called out under them.
    if (wake != nullptr) {
        wake->Wake();
    }
}

bool CSendLock::TryOrWakeLater()
{
    std::lock_guard<std::mutex> guard(m_wakeMutex);
    if (m_mutex.try_lock()) {
        m_nDepth++;
        return true;
    }
    if (s_pOrderHookForTest != nullptr) {
        s_pOrderHookForTest(this, 1);
    }
    m_bWakeOwed = true;
    return false;
}
