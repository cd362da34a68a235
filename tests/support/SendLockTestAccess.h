// The test seam of the send lock (CSendLock): a hook that runs at the two points where
// the order of a reactor's try and a holder's last release is decided, on the thread
// that reached the point, with the lock's m_wakeMutex held:
// - RELEASE: in unlock, once the last release has read (and cleared) the owed mark and
//   before it lets the mutex go; a try from another thread must wait there (for
//   m_wakeMutex), so that it either failed before the read or finds the lock free.
// - TRY: in TryOrWakeLater, once the try has failed and before it marks the wake owed; a
//   holder's last release must wait there, so that it reads the mark this try sets.
// While one CHook lives, every send lock calls it (at both points, on every thread): the
// test's function picks the call it means.
#ifndef VEMRA_TESTS_SUPPORT_SENDLOCKTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_SENDLOCKTESTACCESS_H

#include <functional>
#include <utility>

#include "comm/protocol/SendLock.h"
#include "support/ScopedHook.h"

struct CSendLockTestAccess
{
    static const int RELEASE = 0;
    static const int TRY = 1;

    class CHook : public CScopedHook<CHook, CSendLock*, int>
    {
    public:
        explicit CHook(std::function<void(CSendLock*, int)> hook)
            : CScopedHook(&CSendLock::s_pOrderHookForTest, std::move(hook))
        {
        }
    };
};

#endif
