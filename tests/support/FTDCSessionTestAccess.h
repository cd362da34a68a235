// The test seams of the front session: hooks that run inside Disconnect (the reactor's
// thread, no lock held), so a test can send in exactly that instant: right after
// Disconnect has let the send lock go, before the layers are cleared
// (CSendLockReleasedHook); and once the layers are cleared, before the session is marked
// disconnected (CClosedLayersHook). While one such hook lives, every session calls it.
// Also where the held packages lie in their ring, so a test can tell that it made the
// shape it means (under the send lock).
#ifndef VEMRA_TESTS_SUPPORT_FTDCSESSIONTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_FTDCSESSIONTESTACCESS_H

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "comm/ftdprotocol/FTDCSession.h"
#include "support/ScopedHook.h"

struct CFTDCSessionTestAccess
{
    // Offset and length of each held package in its ring, in order.
    static std::vector<std::pair<int, int>> HeldPlaces(CFTDCSession* session)
    {
        std::lock_guard<CSendLock> lock(session->m_SendLock);
        std::vector<std::pair<int, int>> places;
        for (const CFTDCSession::CHeldPackage& held : session->m_Held) {
            places.emplace_back(held.offset, held.length);
        }
        return places;
    }

    class CSendLockReleasedHook : public CScopedHook<CSendLockReleasedHook, CFTDCSession*>
    {
    public:
        explicit CSendLockReleasedHook(std::function<void(CFTDCSession*)> hook)
            : CScopedHook(&CFTDCSession::s_pSendLockReleasedHookForTest, std::move(hook))
        {
        }
    };

    class CClosedLayersHook : public CScopedHook<CClosedLayersHook, CFTDCSession*>
    {
    public:
        explicit CClosedLayersHook(std::function<void(CFTDCSession*)> hook)
            : CScopedHook(&CFTDCSession::s_pClosedLayersHookForTest, std::move(hook))
        {
        }
    };
};

#endif
