// The test seams of the user API object, which are private to it: the tests reach them
// only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_USERAPIIMPLTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_USERAPIIMPLTESTACCESS_H

#include <sys/socket.h>

#include <functional>
#include <utility>

#include "comm/channelprotocol/Session.h"
#include "comm/network/Channel.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

struct CUserApiImplTestAccess
{
    // The market-data receivers (null until made; any thread once Init has returned).
    static CUdpMDUserApiImplBase* GetUdpMDUserApiForTest(const CVemraFtdcUserApiImplBase* api)
    {
        return api->GetUdpMDUserApiForTest();
    }
    static CMulticastMDUserApiImplBase* GetMulticastMDUserApiForTest(
        const CVemraFtdcUserApiImplBase* api)
    {
        return api->GetMulticastMDUserApiForTest();
    }
    // The id of the current front session (0 when none).
    static unsigned int GetSessionIDForTest(const CVemraFtdcUserApiImplBase* api)
    {
        return api->GetSessionIDForTest();
    }
    // Sets the send buffer of the current front session's socket (the kernel doubles it);
    // false without a session or when the socket refuses.
    static bool SetSessionSendBufferForTest(CVemraFtdcUserApiImplBase* api, int bytes)
    {
        // The session map as request threads see it: under the request mutex.
        CGuard<CMutex> guard(api->m_reqMutex);
        CSession* session = api->GetSession(api->GetSessionIDForTest());
        return session != nullptr && setsockopt(session->GetChannel()->GetSelectId(), SOL_SOCKET,
                                                SO_SNDBUF, &bytes, sizeof(bytes)) == 0;
    }
    // The connect thread's reactor (its connect attempts run there).
    static CReactor* GetConnectReactorForTest(CVemraFtdcUserApiImplBase* api)
    {
        return &api->m_ConnectReactor;
    }
    // True while a thread waits in Join.
    static bool IsJoiningForTest(CVemraFtdcUserApiImplBase* api) { return api->IsJoiningForTest(); }

    // While one lives, the object calls the hook at the seam whose pointer is Slot; one
    // hook per seam at a time.
    template <void (**Slot)(CVemraFtdcUserApiImplBase*)>
    class CHook
    {
    public:
        explicit CHook(std::function<void(CVemraFtdcUserApiImplBase*)> hook)
        {
            Current() = std::move(hook);
            *Slot = [](CVemraFtdcUserApiImplBase* api) { Current()(api); };
        }
        ~CHook()
        {
            *Slot = nullptr;
            Current() = nullptr;
        }
        CHook(const CHook&) = delete;
        CHook& operator=(const CHook&) = delete;

    private:
        static std::function<void(CVemraFtdcUserApiImplBase*)>& Current()
        {
            static std::function<void(CVemraFtdcUserApiImplBase*)> hook;
            return hook;
        }
    };
    // Release calls the hook once the API reactor thread has been joined and before the
    // sessions are deleted (the releasing thread, no lock of the object held).
    using CReleaseHook = CHook<&CVemraFtdcUserApiImplBase::s_pReleaseHookForTest>;
    // Every flow request calls the hook once its call has been judged taken and before its
    // record enters the flow (the request's thread, holding the request mutex and the call's
    // send lock).
    using CFlowJudgedHook = CHook<&CVemraFtdcUserApiImplBase::s_pFlowJudgedHookForTest>;
};

#endif
