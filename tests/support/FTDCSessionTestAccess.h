// The test seam of the front session: a hook that runs inside Disconnect once the layers
// are cleared and before the session is marked disconnected (the reactor's thread, no
// lock held), so a test can send in exactly that instant. While one CClosedLayersHook
// lives, every session calls it.
#ifndef VEMRA_TESTS_SUPPORT_FTDCSESSIONTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_FTDCSESSIONTESTACCESS_H

#include <functional>
#include <utility>

#include "comm/ftdprotocol/FTDCSession.h"

struct CFTDCSessionTestAccess
{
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
