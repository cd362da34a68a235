// CUdpMDUserApiImplBase: the UDP market-data receiver of a user API object made with the
// UDP flag alone. A datagram session factory (session limit 1) with a connecter per "udpp"
// address the user API registers; it keeps at most one CUdpMDSession, logs in on it with
// the id of the current front session (at once, then every second until a login answer
// arrives), and turns each depth record into OnRtnDepthMarketData (completed from the
// user API's store under its m_mdMutex) and each request for quote into OnRtnForQuoteRsp.
//
// Owns its reactor (deleted by Release) and its login package; not the sessions (each
// deletes itself when it ends) nor the user API object.
//
// Threads: the receiver's reactor thread runs the sessions, the login timer, the records
// and their callbacks; the factory's connect thread opens channels. ReqUdpUserLogin and
// forceSessionDisconnected run on the API reactor thread; m_loginMutex guards the login
// package, the answered flag, the login id and the session pointer wherever they are
// touched, and is never held while another lock is taken or a callback is made.
// ReqUdpUserLogin and forceSessionDisconnected hand their sends and disconnections to the
// receiver's thread, where the session lives.
#ifndef VEMRA_USERAPI_QE_UDPMDUSERAPIIMPLBASE_H
#define VEMRA_USERAPI_QE_UDPMDUSERAPIIMPLBASE_H

#include "comm/ptopudpchannelprotocol/PTOPUdpSessionFactory.h"
#include "foundation/event/Mutex.h"
#include "userapi_qe/udpmdprotocol/UdpMDPackage.h"
#include "userapi_qe/udpmdprotocol/UdpMDSessionCallback.h"

class CSelectReactor;
class CVemraFtdcUserApiImplBase;

const int TIMER_UDP_LOGIN = 1028;
const int UDP_LOGIN_INTERVAL_MS = 1000;
const int REASON_UDP_FORCED = 0x1006;
// Internal: the forced disconnection and the login for a front session id (param),
// carried over to the receiver's thread.
const int EV_UDP_FORCE_DISCONNECT = 0x42010;
const int EV_UDP_SEND_LOGIN = 0x42011;

class CUdpMDUserApiImplBase : public CPTOPUdpSessionFactory, public CUdpMDSessionCallback
{
public:
    explicit CUdpMDUserApiImplBase(CSelectReactor* reactor);
    // Stops the factory (connect thread, sessions), kills the login timer.
    ~CUdpMDUserApiImplBase() override;

    void OnTimer(int id) override;
    int HandleEvent(int id, unsigned int param, void* data) override;
    CPTOPUdpSession* CreateSession(CChannel* channel, bool fromListener) override;
    void OnSessionConnected(CPTOPUdpSession* session) override;
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override;

    // Starts the reactor thread, then the connect thread.
    virtual void Init();
    // Waits for the reactor thread: 1 when joined, 0 when the wait failed.
    virtual int Join();
    // Stops the factory (connect thread, sessions), then stops and joins the reactor
    // thread: none of its callbacks runs once this returns and no channel arrives (any
    // thread but the receiver's own; again: nothing more to do). No front is registered
    // after it.
    void StopThread();
    // StopThread, then deletes this receiver, then its reactor.
    virtual void Release();
    // True on the receiver's own thread, the one that calls its callbacks (any thread).
    bool IsOwnThread() const;
    virtual void RegFtdcTcpUserApiImpl(CVemraFtdcUserApiImplBase* userApi);
    // A connecter for a "udpp://host:port" address.
    virtual void RegisterFront(char* address);
    // API reactor thread: log in with this front session id from now on (sent on the
    // current UDP session by the receiver's thread, which alone writes to its channels).
    virtual void ReqUdpUserLogin(unsigned int sessionId);
    // API reactor thread: the front session is lost; drop the UDP session and send no login
    // until the next front login.
    virtual void forceSessionDisconnected();
    // A record of the UDP session; 0.
    int HandlePackage(CUdpMDPackage* package, CUdpMDSession* session) override;
    virtual void OnIntlRtnDepthMarketData(CUdpMDPackage* package, unsigned short series);
    virtual void OnIntlRtnForQuoteRsp(CUdpMDPackage* package);

private:
    // Inspection for tests (any thread), reached through CMarketDataReceiverTestAccess
    // (tests/support).
    friend struct CMarketDataReceiverTestAccess;
    unsigned int GetLoginSessionIDForTest();
    // The id of the current UDP session, 0 when none.
    unsigned int GetSessionIDForTest();
    // Whether the receiver's thread has been started and not yet joined.
    bool IsThreadStartedForTest() const;

    // Writes the login for sessionId and sends it on m_pSession; m_loginMutex held,
    // receiver's thread.
    void SendLogin(unsigned int sessionId);
    void ForceDisconnect();

    CUdpMDPackage m_loginPackage;
    bool m_bLoginAnswered;
    unsigned int m_loginSessionID;
    CPTOPUdpSession* m_pSession;
    CSelectReactor* m_pReactor;
    CVemraFtdcUserApiImplBase* m_pTcpUserApi;
    CMutex m_loginMutex;
};

#endif
