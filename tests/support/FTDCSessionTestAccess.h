// The test seam of the front session: a hook that runs inside Disconnect once the layers
// are cleared and before the session is marked disconnected (the reactor's thread, no
// lock held), so a test can send in exactly that instant. While one CClosedLayersHook
// lives, every session calls it. Also where the held packages lie in their ring, so a
// test can tell that it made the shape it means (under the send lock).
#ifndef VEMRA_TESTS_SUPPORT_FTDCSESSIONTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_FTDCSESSIONTESTACCESS_H

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "comm/ftdprotocol/FTDCSession.h"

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

    class CClosedLayersHook
    {
    public:
        explicit CClosedLayersHook(std::function<void(CFTDCSession*)> hook)
        {
            Current() = std::move(hook);
            CFTDCSession::s_pClosedLayersHookForTest = [](CFTDCSession* session) {
                Current()(session);
            };
        }
        ~CClosedLayersHook()
        {
            CFTDCSession::s_pClosedLayersHookForTest = nullptr;
            Current() = nullptr;
        }
        CClosedLayersHook(const CClosedLayersHook&) = delete;
        CClosedLayersHook& operator=(const CClosedLayersHook&) = delete;

    private:
        static std::function<void(CFTDCSession*)>& Current()
        {
            static std::function<void(CFTDCSession*)> hook;
            return hook;
        }
    };
};

#endif
