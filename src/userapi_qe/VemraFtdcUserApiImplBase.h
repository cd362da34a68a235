// CVemraFtdcUserApiImplBase: the session core of the user API. It is the session factory
// of its front connections (at most one session), the package handler of its sessions,
// the owner of the request flows, the counter files and the topic subscribers, and the
// holder of the login state (trading day, handshake data key, login version). The 404
// request operations and HandleResponse belong to CVemraFtdcUserApiImpl.
//
// Threads: the application's threads call the registration operations (before Init), Init,
// Join, Release (never from a callback, and no call of the object may be running on an
// application thread, or start on one, once it begins) and the requests. The API reactor
// thread runs sessions, the handshake, the answer handlers and every callback of the front
// connection; the market-data receivers' threads make the feed's callbacks. Release stops
// and joins the receivers' threads first (marking them stopped under m_receiverMutex, so
// the API thread, still running, makes or starts none after that), then the connect and
// API threads, and only then tears the object down: a callback may run, and make
// requests, until then, and every callback has ended before Release returns. m_reqMutex (not
// recursive) guards m_reqPackage, the session id, the request flows and the session map as seen by
// requests; no callback is made and no console line written while it is held, so a callback may
// make requests and a console nobody reads stalls no request (the line of a front lost before
// its handshake is taken under it, ForgetSession, and written once it is released,
// WritePendingLines). Lock order: m_mdMutex, then
// m_reqMutex, then a subscriber's mutex (never held while taking another), then the session's send
// lock (which also guards the channel layer's queue), then a request flow's own mutex;
// m_receiverMutex stands apart, taken with none of them held. The reactor thread follows the same
// order (it takes m_reqMutex only outside the send lock), so a request thread and the reactor never
// wait for each other in a cycle; its poll and flushes only try the send lock (CSendLock), so a
// long call (a subscription list) holds up no reading and no callback that needs none of the
// locks the call holds.
//
// Requests are accepted once the handshake of the connected session has completed (the
// gate opens just before OnFrontConnected, so a request of another thread can be
// accepted an instant before the callback runs) until the session begins to close (its
// closing mark); before and after, every request returns -1, and the handshake's own
// packages are the first that leave. A request call is whole: it returns 0 with every
// package taken, or -1 with none, judged once inside one CFTDCSession::CCall (the
// session's send lock, so the closing mark cannot fall between its packages). A request
// appended to its flow is published at once, within that call, by the same step the
// reactor uses (flow order, the reactor's numbering), unless the channel still holds
// unwritten bytes; then it waits in its flow (at most 10000 a flow) for the reactor. A
// direct request goes after everything both flows hold and before what they take after
// it; when it cannot leave at once the session holds it (FTDC_HELD_DIRECT_BYTES). A
// direct call of several packages (a subscription list, a login with its terminal
// record) is judged as if all of them were held at the largest size, so a list longer
// than that bound is refused even on an idle socket; a login whose record does not fit
// so goes alone when the login itself does. Requests of one flow leave in the
// order made; a direct request after every request made before it; between the two
// flows there is no order while the socket is full. No request call waits for the
// socket. What is still unsent when the session ends is dropped, what the channel layer
// queues included: a call taken whole leaves whole unless the connection ends while it is
// being written, and then the front may have the first packages of a call without the rest.
// Orderings relied on: the session pointer a request takes under m_reqMutex stays valid
// while it holds m_reqMutex (OnSessionDisconnected takes m_reqMutex before the session
// is deleted); the closing mark is set under the send lock, which a request's call
// holds from its judgement to its last package (a flow record's append included), so
// every call ends before the mark or is refused whole after it; a flow request's own
// publishing pass wakes no one, since what it leaves waiting while the channel takes more
// was waiting before the call and the reactor is due to publish it (its own pass woke it,
// or it found the send lock held during the call and the call's release wakes it); a line
// the factory takes under m_reqMutex is written by the same thread after it, before the
// application is told of the disconnection.
//
// Owns every subscriber, flow, the flow manager and any market-data receiver; not the
// callback object nor the reactor (Release deletes the reactor after the object).
#ifndef VEMRA_USERAPI_QE_VEMRAFTDCUSERAPIIMPLBASE_H
#define VEMRA_USERAPI_QE_VEMRAFTDCUSERAPIIMPLBASE_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "VemraFtdcUserApi.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCSessionCallback.h"
#include "comm/nsprotocol/NsSessionFactory.h"
#include "foundation/event/Mutex.h"
#include "foundation/utility/FieldIterator.h"
#include "ftdfield/FTDFields.h"
#include "userapi_qe/VemraTopicDepthMarketDataStorage.h"
#include "userapi_qe/VemraTradingDayBuffers.h"
#include "userapi_qe/VemraUserLoginCall.h"

class CFlow;
class CFTDCSession;
class CSelectReactor;
class CVemraFtdcUserDialogFlow;
class CVemraFtdcUserSubscriber;
class CVemraMarketDataFlowManager;
class CVemraUserFlow;
class CUdpMDUserApiImplBase;
class CMulticastMDUserApiImplBase;

// The crypto key version announced in every handshake.
extern const char g_strSupportVersion[];

const int USER_API_REQUEST_BODY = 4000;
const int USER_API_REQUEST_RESERVE = 1000;
const int USER_API_HEARTBEAT_TIMEOUT = 120;
const int HANDSHAKE_ERROR_ID = 4040;
const int HANDSHAKE_MIN_FRONT_VERSION = 15;
const int HANDSHAKE_MAX_KEY_LENGTH = 32;
const int LOGIN_ENCRYPT_VERSION = 16;
// The UDP front address: "udpp" and the tail of the front address from its first ':'.
const int UDP_FRONT_ADDRESS_SIZE = 72;

class CVemraFtdcUserApiImplBase : public CVemraFtdcUserApi,
                                  public CNsSessionFactory,
                                  public CFTDCSessionCallback,
                                  public CVemraUserLoginCall
{
public:
    CVemraFtdcUserApiImplBase(const char* flowPath, CSelectReactor* reactor, bool udp,
                              bool multicast);

    // Interface operations of the session core.
    void Release() override;
    void Init() override;
    int Join() override;
    const char* GetTradingDay() override;
    void GetFrontInfo(CVemraFtdcFrontInfoField* info) override;
    // A null address, or a call after Init that is not a name server's reply entry, does
    // nothing.
    void RegisterFront(char* address) override;
    // A null address, or a call after Init, does nothing.
    void RegisterNameServer(char* address) override;
    void RegisterFensUserInfo(CVemraFtdcFensUserInfoField* info) override;
    // The factory's form (the request's bytes) stays callable beside the record's.
    using CNsSessionFactory::RegisterFensUserInfo;
    void RegisterSpi(CVemraFtdcUserSpi* spi) override;
    int SubscribeMarketData(char* ppInstrumentID[], int nCount) override;
    int UnSubscribeMarketData(char* ppInstrumentID[], int nCount) override;
    int SubscribeForQuoteRsp(char* ppInstrumentID[], int nCount) override;
    int UnSubscribeForQuoteRsp(char* ppInstrumentID[], int nCount) override;
    int SubscribeMarketDataByExchange(CVemraFtdcExchangeField* pExchange, int nCount) override;
    int UnSubscribeMarketDataByExchange(CVemraFtdcExchangeField* pExchange, int nCount) override;
    void SubscribePrivateTopic(VEMRA_TE_RESUME_TYPE type) override;
    void SubscribePublicTopic(VEMRA_TE_RESUME_TYPE type) override;
    int SubmitUserSystemInfo(CVemraFtdcUserSystemInfoField* info) override;
    int ReqAuthenticate(CVemraFtdcReqAuthenticateField* req, int requestId) override;
    int ReqUserLogin(CVemraFtdcReqUserLoginField* req, int requestId) override;
    int ReqUserLoginWithSystemInfo(CVemraFtdcReqUserLoginField* req, int requestId,
                                   CVemraFtdcUserSystemInfoField* record) override;
    int ReqUserPasswordUpdate(CVemraFtdcUserPasswordUpdateField* req, int requestId) override;
    int ReqTradingAccountPasswordUpdate(CVemraFtdcTradingAccountPasswordUpdateField* req,
                                        int requestId) override;
    int ReqFromBankToFutureByFuture(CVemraFtdcReqTransferField* req, int requestId) override;
    int ReqFromFutureToBankByFuture(CVemraFtdcReqTransferField* req, int requestId) override;
    int ReqQueryBankAccountMoneyByFuture(CVemraFtdcReqQueryAccountField* req,
                                         int requestId) override;

    // Own virtual operations.
    virtual ~CVemraFtdcUserApiImplBase() override;
    virtual void OnRspAuthenticate(CFTDCPackage* package, unsigned short series);
    virtual void OnRspUserPasswordUpdate(CFTDCPackage* package, unsigned short series);
    virtual void HandleResponse(CFTDCPackage* package, unsigned short series) = 0;
    int HandlePackage(CFTDCPackage* package, CFTDCSession* session) override;
    using CNsSessionFactory::HandlePackage;
    virtual void OnRspUserLogin(CFTDCPackage* package, unsigned short series);
    CSession* CreateSession(CChannel* channel, bool isListener) override;
    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    // A session counts as established once its handshake has completed: one lost before
    // (a front that drops or answers junk) is a failed attempt, retried after 5000 ms.
    bool IsSessionEstablished(CSession* session) override;
    // Fronts and name servers may be registered by the application before Init only,
    // from whichever thread (a callback included); after Init only a name server's reply
    // registers fronts (IsRegisteringReplyFront).
    bool IsRegistrationOpen() const { return !m_bInitCalled.load(); }
    void OnSessionWarning(CSession* session, int event, int param) override;
    virtual int GetEthernetMAC(char* mac);
    // The first 8 characters of day become the trading day (construction, or the API
    // reactor thread).
    void SetTradingDay(const char* day);

    // Topic subscribers and request routing (the caller holds m_reqMutex for routing;
    // each routing call sends on the caller's thread, see above).
    void CreateSubscriber(int series, CFlow* flow, VEMRA_TE_RESUME_TYPE type);
    // m_reqPackage as a direct call of one package: REQUEST_ACCEPTED, or REQUEST_NOT_SENT
    // without a ready session, once it is closing, or when it could not hold one more.
    int RequestDirectly();
    // A subscription list sent whole as direct packages, or refused whole (takes
    // m_reqMutex).
    int SendInstrumentCall(unsigned int tid, char** ids, int count);
    int SendExchangeCall(unsigned int tid, const CVemraFtdcExchangeField* exchanges, int count);
    // Under m_reqMutex, a direct call of at most `packages` packages judged whole once:
    // sendAll(sendOne) sends them, sendOne sending m_reqPackage. REQUEST_NOT_SENT, nothing
    // sent, without a ready session or when the session cannot take the call whole.
    template <class TSendAll>
    int SendWholeDirectCall(int packages, TSendAll sendAll);
    int RequestToDialogFlow();
    int RequestToQueryFlow();
    int RequestToQueryFlowWithOutFreqLimit();
    void RemoveDialogFlow();
    void RemoveQueryFlow();

    // Front handshake (API reactor thread).
    void ReqApiHandshake();
    void OnRspApiHandshake(CFTDCPackage* package);
    void ReqVerifyApiKey(CFTDReqVerifyApiKeyField* field);
    void OnRspVerifyApiKey(CFTDCPackage* package);

    // Market-data packages of the front connection.
    virtual void OnIntlRtnDissemination(CFTDCPackage* package, unsigned short series);
    virtual void OnIntlRtnDepthMarketData(CFTDCPackage* package, unsigned short series);
    void OnRtnDepthMarketData(CFTDDepthMarketDataField* field, unsigned short series);
    // After a front session is lost, outside the request mutex (takes m_mdMutex).
    void OnFrontLostMarketData();
    // Tells the front that the multicast feed has started (multicast receiver's thread).
    int NotifyMulticastChannelReady(CFTDMulticastGroupInfoField* group);
    // The market-data receivers. RegisterFront (UDP flag set) makes the receiver of the
    // flags on its first accepted address and hands the UDP receiver every UDP address
    // (empty: none; a refused front address gives none and makes no receiver). The
    // receiver is made, tied to this object and started once, whichever of Init (the
    // application's thread) and a name server's reply (the API reactor thread) comes
    // first: one made before Init takes the receivers is started by Init, one made after
    // by its maker, at once. Release stops their threads before anything else, after which
    // none is made, given a front or started; the destructor releases them. A successful
    // login answer logs in to the UDP receiver and a group notice reaches the multicast
    // receiver (API reactor thread).
    void RegisterMarketDataFront(const char* udpAddress);
    void InitMarketDataReceivers();
    void StopMarketDataReceivers();
    void ReleaseMarketDataReceivers();
    void ReqUdpUserLogin(unsigned int sessionId);
    void OnMulticastGroupInfo(CFTDCPackage* package, CFTDCSession* session);

    // Inspection for tests and the facades.
    CVemraFtdcUserSubscriber* GetSubscriber(unsigned short series);
    int GetLoginVersion() const { return m_loginVersion; }
    const char* GetUdpFrontAddress() const { return m_udpFrontAddress; }

private:
    // Test seams, reached through CUserApiImplTestAccess (tests/support).
    friend struct CUserApiImplTestAccess;
    CUdpMDUserApiImplBase* GetUdpMDUserApiForTest() const { return m_pUdpMDUserApi.load(); }
    CMulticastMDUserApiImplBase* GetMulticastMDUserApiForTest() const
    {
        return m_pMulticastMDUserApi.load();
    }
    // Called by Release, when set, once the API reactor thread has been joined and before
    // the sessions are deleted (the application's thread, no lock held).
    static void (*s_pReleaseHookForTest)(CVemraFtdcUserApiImplBase*);
    // Called by Init, when set, once the API and connect threads run and before the
    // receivers are started (the application's thread, no lock held).
    static void (*s_pInitHookForTest)(CVemraFtdcUserApiImplBase*);
    // Called, when set, by the thread that claimed a receiver's start, before it starts it
    // (the application's thread in Init or the API reactor thread; no lock held).
    static void (*s_pReceiverStartHookForTest)(CVemraFtdcUserApiImplBase*);
    // Called by Release, when set, once the receivers have been stopped and before the
    // connect and API threads are (the application's thread, no lock held).
    static void (*s_pReceiversStoppedHookForTest)(CVemraFtdcUserApiImplBase*);
    // Called by a flow request, when set, once its call has been judged taken and before
    // its record enters the flow (the request's thread, holding m_reqMutex and the call's
    // send lock), so a test can begin a close there.
    static void (*s_pFlowJudgedHookForTest)(CVemraFtdcUserApiImplBase*);
    // Called by a login with its terminal record, when set, once the record has been handed
    // to the session and before the login is (the login's thread, holding m_reqMutex and the
    // call's send lock, and the trading facade's record mutex), so a test can start another
    // login there.
    static void (*s_pLoginRecordSentHookForTest)(CVemraFtdcUserApiImplBase*);
    unsigned int GetSessionIDForTest() const { return m_sessionID; }
    // True while a thread waits in Join.
    bool IsJoiningForTest();

protected:
    // The market-data receivers complete their records from the store under m_mdMutex and
    // call the callback object; both live in this subsystem.
    friend class CUdpMDUserApiImplBase;
    friend class CMulticastMDUserApiImplBase;

    // One request under construction: holds m_reqMutex from construction to destruction
    // (every return path unlocks), prepares m_reqPackage (chain 'L', version 0x34, the
    // request id) and appends the encoded fields. The routing call (RequestDirectly,
    // RequestToDialogFlow, ...) is made while it lives. Caller's thread; not copyable.
    class CRequestScope
    {
    public:
        CRequestScope(CVemraFtdcUserApiImplBase* api, unsigned int tid, int requestId);
        CRequestScope(const CRequestScope&) = delete;
        CRequestScope& operator=(const CRequestScope&) = delete;
        void AppendField(const CFieldDescribe* describe, const void* field);
        // Prepares m_reqPackage again for the next package of the same call.
        void NextPackage(unsigned int tid, int requestId);

    private:
        CVemraFtdcUserApiImplBase* m_pApi;
        CGuard<CMutex> m_guard;
    };
    // Joins the API reactor thread for Join and Release. The thread is joined once: a
    // Release made while another thread waits in Join (entered before Release) lets that
    // Join take the ended thread, then goes on. True for the caller that joined it.
    bool JoinReactor();
    void CallSpiRspError(int errorId, const char* message, int requestId);
    // One dialog-flow request carrying two passwords: copies the caller's record (same
    // layout as TField) under m_reqMutex, encrypts the two members when encryptAlways is
    // set or the login version allows it, sends the copy and wipes it before returning.
    template <class TField>
    int RequestWithPasswords(unsigned int tid, int requestId, const void* req,
                             char (TField::*first)[41], char (TField::*second)[41],
                             bool encryptAlways);
    void EncryptPassword(char* member);
    // The request gate: the connected session once its handshake has completed and until
    // it begins to close, or null (under m_reqMutex).
    CFTDCSession* CurrentSession();
    // m_reqPackage appended to the request flow of series (TSS_DIALOG or TSS_QUERY) and
    // published on the caller's thread, or, when nothing of the series waits, counted in
    // the flow and sent from m_reqPackage itself (under m_reqMutex; judged and appended in
    // one CCall).
    int AppendRequest(unsigned short series);
    // m_reqPackage as a direct package of session, after everything the flows hold
    // (under m_reqMutex, within the call's CCall but for the handshake's own packages):
    // REQUEST_ACCEPTED, or REQUEST_NOT_SENT once the session is closing.
    int SendDirect(CFTDCSession* session);
    // The login record completed from req into m_reqUserLogin and appended, then where
    // each subscribed topic starts (under m_reqMutex).
    void AppendLogin(CRequestScope* request, const CVemraFtdcReqUserLoginField* req);
    // The handshake's own requests: on the connected session before it is ready.
    void SendHandshakeRequest();

    // Response templates (API reactor thread, no lock held). An answer gives one call
    // per record of TField (last flag: chain 'L' and no further record), or one call with
    // a null record and the flag true; only the first error record counts.
    template <class TField, class TRecord>
    void HandleAnswer(CFTDCPackage* package,
                      void (CVemraFtdcUserSpi::*callback)(TRecord*, CVemraFtdcRspInfoField*, int,
                                                          bool));
    template <class TField, class TRecord>
    void HandleReturn(CFTDCPackage* package, void (CVemraFtdcUserSpi::*callback)(TRecord*));
    template <class TField, class TRecord>
    void HandleErrReturn(CFTDCPackage* package,
                         void (CVemraFtdcUserSpi::*callback)(TRecord*, CVemraFtdcRspInfoField*));
    // The walk both answers and error returns share: deliver(TField*, CVemraFtdcRspInfoField*,
    // bool last) once per record, or once with a null record and last true; the info is null
    // when the package has none. Nothing is delivered while no callback object is set.
    template <class TField, class TDeliver>
    void DeliverRecords(CFTDCPackage* package, TDeliver deliver);
    void HandleErrorPackage(CFTDCPackage* package);
    void HandleDepthMarketData(CFTDCPackage* package, unsigned short series);
    // Starts the receivers given (either may be null) for the thread that claimed their
    // start under m_receiverMutex, with the lock not held, then marks the start over.
    void StartMarketDataReceivers(CUdpMDUserApiImplBase* udp,
                                  CMulticastMDUserApiImplBase* multicast);

    enum THandshakeState
    {
        HANDSHAKE_IDLE,
        HANDSHAKE_SENT,
        HANDSHAKE_VERIFY_SENT,
        HANDSHAKE_CONNECTED,
        HANDSHAKE_FAILED
    };
    // Reactor thread: m_handshakeState := state under m_reqMutex.
    void SetHandshakeState(THandshakeState state);

    CVemraFtdcUserSpi* m_pSpi;
    CFTDCPackage m_reqPackage;
    CMutex m_reqMutex;
    std::map<unsigned short, CVemraFtdcUserSubscriber*> m_subscribers;
    int m_sessionReqSeq;
    int m_ftdPkgFreq;
    bool m_bUdp;
    bool m_bMulticast;
    // The receivers: each made once (on the application's thread before Init, or on the
    // API reactor thread from a name server's reply), then kept until the destructor. Set
    // with release and read with acquire, so any thread that sees one sees it whole.
    std::atomic<CUdpMDUserApiImplBase*> m_pUdpMDUserApi;
    std::atomic<CMulticastMDUserApiImplBase*> m_pMulticastMDUserApi;
    // Guards the making of a receiver, its front, and the three marks below. Taken with no
    // other lock of the object held; never held while a receiver is started or stopped.
    // Orderings relied on: a receiver is made and its start claimed under the lock, so
    // exactly one thread claims it: Init if the receiver was made before Init set
    // m_bReceiversInitCalled, its maker otherwise. The claimer starts it outside the
    // lock, with m_bReceiverStarting set; Release sets m_bReceiversStopped (after which
    // no receiver is made and no start claimed), then waits on m_receiverStarted, the lock
    // released, until no start is under way, and only then reads the receivers and stops
    // their threads: every receiver is started wholly before that stop, or never.
    std::mutex m_receiverMutex;
    std::condition_variable m_receiverStarted;
    bool m_bReceiversInitCalled;
    // A claimed start is under way (at most one: an object has one receiver).
    bool m_bReceiverStarting;
    bool m_bReceiversStopped;
    // Set when Init begins; registration closes then (IsRegistrationOpen).
    std::atomic<bool> m_bInitCalled;
    CSelectReactor* m_pReactor;
    CVemraFtdcUserDialogFlow* m_pDialogReqFlow;
    CVemraUserFlow* m_pDialogRspFlow;
    CVemraFtdcUserDialogFlow* m_pQueryReqFlow;
    CVemraUserFlow* m_pQueryRspFlow;
    CVemraUserFlow* m_pPrivateFlow;
    CVemraUserFlow* m_pPublicFlow;
    CVemraUserFlow* m_pTradingDayFlow;
    // The trading day GetTradingDay gives (set at construction, then on the API reactor
    // thread); the text behind a pointer it gave stays until 64 other days have been set.
    CVemraTradingDayBuffers m_tradingDay;
    CVemraMarketDataFlowManager* m_pMarketDataFlowManager;
    unsigned int m_sessionID;
    std::string m_flowPath;
    CMutex m_mdMutex;
    // Last complete depth record per instrument; every access under m_mdMutex.
    CVemraTopicDepthMarketDataStorage m_depthMarketDataStorage;
    char m_authCode[17];
    CVemraFtdcReqUserLoginField m_reqUserLogin;
    int m_handshakeKeyLen;
    unsigned char m_handshakeKey[HANDSHAKE_MAX_KEY_LENGTH];
    std::string m_cryptoKeyVersion;
    int m_loginVersion;

    // Request flows made by CreateSession, installed with the session id under
    // m_reqMutex by OnSessionConnected.
    CVemraFtdcUserDialogFlow* m_pNewDialogReqFlow;
    CVemraFtdcUserDialogFlow* m_pNewQueryReqFlow;
    // Handshake progress of the session m_handshakeSessionID: written on the reactor
    // thread under m_reqMutex, so the reactor reads it freely and request threads under
    // m_reqMutex. HANDSHAKE_CONNECTED is the request gate: requests are accepted from
    // just before OnFrontConnected until the session ends.
    THandshakeState m_handshakeState;
    unsigned int m_handshakeSessionID;
    // Set by an accepted ReqAuthenticate, cleared by the challenge answer, the final
    // answer or a new session (under m_reqMutex).
    bool m_bAuthPending;
    char m_udpFrontAddress[UDP_FRONT_ADDRESS_SIZE];
    // A thread is joining the API reactor thread; m_joinDone tells when it has.
    std::mutex m_joinMutex;
    std::condition_variable m_joinDone;
    bool m_bJoining;
};

template <class TField, class TDeliver>
void CVemraFtdcUserApiImplBase::DeliverRecords(CFTDCPackage* package, TDeliver deliver)
{
    CFTDRspInfoField info;
    CVemraFtdcRspInfoField* pInfo = nullptr;
    if (package->GetSingleField(&CFTDRspInfoField::m_Describe, &info) > 0) {
        pInfo = reinterpret_cast<CVemraFtdcRspInfoField*>(&info);
    }
    TField field;
    bool called = false;
    CNamedFieldIterator it(package->Address(), package->Address() + package->Length(),
                           &TField::m_Describe);
    while (!it.IsEnd()) {
        it.Retrieve(&field);
        it.Next();
        if (m_pSpi != nullptr) {
            deliver(&field, pInfo, package->GetChain() == FTDC_CHAIN_LAST && it.IsEnd());
            called = true;
        }
    }
    if (!called && m_pSpi != nullptr) {
        deliver(nullptr, pInfo, true);
    }
}

template <class TField, class TRecord>
void CVemraFtdcUserApiImplBase::HandleAnswer(
    CFTDCPackage* package,
    void (CVemraFtdcUserSpi::*callback)(TRecord*, CVemraFtdcRspInfoField*, int, bool))
{
    static_assert(sizeof(TField) == sizeof(TRecord), "record and field type differ");
    int requestId = static_cast<int>(package->GetRequestId());
    DeliverRecords<TField>(package, [&](TField* field, CVemraFtdcRspInfoField* pInfo, bool last) {
        (m_pSpi->*callback)(reinterpret_cast<TRecord*>(field), pInfo, requestId, last);
    });
}

template <class TField, class TRecord>
void CVemraFtdcUserApiImplBase::HandleReturn(CFTDCPackage* package,
                                             void (CVemraFtdcUserSpi::*callback)(TRecord*))
{
    static_assert(sizeof(TField) == sizeof(TRecord), "record and field type differ");
    TField field;
    CNamedFieldIterator it(package->Address(), package->Address() + package->Length(),
                           &TField::m_Describe);
    while (!it.IsEnd()) {
        it.Retrieve(&field);
        if (m_pSpi != nullptr) {
            (m_pSpi->*callback)(reinterpret_cast<TRecord*>(&field));
        }
        it.Next();
    }
}

template <class TField, class TRecord>
void CVemraFtdcUserApiImplBase::HandleErrReturn(
    CFTDCPackage* package, void (CVemraFtdcUserSpi::*callback)(TRecord*, CVemraFtdcRspInfoField*))
{
    static_assert(sizeof(TField) == sizeof(TRecord), "record and field type differ");
    DeliverRecords<TField>(package,
                           [&](TField* field, CVemraFtdcRspInfoField* pInfo, bool /*last*/) {
                               (m_pSpi->*callback)(reinterpret_cast<TRecord*>(field), pInfo);
                           });
}

#endif
