// The test seams of the user API object, which are private to it: the tests reach them
// only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_USERAPIIMPLTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_USERAPIIMPLTESTACCESS_H

#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <utility>

#include "comm/channelprotocol/Session.h"
#include "comm/ftdprotocol/FTDCSession.h"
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
    // The current front session (null when none); valid until its connection is lost.
    static CFTDCSession* GetSessionForTest(CVemraFtdcUserApiImplBase* api)
    {
        CGuard<CMutex> guard(api->m_reqMutex);
        return static_cast<CFTDCSession*>(api->GetSession(api->GetSessionIDForTest()));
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
    // True once Release has marked the receivers stopped (any thread).
    static bool AreReceiversStoppedForTest(CVemraFtdcUserApiImplBase* api)
    {
        std::lock_guard<std::mutex> guard(api->m_receiverMutex);
        return api->m_bReceiversStopped;
    }
    // True while a receiver's start is claimed and not yet over (any thread).
    static bool IsReceiverStartingForTest(CVemraFtdcUserApiImplBase* api)
    {
        std::lock_guard<std::mutex> guard(api->m_receiverMutex);
        return api->m_bReceiverStarting;
    }

    // The points where a hook may look: in Init once the API and connect threads run and
    // before the receivers are started; on the thread that claimed a receiver's start,
    // before it starts it; in Release once the receivers have been stopped (the connect
    // and API threads still run), once the API reactor thread has been joined (before
    // the sessions are deleted), in every flow request once its call has been judged
    // taken and before its record enters the flow (the request's thread, holding the
    // request mutex and the call's send lock), so a test can begin a close there, and in a
    // login with its terminal record once the record has been handed to the session and
    // before the login is (the login's thread, with the same locks and the trading
    // facade's record mutex held).
    enum TPoint
    {
        INIT_THREADS_STARTED,
        RECEIVER_STARTING,
        RECEIVERS_STOPPED,
        API_THREAD_JOINED,
        FLOW_JUDGED,
        LOGIN_RECORD_SENT,
        POINTS
    };

    // While one lives, the hook is called at its point (on the thread and with the locks
    // its point names). One hook per point at a time, set before the thread that calls it
    // starts and kept until it has ended.
    class CHook
    {
    public:
        explicit CHook(std::function<void(CVemraFtdcUserApiImplBase*)> hook,
                       TPoint point = API_THREAD_JOINED)
            : m_point(point)
        {
            Current(point) = std::move(hook);
            static void (*const calls[])(CVemraFtdcUserApiImplBase*) = {
                &Call<INIT_THREADS_STARTED>, &Call<RECEIVER_STARTING>, &Call<RECEIVERS_STOPPED>,
                &Call<API_THREAD_JOINED>,    &Call<FLOW_JUDGED>,       &Call<LOGIN_RECORD_SENT>};
            Slot(point) = calls[point];
        }
        ~CHook()
        {
            Slot(m_point) = nullptr;
            Current(m_point) = nullptr;
        }
        CHook(const CHook&) = delete;
        CHook& operator=(const CHook&) = delete;

    private:
        template <TPoint point>
        static void Call(CVemraFtdcUserApiImplBase* api)
        {
            Current(point)(api);
        }
        static void (*&Slot(TPoint point))(CVemraFtdcUserApiImplBase*)
        {
            switch (point) {
            case INIT_THREADS_STARTED:
                return CVemraFtdcUserApiImplBase::s_pInitHookForTest;
            case RECEIVER_STARTING:
                return CVemraFtdcUserApiImplBase::s_pReceiverStartHookForTest;
            case RECEIVERS_STOPPED:
                return CVemraFtdcUserApiImplBase::s_pReceiversStoppedHookForTest;
            case FLOW_JUDGED:
                return CVemraFtdcUserApiImplBase::s_pFlowJudgedHookForTest;
            case LOGIN_RECORD_SENT:
                return CVemraFtdcUserApiImplBase::s_pLoginRecordSentHookForTest;
            default:
                return CVemraFtdcUserApiImplBase::s_pReleaseHookForTest;
            }
        }
        static std::function<void(CVemraFtdcUserApiImplBase*)>& Current(TPoint point)
        {
            static std::function<void(CVemraFtdcUserApiImplBase*)> hooks[POINTS];
            return hooks[point];
        }

        TPoint m_point;
    };
};

#endif
