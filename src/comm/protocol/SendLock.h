// CSendLock: the send lock of one protocol stack (a session's; see CProtocol): a recursive
// mutex that the stack's reactor thread may also try without waiting. A reactor thread
// that finds the lock held by another thread (a request call) leaves the work it took the
// lock for (publishing, flushing the channel layer's queue, reporting its write id) and
// goes on reading and calling back; the holder wakes the reactor when it lets go of its
// last hold, so that work follows at the reactor's next pass.
//
// Owns nothing; the reactor is given once (SetReactor) before any thread tries the lock.
// Threads: lock and unlock from any thread (recursively), TryOrWakeLater from the
// reactor's thread. A waiting reactor is never left asleep: whether its try fails and the
// holder's last release are ordered by m_wakeMutex, a plain mutex held only for those two
// short steps (no wait, no call out), taken after the send lock and never before it; the
// try itself never waits, so no cycle can form.
#ifndef VEMRA_COMM_PROTOCOL_SENDLOCK_H
#define VEMRA_COMM_PROTOCOL_SENDLOCK_H

#include <mutex>

class CReactor;

class CSendLock
{
public:
    CSendLock();
    CSendLock(const CSendLock&) = delete;
    CSendLock& operator=(const CSendLock&) = delete;

    // The reactor a failed TryOrWakeLater is to be woken on (null: nobody tries it).
    void SetReactor(CReactor* reactor) { m_pReactor = reactor; }

    void lock();
    // The last release of the holding thread wakes the reactor when a try failed since it
    // took the lock.
    void unlock();
    // True when the lock is taken (released with unlock); false, at once, when another
    // thread holds it: that thread then wakes the reactor when it lets go.
    bool TryOrWakeLater();

private:
    // Test seam, reached through CSendLockTestAccess (tests/support): null in production.
    // Called, under m_wakeMutex, at the two points where the order of a try and the
    // holder's last release is decided: by unlock once it has read (and cleared) the owed
    // mark and before it lets the mutex go (point 0), and by TryOrWakeLater once its try
    // has failed and before it marks the wake owed (point 1).
    friend struct CSendLockTestAccess;
    static void (*s_pOrderHookForTest)(CSendLock*, int point);

    std::recursive_mutex m_mutex;
    // The holding thread's holds (under m_mutex).
    int m_nDepth;
    std::mutex m_wakeMutex;
    // A try failed while the current holder held the lock (under m_wakeMutex).
    bool m_bWakeOwed;
    CReactor* m_pReactor;
};

#endif
