/*
 * Implements the session core of the trading user API: creation and teardown with its own reactor,
 * front and name-server registration, the FTDC session callbacks, the API handshake that must
 * finish before requests are accepted, request routing, and authentication and login. Each new
 * channel gets fresh dialog and query request flows in CreateSession, and OnSessionConnected swaps
 * them in under m_reqMutex together with the session id. The handshake then goes out directly;
 * OnRspApiHandshake recovers the data key and sends the verification, and OnRspVerifyApiKey opens
 * the gate (HANDSHAKE_CONNECTED) and calls OnFrontConnected. Requests build the single
 * m_reqPackage inside a CRequestScope, which holds m_reqMutex, and leave through RequestDirectly,
 * RequestToDialogFlow or RequestToQueryFlow. Session and response callbacks run on the API reactor
 * thread, and a successful login answer also passes its session id to the UDP receiver's login.
 */
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "comm/channelprotocol/Session.h"
#include "comm/ftdprotocol/FTDCSession.h"
#include "comm/network/Channel.h"
#include "foundation/base/FatalError.h"
#include "foundation/event/SelectReactor.h"
#include "foundation/event/ThreadCheck.h"
#include "foundation/utility/CopyText.h"
#include "foundation/utility/Date.h"
#include "foundation/utility/FieldIterator.h"
#include "foundation/version/version.h"
#include "ftdfield/FTDPackageTids.h"
#include "userapi_qe/KAES.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/RequestResult.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserDialogFlow.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"
#include "userapi_qe/VemraMarketDataFlowManager.h"
#include "userapi_qe/VemraUserFlow.h"
#include "userapi_qe/crypto/HandshakeCrypto.h"

const char g_strSupportVersion[] = "API_20171207_V1";

namespace {

// Header version that CRequestScope::NextPackage writes into every request package.
const unsigned char REQUEST_VERSION = 0x34;

// Written into InterfaceProductInfo of every login, cut to 10 characters.
const char kLoginInterfaceProductInfo[] = "VEMRA User";
// Put into MacAddress when the caller's address is empty or all spaces.
const char kDefaultMacAddress[] = "00:00:00:00:00:00";

// Installed by CreateFtdcUserApi for SIGUSR1, so that signal no longer ends the process with its
// default action.
void IgnoreSignal(int)
{
}

// Looks only up to the first zero byte or size, whichever comes first; an empty text counts as
// blank. E.g. "  " gives true and " a" gives false.
bool IsBlank(const char* text, size_t size)
{
    for (size_t i = 0; i < size && text[i] != '\0'; i++) {
        if (text[i] != ' ') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Each call makes a new reactor and a new API object that owns it; Release deletes both.
CVemraFtdcUserApi* CVemraFtdcUserApi::CreateFtdcUserApi(const char* pszFlowPath, bool bIsUsingUdp,
                                                        bool bIsMulticast)
{
    // Replaces the process's SIGUSR1 handler on every call; a failure is only printed.
    if (signal(SIGUSR1, IgnoreSignal) == SIG_ERR) {
        puts("SIG_ERR");
    }
    CSelectReactor* reactor = new CSelectReactor();
    return new CVemraFtdcUserApiImpl(pszFlowPath, reactor, bIsUsingUdp, bIsMulticast);
}

const char* CVemraFtdcUserApi::GetApiVersion()
{
    return version;
}

// An absent flow path becomes empty. The response flows, the dialog and query subscribers on them,
// and the market-data flow manager are built here; the request flows stay null until a session is
// created.
CVemraFtdcUserApiImplBase::CVemraFtdcUserApiImplBase(const char* flowPath, CSelectReactor* reactor,
                                                     bool udp, bool multicast)
    : CNsSessionFactory(reactor, 1),
      m_pSpi(nullptr),
      m_sessionReqSeq(0),
      m_ftdPkgFreq(INT_MAX),
      m_bUdp(udp),
      m_bMulticast(multicast),
      m_pUdpMDUserApi(nullptr),
      m_pMulticastMDUserApi(nullptr),
      m_bReceiversInitCalled(false),
      m_bReceiverStarting(false),
      m_bReceiversStopped(false),
      m_bInitCalled(false),
      m_pReactor(reactor),
      m_pDialogReqFlow(nullptr),
      m_pDialogRspFlow(nullptr),
      m_pQueryReqFlow(nullptr),
      m_pQueryRspFlow(nullptr),
      m_pPrivateFlow(nullptr),
      m_pPublicFlow(nullptr),
      m_pTradingDayFlow(nullptr),
      m_pMarketDataFlowManager(nullptr),
      m_sessionID(0),
      m_flowPath(flowPath != nullptr ? flowPath : ""),
      m_authCode{},
      m_reqUserLogin{},
      m_handshakeKeyLen(0),
      m_handshakeKey{},
      m_cryptoKeyVersion(g_strSupportVersion),
      m_loginVersion(0),
      m_pNewDialogReqFlow(nullptr),
      m_pNewQueryReqFlow(nullptr),
      m_handshakeState(HANDSHAKE_IDLE),
      m_handshakeSessionID(0),
      m_bAuthPending(false),
      m_udpFrontAddress{},
      m_bJoining(false)
{
    // Reserves the one package buffer in which every request is built; CRequestScope serialises
    // its use through m_reqMutex.
    m_reqPackage.ConstructAllocate(USER_API_REQUEST_BODY, USER_API_REQUEST_RESERVE);
    const char* prefix = m_flowPath.c_str();
    m_pDialogRspFlow = new CVemraUserFlow("DialogRsp", prefix, false);
    m_pQueryRspFlow = new CVemraUserFlow("QueryRsp", prefix, false);
    m_pTradingDayFlow = new CVemraUserFlow("TradingDay", prefix, true);
    CreateSubscriber(TSS_DIALOG, m_pDialogRspFlow, VEMRA_TERT_RESUME);
    CreateSubscriber(TSS_QUERY, m_pQueryRspFlow, VEMRA_TERT_RESUME);
    m_pMarketDataFlowManager = new CVemraMarketDataFlowManager(prefix);
    // The first trading day is the one stored as the trading-day flow's phase number, turned back
    // into date text; a login answer with another day replaces it.
    SetTradingDay(CDate::LongToDate(m_pTradingDayFlow->GetCommPhaseNo()));
}

// Hooks that tests may set; a null hook is skipped.
void (*CVemraFtdcUserApiImplBase::s_pInitHookForTest)(CVemraFtdcUserApiImplBase*) = nullptr;
void (*CVemraFtdcUserApiImplBase::s_pReceiverStartHookForTest)(CVemraFtdcUserApiImplBase*) =
    nullptr;
void (*CVemraFtdcUserApiImplBase::s_pReleaseHookForTest)(CVemraFtdcUserApiImplBase*) = nullptr;
void (*CVemraFtdcUserApiImplBase::s_pReceiversStoppedHookForTest)(CVemraFtdcUserApiImplBase*) =
    nullptr;
void (*CVemraFtdcUserApiImplBase::s_pFlowJudgedHookForTest)(CVemraFtdcUserApiImplBase*) = nullptr;
void (*CVemraFtdcUserApiImplBase::s_pLoginRecordSentHookForTest)(CVemraFtdcUserApiImplBase*) =
    nullptr;

CVemraFtdcUserApiImplBase::~CVemraFtdcUserApiImplBase()
{
    // The receivers and the session factory are stopped before the subscribers and flows they use
    // are deleted. Each flow is owned here, and each pointer is reset after deletion.
    ReleaseMarketDataReceivers();
    CAPISessionFactory::Stop();
    for (auto& entry : m_subscribers) {
        delete entry.second;
    }
    m_subscribers.clear();
    delete m_pDialogReqFlow;
    m_pDialogReqFlow = nullptr;
    delete m_pQueryReqFlow;
    m_pQueryReqFlow = nullptr;
    delete m_pNewDialogReqFlow;
    m_pNewDialogReqFlow = nullptr;
    delete m_pNewQueryReqFlow;
    m_pNewQueryReqFlow = nullptr;
    delete m_pDialogRspFlow;
    m_pDialogRspFlow = nullptr;
    delete m_pQueryRspFlow;
    m_pQueryRspFlow = nullptr;
    delete m_pPrivateFlow;
    m_pPrivateFlow = nullptr;
    delete m_pPublicFlow;
    m_pPublicFlow = nullptr;
    delete m_pTradingDayFlow;
    m_pTradingDayFlow = nullptr;
    delete m_pMarketDataFlowManager;
    m_pMarketDataFlowManager = nullptr;
    // The data key and the authentication code do not outlive the object.
    memset(m_handshakeKey, 0, sizeof(m_handshakeKey));
    memset(m_authCode, 0, sizeof(m_authCode));
    // The saved login request still holds the encrypted password, so it is cleared as well.
    memset(&m_reqUserLogin, 0, sizeof(m_reqUserLogin));
}

void CVemraFtdcUserApiImplBase::Release()
{
    // Release waits for the API's threads to end; called on one of them (from a callback)
    // it would wait for ever.
    CUdpMDUserApiImplBase* udp = m_pUdpMDUserApi.load();
    CMulticastMDUserApiImplBase* multicast = m_pMulticastMDUserApi.load();
    if (m_pReactor->IsCurrentThread() || m_ConnectReactor.IsCurrentThread() ||
        (udp != nullptr && udp->IsOwnThread()) ||
        (multicast != nullptr && multicast->IsOwnThread())) {
        RAISE_DESIGN_ERROR(
            "Release called from a callback on the API's own thread: release the API from an "
            "application thread, after the callback has returned");
    }
    // The feeds first: their threads call the callback object, which may make requests of
    // this object; none of them may run while it is torn down. From here on the API
    // thread makes and starts no receiver.
    StopMarketDataReceivers();
    if (s_pReceiversStoppedHookForTest != nullptr) {
        s_pReceiversStoppedHookForTest(this);
    }
    // Only a connect thread that was started is stopped and joined.
    if (m_ConnectReactor.IsStarted()) {
        m_ConnectReactor.Stop(255);
        m_ConnectReactor.Join();
    }
    // Stopped even when a thread waiting in Join has already taken the thread's join.
    m_pReactor->Stop(255);
    JoinReactor();
    if (s_pReleaseHookForTest != nullptr) {
        s_pReleaseHookForTest(this);
    }
    {
        // With the threads stopped, the sessions are deleted under the request mutex, the lock
        // that request calls hold while they look a session up.
        CGuard<CMutex> guard(m_reqMutex);
        m_mapSession.ForEach([](const unsigned int&, CSession* const& session) { delete session; });
        m_mapSession.Clear();
        m_sessionID = 0;
    }
    // The reactor is kept in a local because the member cannot be read after delete this. It is
    // deleted after the object, whose destructor still runs while the reactor exists.
    CSelectReactor* reactor = m_pReactor;
    delete this;
    delete reactor;
}

void CVemraFtdcUserApiImplBase::Init()
{
    // Set before anything is started.
    m_bInitCalled.store(true);
    m_pReactor->Create();
    CAPISessionFactory::Start();
    if (s_pInitHookForTest != nullptr) {
        s_pInitHookForTest(this);
    }
    // Receivers start only after the API reactor and the factory are running.
    InitMarketDataReceivers();
}

int CVemraFtdcUserApiImplBase::Join()
{
    return JoinReactor() ? 1 : 0;
}

// Lets one thread at a time join the reactor thread. Any other caller waits until that join ends
// and then returns false. E.g. the application blocked in Join while Release runs: Release waits
// here and gets false, and the application's Join returns 1 if its own join succeeded.
bool CVemraFtdcUserApiImplBase::JoinReactor()
{
    std::unique_lock<std::mutex> lock(m_joinMutex);
    if (m_bJoining) {
        m_joinDone.wait(lock, [this] { return !m_bJoining; });
        return false;
    }
    m_bJoining = true;
    // The mutex is released during the join so that a second caller can see m_bJoining and wait on
    // the condition instead.
    lock.unlock();
    bool joined = m_pReactor->Join();
    lock.lock();
    m_bJoining = false;
    // Wakes every waiter; each of them returns false whatever the join gave.
    m_joinDone.notify_all();
    return joined;
}

bool CVemraFtdcUserApiImplBase::IsJoiningForTest()
{
    std::lock_guard<std::mutex> lock(m_joinMutex);
    return m_bJoining;
}

const char* CVemraFtdcUserApiImplBase::GetTradingDay()
{
    return m_tradingDay.Get();
}

void CVemraFtdcUserApiImplBase::SetTradingDay(const char* day)
{
    m_tradingDay.Set(day);
}

// Copies the current session's remote address and limits. With a null info, no session or no
// channel, info is left untouched.
void CVemraFtdcUserApiImplBase::GetFrontInfo(CVemraFtdcFrontInfoField* info)
{
    if (info == nullptr) {
        return;
    }
    CGuard<CMutex> guard(m_reqMutex);
    if (m_sessionID == 0) {
        return;
    }
    CSession* session = GetSession(m_sessionID);
    if (session == nullptr || session->GetChannel() == nullptr) {
        return;
    }
    const char* remote = session->GetChannel()->GetRemoteName();
    if (remote != nullptr) {
        // A name longer than the member is cut to the member's size minus one and terminated.
        size_t length = strnlen(remote, sizeof(info->FrontAddress) - 1);
        memcpy(info->FrontAddress, remote, length);
        info->FrontAddress[length] = '\0';
        info->FrontAddress[sizeof(info->FrontAddress) - 1] = '\0';
    }
    CVemraFtdcUserSubscriber* query = GetSubscriber(TSS_QUERY);
    // QryFreq is 0 without a query subscriber. FTDPkgFreq stays INT_MAX until a login answer sets
    // it, and returns to INT_MAX after the current session is lost.
    info->QryFreq = query != nullptr ? query->GetQueryFreq() : 0;
    info->FTDPkgFreq = m_ftdPkgFreq;
}

void CVemraFtdcUserApiImplBase::RegisterFront(char* address)
{
    // The connect thread reads the front list without a lock: after Init only a name
    // server's reply, on the API reactor thread while no attempt is asked for, changes it.
    if (address == nullptr ||
        !(IsRegistrationOpen() || (m_pReactor->IsCurrentThread() && IsRegisteringReplyFront()))) {
        return;
    }
    // A refused address (its line written) registers no UDP front either.
    if (!RegisterConnecter(address) || !m_bUdp) {
        return;
    }
    // The UDP front of the market-data receiver: "udpp" and the address from its first
    // ':' on. An address without ':' or with a tail that does not fit gives none.
    m_udpFrontAddress[0] = '\0';
    const char* colon = strchr(address, ':');
    size_t tail = colon != nullptr ? strlen(colon) : 0;
    if (colon != nullptr && 4 + tail + 1 <= sizeof(m_udpFrontAddress)) {
        memcpy(m_udpFrontAddress, "udpp", 4);
        memcpy(m_udpFrontAddress + 4, colon, tail + 1);
    }
    // Passed on even when nothing fitted, as an empty text.
    RegisterMarketDataFront(m_udpFrontAddress);
}

void CVemraFtdcUserApiImplBase::RegisterNameServer(char* address)
{
    // Ignored for a null address or once registration is closed.
    if (address != nullptr && IsRegistrationOpen()) {
        CNsSessionFactory::RegisterNameServer(address);
    }
}

void CVemraFtdcUserApiImplBase::RegisterFensUserInfo(CVemraFtdcFensUserInfoField* info)
{
    if (info == nullptr) {
        return;
    }
    // The block is zeroed first. The broker id goes at offset 0 (at most 10 characters), the user
    // id at 11 (at most 15) and the login mode at 27, so each text stays terminated by the zero
    // that follows it.
    char block[28] = {};
    memcpy(block, info->BrokerID, strnlen(info->BrokerID, 10));
    memcpy(block + 11, info->UserID, strnlen(info->UserID, 15));
    block[27] = info->LoginMode;
    CNsSessionFactory::RegisterFensUserInfo(block, static_cast<int>(sizeof(block)));
}

void CVemraFtdcUserApiImplBase::RegisterSpi(CVemraFtdcUserSpi* spi)
{
    // May be null; every call site checks it before making a callback.
    m_pSpi = spi;
}

int CVemraFtdcUserApiImplBase::GetEthernetMAC(char*)
{
    // Always -1, and the buffer is not written.
    return -1;
}

CVemraFtdcUserSubscriber* CVemraFtdcUserApiImplBase::GetSubscriber(unsigned short series)
{
    // Null for a series that has no subscriber; the dialog and query subscribers exist from
    // construction on.
    auto found = m_subscribers.find(series);
    return found != m_subscribers.end() ? found->second : nullptr;
}

// ---- topic subscribers and request routing ----

void CVemraFtdcUserApiImplBase::CreateSubscriber(int series, CFlow* flow, VEMRA_TE_RESUME_TYPE type)
{
    unsigned short key = static_cast<unsigned short>(series);
    // A repeated call for the same series keeps the existing subscriber and its flow, and only
    // changes the resume type.
    CVemraFtdcUserSubscriber* subscriber = GetSubscriber(key);
    if (subscriber == nullptr) {
        subscriber = new CVemraFtdcUserSubscriber(this, flow, key);
        m_subscribers[key] = subscriber;
    }
    subscriber->SetResumeType(type);
}

void CVemraFtdcUserApiImplBase::SubscribePrivateTopic(VEMRA_TE_RESUME_TYPE type)
{
    // The private flow is made once. For this topic alone, a resume type of none becomes resume.
    if (m_pPrivateFlow == nullptr) {
        m_pPrivateFlow = new CVemraUserFlow("Private", m_flowPath.c_str(), true);
    }
    CreateSubscriber(TSS_PRIVATE, m_pPrivateFlow,
                     type == VEMRA_TERT_NONE ? VEMRA_TERT_RESUME : type);
}

void CVemraFtdcUserApiImplBase::SubscribePublicTopic(VEMRA_TE_RESUME_TYPE type)
{
    // Made once; the public topic passes its resume type through unchanged.
    if (m_pPublicFlow == nullptr) {
        m_pPublicFlow = new CVemraUserFlow("Public", m_flowPath.c_str(), true);
    }
    CreateSubscriber(TSS_PUBLIC, m_pPublicFlow, type);
}

CFTDCSession* CVemraFtdcUserApiImplBase::CurrentSession()
{
    // Null until the handshake on the current session has reached HANDSHAKE_CONNECTED, so every
    // request path refuses until then.
    if (m_sessionID == 0 || m_handshakeState != HANDSHAKE_CONNECTED) {
        return nullptr;
    }
    // A session that has begun to close is none: -1 comes before any other judgement of
    // the call (the query limits included).
    CFTDCSession* session = static_cast<CFTDCSession*>(GetSession(m_sessionID));
    return session != nullptr && !session->IsClosing() ? session : nullptr;
}

int CVemraFtdcUserApiImplBase::SendDirect(CFTDCSession* session)
{
    // Every append holds the request mutex, held here: the flows hold only requests made
    // before this one, and the session sends it after them.
    bool waiting = false;
    int result = session->SendDirectPackage(&m_reqPackage, &waiting);
    // When the session leaves the package waiting, the reactor is woken so that it sends it.
    if (waiting) {
        m_pReactor->Wake();
    }
    // Any session result other than sent is reported as not sent.
    return result == FTDC_DIRECT_SENT ? REQUEST_ACCEPTED : REQUEST_NOT_SENT;
}

// Sends m_reqPackage at once without going through a request flow, as login does. Nothing is sent
// unless the session's call can be taken.
int CVemraFtdcUserApiImplBase::RequestDirectly()
{
    CFTDCSession* session = CurrentSession();
    if (session == nullptr) {
        return REQUEST_NOT_SENT;
    }
    CFTDCSession::CCall call(session, 1);
    return call.IsTaken() ? SendDirect(session) : REQUEST_NOT_SENT;
}

// Puts m_reqPackage into the current session's dialog or query request flow and has the session
// send it.
int CVemraFtdcUserApiImplBase::AppendRequest(unsigned short series)
{
    CFTDCSession* session = CurrentSession();
    // Any series other than TSS_DIALOG goes to the query flow.
    CVemraFtdcUserDialogFlow* flow = series == TSS_DIALOG ? m_pDialogReqFlow : m_pQueryReqFlow;
    // A flow removed by RemoveDialogFlow or RemoveQueryFlow, or a package that MakePackage rejects
    // (below zero), refuses the request before the session's call is taken.
    if (session == nullptr || flow == nullptr || m_reqPackage.MakePackage() < 0) {
        return REQUEST_NOT_SENT;
    }
    // The closing mark cannot be set between the judgement and the append: no record
    // enters a flow once the session has begun to close.
    CFTDCSession::CCall call(session, 0);
    if (!call.IsTaken()) {
        return REQUEST_NOT_SENT;
    }
    if (s_pFlowJudgedHookForTest != nullptr) {
        s_pFlowJudgedHookForTest(this);
    }
    // Nothing of the series waits: the record is counted in its flow and leaves from
    // m_reqPackage itself rather than being copied in and read back at once. The
    // request mutex keeps every other append out, the call's lock every other sender.
    // The pass wakes no one: what it leaves waiting while the channel takes more was
    // waiting before the call, and the reactor is due to publish it then (its own pass
    // woke it, or it found the lock held during the call and the call's release wakes it).
    int id = call.CanSendAtOnce(series, flow) ? flow->AppendTaken() : -1;
    if (id >= 0) {
        call.SendTaken(series, id, &m_reqPackage);
    } else {
        // Otherwise the package is copied into the flow and the session is told that the flow
        // grew; a flow that fails to take the record refuses the request.
        if (flow->Append(m_reqPackage.Address(), m_reqPackage.Length()) < 0) {
            return REQUEST_NOT_SENT;
        }
        call.PublishFlow(series);
    }
    return REQUEST_ACCEPTED;
}

int CVemraFtdcUserApiImplBase::RequestToDialogFlow()
{
    return AppendRequest(TSS_DIALOG);
}

int CVemraFtdcUserApiImplBase::RequestToQueryFlow()
{
    // A refused request counts nothing against the query limits. The session is looked at
    // first: once it has begun to close the query returns -1 whatever the limits say.
    if (CurrentSession() == nullptr) {
        return REQUEST_NOT_SENT;
    }
    CVemraFtdcUserSubscriber* query = GetSubscriber(TSS_QUERY);
    // AddOneToFlow applies the query limits and counts the request; any result other than accepted
    // is returned as it is.
    int result = query->AddOneToFlow();
    if (result != REQUEST_ACCEPTED) {
        return result;
    }
    result = AppendRequest(TSS_QUERY);
    if (result != REQUEST_ACCEPTED) {
        // The count is given back when the append fails, so a refused query does not use up the
        // limit.
        query->ReleaseNewestInFlight();
    }
    return result;
}

int CVemraFtdcUserApiImplBase::RequestToQueryFlowWithOutFreqLimit()
{
    // Same query flow, without the subscriber's limits or counting.
    return AppendRequest(TSS_QUERY);
}

void CVemraFtdcUserApiImplBase::RemoveDialogFlow()
{
    // Requests to the dialog flow return not sent until the next session connects and brings a new
    // flow.
    CGuard<CMutex> guard(m_reqMutex);
    delete m_pDialogReqFlow;
    m_pDialogReqFlow = nullptr;
}

void CVemraFtdcUserApiImplBase::RemoveQueryFlow()
{
    CGuard<CMutex> guard(m_reqMutex);
    delete m_pQueryReqFlow;
    m_pQueryReqFlow = nullptr;
}

// Holds m_reqMutex from construction until the scope ends, so building and sending the package
// form one step against other request threads and the session callbacks.
CVemraFtdcUserApiImplBase::CRequestScope::CRequestScope(CVemraFtdcUserApiImplBase* api,
                                                        unsigned int tid, int requestId)
    : m_pApi(api), m_guard(api->m_reqMutex)
{
    NextPackage(tid, requestId);
}

void CVemraFtdcUserApiImplBase::CRequestScope::NextPackage(unsigned int tid, int requestId)
{
    // Resets m_reqPackage for tid as the last package of its chain; a negative request id is
    // stored as its unsigned bits.
    m_pApi->m_reqPackage.PreparePackage(tid, FTDC_CHAIN_LAST, REQUEST_VERSION);
    m_pApi->m_reqPackage.SetRequestId(static_cast<unsigned int>(requestId));
}

void CVemraFtdcUserApiImplBase::CRequestScope::AppendField(const CFieldDescribe* describe,
                                                           const void* field)
{
    CFTDCPackage& package = m_pApi->m_reqPackage;
    // Reserves room for the field's stream form and converts the struct into it. When AllocField
    // gives null, the field is left out without any error.
    char* content = package.AllocField(describe->m_FieldID,
                                       static_cast<unsigned short>(describe->m_StreamSize));
    if (content != nullptr) {
        const_cast<CFieldDescribe*>(describe)->StructToStream(
            static_cast<char*>(const_cast<void*>(field)), content);
    }
}

// ---- sessions and package routing ----

CSession* CVemraFtdcUserApiImplBase::CreateSession(CChannel* channel, bool)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    // Each new channel gets an FTDC session with new dialog and query request flows. These stay
    // pending (m_pNew…) until OnSessionConnected adopts them, and a pending pair left by an
    // earlier channel that never connected is deleted here.
    CFTDCSession* session = new CFTDCSession(m_pReactor, channel);
    session->SetHeartbeatTimeout(USER_API_HEARTBEAT_TIMEOUT);
    session->SetCompressMethod(3);

    delete m_pNewDialogReqFlow;
    CVemraFtdcUserDialogFlow* dialog =
        new CVemraFtdcUserDialogFlow(false, USER_REQUEST_FLOW_LIMIT, 10000);
    dialog->SetNotifyThread(m_pReactor);
    m_pNewDialogReqFlow = dialog;
    // Through the subscriber: a request thread may be reading the count for a login.
    GetSubscriber(TSS_DIALOG)->MoveTo(0);
    // The flows are published from position 0, which matches the reset of the subscribers above.
    session->Publish(dialog, TSS_DIALOG, 0);

    delete m_pNewQueryReqFlow;
    CVemraFtdcUserDialogFlow* query =
        new CVemraFtdcUserDialogFlow(false, USER_REQUEST_FLOW_LIMIT, 10000);
    query->SetNotifyThread(m_pReactor);
    m_pNewQueryReqFlow = query;
    GetSubscriber(TSS_QUERY)->MoveTo(0);
    session->Publish(query, TSS_QUERY, 0);

    // Every subscriber, topics included, is registered so that the session delivers its series to
    // it.
    for (auto& entry : m_subscribers) {
        session->RegisterSubscriber(entry.second);
    }
    session->RegisterPackageHandler(this);
    return session;
}

void CVemraFtdcUserApiImplBase::OnSessionConnected(CSession* session)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    {
        CGuard<CMutex> guard(m_reqMutex);
        GetSubscriber(TSS_DIALOG)->CleanControl();
        GetSubscriber(TSS_QUERY)->CleanControl();
        // Flows, session id and request counter appear together for request threads.
        delete m_pDialogReqFlow;
        m_pDialogReqFlow = m_pNewDialogReqFlow;
        m_pNewDialogReqFlow = nullptr;
        delete m_pQueryReqFlow;
        m_pQueryReqFlow = m_pNewQueryReqFlow;
        m_pNewQueryReqFlow = nullptr;
        m_sessionID = session->GetSessionID();
        CAPISessionFactory::OnSessionConnected(session);
        m_bAuthPending = false;
        // Requests wait for the handshake; its packages are the first to leave.
        m_handshakeSessionID = session->GetSessionID();
        // HANDSHAKE_SENT keeps CurrentSession null, so requests return not sent until
        // OnRspVerifyApiKey.
        m_handshakeState = HANDSHAKE_SENT;
    }
    // Runs after the guard has ended; ReqApiHandshake takes m_reqMutex again through its
    // CRequestScope.
    ReqApiHandshake();
}

void CVemraFtdcUserApiImplBase::OnSessionDisconnected(CSession* session, int reason)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    // Before the request mutex: a console that is not read stalls only this thread.
    printf("CVemraFtdcUserApiImplBase::OnSessionDisconnected[%p][%5d][%5d]\n",
           static_cast<void*>(session), session->GetSessionID(), reason);
    fflush(stdout);
    {
        CGuard<CMutex> guard(m_reqMutex);
        CAPISessionFactory::ForgetSession(session, reason);
        // Only the loss of the current session clears its id, the login version, the package
        // frequency, the request flows and the pending authentication; the loss of an older
        // session leaves them alone.
        if (session->GetSessionID() == m_sessionID) {
            m_sessionID = 0;
            m_loginVersion = 0;
            m_ftdPkgFreq = INT_MAX;
            delete m_pDialogReqFlow;
            m_pDialogReqFlow = nullptr;
            delete m_pQueryReqFlow;
            m_pQueryReqFlow = nullptr;
            m_bAuthPending = false;
        }
        // The handshake state is tracked separately, for the session the handshake was started on.
        if (session->GetSessionID() == m_handshakeSessionID) {
            m_handshakeState = HANDSHAKE_IDLE;
            m_handshakeSessionID = 0;
        }
    }
    WritePendingLines();
    // Outside the request mutex: a request made from the callback finds no session (-1).
    if (m_pSpi != nullptr) {
        m_pSpi->OnFrontDisconnected(reason);
    }
    // Finally the market-data side is told that the front is gone.
    OnFrontLostMarketData();
}

bool CVemraFtdcUserApiImplBase::IsSessionEstablished(CSession* session)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    // True only for the session the handshake ran on, and only once that session is connected.
    return session->GetSessionID() == m_handshakeSessionID &&
           m_handshakeState == HANDSHAKE_CONNECTED;
}

void CVemraFtdcUserApiImplBase::OnSessionWarning(CSession*, int, int param)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    if (m_pSpi != nullptr) {
        m_pSpi->OnHeartBeatWarning(param);
    }
}

int CVemraFtdcUserApiImplBase::HandlePackage(CFTDCPackage* package, CFTDCSession* session)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    switch (package->GetTransactionId()) {
    case TID_RspUserLogin: {
        CFTDRspUserLoginField login;
        CFTDRspInfoField info;
        // A login answer missing either field is dropped without reaching the callback.
        if (package->GetSingleField(&CFTDRspUserLoginField::m_Describe, &login) <= 0 ||
            package->GetSingleField(&CFTDRspInfoField::m_Describe, &info) <= 0) {
            return 0;
        }
        // On a successful login with a new trading day, the day is stored. Every subscriber except
        // dialog and query, and the trading-day flow, then moves to that day's phase number.
        if (info.ErrorID == 0 && strncmp(login.TradingDay, GetTradingDay(), 8) != 0) {
            SetTradingDay(login.TradingDay);
            unsigned short day = static_cast<unsigned short>(CDate::DateToLong(GetTradingDay()));
            for (auto& entry : m_subscribers) {
                if (entry.first != TSS_DIALOG && entry.first != TSS_QUERY) {
                    entry.second->SetCommPhaseNo(day);
                }
            }
            m_pTradingDayFlow->SetCommPhaseNo(day);
        }
        if (info.ErrorID == 0) {
            // Each successful login passes its front session id to ReqUdpUserLogin.
            ReqUdpUserLogin(static_cast<unsigned int>(login.SessionID));
        }
        HandleResponse(package, 0);
        break;
    }
    case TID_NtfMulticastGroupInfo:
        // Acted on only by a multicast receiver, which the trading library never has.
        OnMulticastGroupInfo(package, session);
        break;
    case TID_RspApiHandshake:
        // A handshake answer from another session does not move the state machine, but it is still
        // dispatched.
        if (session == nullptr || session->GetSessionID() == m_handshakeSessionID) {
            OnRspApiHandshake(package);
        }
        HandleResponse(package, 0);
        break;
    case TID_RspVerifyApiKey:
        if (session == nullptr || session->GetSessionID() == m_handshakeSessionID) {
            OnRspVerifyApiKey(package);
        }
        HandleResponse(package, 0);
        break;
    case TID_RtnDepthMarketData:
        // Depth data carries its series in the low 16 bits of the request id; e.g. 0x00010003
        // gives series 3.
        HandleResponse(package, static_cast<unsigned short>(package->GetRequestId() & 0xFFFF));
        break;
    default:
        HandleResponse(package, 0);
        break;
    }
    return 0;
}

// ---- front handshake ----

void CVemraFtdcUserApiImplBase::CallSpiRspError(int errorId, const char* message, int requestId)
{
    // Does nothing without a callback object. Otherwise it builds a zeroed info whose message is
    // cut to fit and terminated, and reports it as the last answer.
    if (m_pSpi == nullptr) {
        return;
    }
    CVemraFtdcRspInfoField info;
    memset(&info, 0, sizeof(info));
    info.ErrorID = errorId;
    strncpy(info.ErrorMsg, message, sizeof(info.ErrorMsg) - 1);
    m_pSpi->OnRspError(&info, requestId, true);
}

void CVemraFtdcUserApiImplBase::ReqApiHandshake()
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    CFTDReqApiHandshakeField field;
    memset(&field, 0, sizeof(field));
    // The crypto key version text is cut to the member's size minus one.
    ClearAndCopyText(field.CryptoKeyVersion, m_cryptoKeyVersion.c_str(), m_cryptoKeyVersion.size(),
                     sizeof(field.CryptoKeyVersion) - 1);
    CRequestScope request(this, TID_ReqApiHandshake, 0);
    request.AppendField(&CFTDReqApiHandshakeField::m_Describe, &field);
    SendHandshakeRequest();
}

void CVemraFtdcUserApiImplBase::SendHandshakeRequest()
{
    // Sends directly on the current session in any handshake state, since CurrentSession refuses
    // until the session is connected. Without a session the package is dropped.
    if (m_sessionID != 0) {
        CFTDCSession* session = static_cast<CFTDCSession*>(GetSession(m_sessionID));
        if (session != nullptr) {
            SendDirect(session);
        }
    }
}

void CVemraFtdcUserApiImplBase::SetHandshakeState(THandshakeState state)
{
    CGuard<CMutex> guard(m_reqMutex);
    m_handshakeState = state;
}

void CVemraFtdcUserApiImplBase::OnRspApiHandshake(CFTDCPackage* package)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    CFTDRspInfoField info;
    if (package->GetSingleField(&CFTDRspInfoField::m_Describe, &info) <= 0) {
        return;
    }
    int requestId = static_cast<int>(package->GetRequestId());
    // A session already connected stays so; otherwise a failed step stalls it.
    bool connected = m_handshakeState == HANDSHAKE_CONNECTED;
    if (!connected) {
        // Marked failed first, so every early return below leaves requests refused; only reaching
        // the verification step moves the state on.
        SetHandshakeState(HANDSHAKE_FAILED);
    }
    if (info.ErrorID != 0) {
        puts("Unsupported API");
        fflush(stdout);
        if (m_pSpi != nullptr) {
            m_pSpi->OnRspError(reinterpret_cast<CVemraFtdcRspInfoField*>(&info), requestId, true);
        }
        return;
    }
    // A front whose package version is below HANDSHAKE_MIN_FRONT_VERSION is refused.
    if (package->GetVersion() < HANDSHAKE_MIN_FRONT_VERSION) {
        CallSpiRspError(HANDSHAKE_ERROR_ID, "KRV:API Front shake hand err :version err", requestId);
        return;
    }
    CFTDRspApiHandshakeField handshake;
    if (package->GetSingleField(&CFTDRspApiHandshakeField::m_Describe, &handshake) <= 0) {
        puts("API Handshake failed");
        fflush(stdout);
        CallSpiRspError(HANDSHAKE_ERROR_ID, "KRV:API Front shake hand err: no field", requestId);
        return;
    }
    // The front's block is bounded by one RSA block and the key by its 32-byte buffer;
    // the plaintext is recovered into a scratch block first.
    unsigned char plain[HANDSHAKE_RSA_BLOCK_SIZE];
    int plainLength = 0;
    // The block length must be 1..HANDSHAKE_RSA_BLOCK_SIZE before decryption, and the plaintext
    // 1..HANDSHAKE_MAX_KEY_LENGTH after it. E.g. a length of 0 skips decryption and leaves decoded
    // false.
    bool decoded =
        handshake.FrontHandshakeDataLen >= 1 &&
        handshake.FrontHandshakeDataLen <= HANDSHAKE_RSA_BLOCK_SIZE &&
        ApidecryptFrontShakeHandData(reinterpret_cast<unsigned char*>(handshake.FrontHandshakeData),
                                     handshake.FrontHandshakeDataLen, plain, &plainLength,
                                     m_cryptoKeyVersion.c_str()) == 0 &&
        plainLength >= 1 && plainLength <= HANDSHAKE_MAX_KEY_LENGTH;
    {
        // The old key is cleared under the request mutex, so a failed decode leaves no earlier key
        // behind. EncryptPassword reads the key inside request scopes, under the same lock.
        CGuard<CMutex> guard(m_reqMutex);
        memset(m_handshakeKey, 0, sizeof(m_handshakeKey));
        m_handshakeKeyLen = 0;
        if (decoded) {
            memcpy(m_handshakeKey, plain, static_cast<size_t>(plainLength));
            m_handshakeKeyLen = plainLength;
        }
    }
    // The scratch copy is wiped on both paths.
    memset(plain, 0, sizeof(plain));
    if (!decoded) {
        CallSpiRspError(HANDSHAKE_ERROR_ID, "KRV:API Front shake hand err: decode err", requestId);
        puts("Decrypt handshake data failed");
        // A line of its own names the front whose key block this library cannot read.
        CSession* session = GetSession(m_handshakeSessionID);
        const char* front = session != nullptr && session->GetChannel() != nullptr
                                ? session->GetChannel()->GetRemoteLocation()
                                : nullptr;
        if (front != nullptr) {
            printf("Front %s: handshake key block not readable with this library's public key\n",
                   front);
        }
        fflush(stdout);
        return;
    }
    CFTDReqVerifyApiKeyField verify;
    memset(&verify, 0, sizeof(verify));
    int blockLength = 0;
    // The recovered key is encrypted back into the verification field; the field's length is
    // whatever the encryption reports.
    if (ApiEncryptFrontShakeHandData(m_handshakeKey, m_handshakeKeyLen,
                                     reinterpret_cast<unsigned char*>(verify.ApiHandshakeData),
                                     &blockLength, m_cryptoKeyVersion.c_str()) != 0) {
        CallSpiRspError(HANDSHAKE_ERROR_ID, "KRV:API Front shake hand err: encode err", requestId);
        puts("Encrypt handshake data failed");
        fflush(stdout);
        return;
    }
    verify.ApiHandshakeDataLen = blockLength;
    // A session that is already connected and verifies again stays CONNECTED.
    if (!connected) {
        SetHandshakeState(HANDSHAKE_VERIFY_SENT);
    }
    ReqVerifyApiKey(&verify);
}

void CVemraFtdcUserApiImplBase::ReqVerifyApiKey(CFTDReqVerifyApiKeyField* field)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    CRequestScope request(this, TID_ReqVerifyApiKey, 0);
    request.AppendField(&CFTDReqVerifyApiKeyField::m_Describe, field);
    SendHandshakeRequest();
}

void CVemraFtdcUserApiImplBase::OnRspVerifyApiKey(CFTDCPackage* package)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    CFTDRspInfoField info;
    if (package->GetSingleField(&CFTDRspInfoField::m_Describe, &info) <= 0) {
        return;
    }
    // Only an answer the state machine is waiting for moves the state. Any other answer is ignored
    // on success and only reported on failure.
    bool expected = m_handshakeState == HANDSHAKE_VERIFY_SENT;
    if (info.ErrorID == 0 && package->GetVersion() >= HANDSHAKE_MIN_FRONT_VERSION) {
        if (expected) {
            {
                // The gate opens just before OnFrontConnected, so that a request made in
                // the callback, or by a thread it wakes, is accepted.
                CGuard<CMutex> guard(m_reqMutex);
                m_handshakeState = HANDSHAKE_CONNECTED;
                // Counted from 1 on every session: requests refused before count nothing.
                m_sessionReqSeq = 0;
            }
            if (m_pSpi != nullptr) {
                m_pSpi->OnFrontConnected();
            }
        }
        return;
    }
    if (expected) {
        // The error is reported whether or not the answer was expected.
        SetHandshakeState(HANDSHAKE_FAILED);
    }
    CallSpiRspError(HANDSHAKE_ERROR_ID, "KRV:API Front shake hand err",
                    static_cast<int>(package->GetRequestId()));
}

// ---- authentication and login ----

int CVemraFtdcUserApiImplBase::ReqAuthenticate(CVemraFtdcReqAuthenticateField* req, int requestId)
{
    // The identifiers are copied into the internal field with AppType fixed to '4'. The auth code
    // is kept for the challenge answer, and the request goes on the dialog flow.
    CFTDAuthenticationInfoField field;
    memset(&field, 0, sizeof(field));
    ClearAndCopyText(field.BrokerID, req->BrokerID, 10);
    ClearAndCopyText(field.UserID, req->UserID, 15);
    ClearAndCopyText(field.UserProductInfo, req->UserProductInfo, 10);
    ClearAndCopyText(field.AppID, req->AppID, 32);
    field.AppType = '4';
    CRequestScope request(this, TID_ReqAuthenticate, requestId);
    // Stored inside the scope, under m_reqMutex, which OnRspAuthenticate takes to read it back.
    ClearAndCopyText(m_authCode, req->AuthCode, 16);
    request.AppendField(&CFTDAuthenticationInfoField::m_Describe, &field);
    int result = RequestToDialogFlow();
    // Only an accepted request (0) arms the single challenge answer.
    if (result == 0) {
        m_bAuthPending = true;
    }
    return result;
}

void CVemraFtdcUserApiImplBase::OnRspAuthenticate(CFTDCPackage* package, unsigned short)
{
    CFTDRspInfoField info;
    CVemraFtdcRspInfoField* pInfo = nullptr;
    if (package->GetSingleField(&CFTDRspInfoField::m_Describe, &info) > 0) {
        pInfo = reinterpret_cast<CVemraFtdcRspInfoField*>(&info);
    }
    int requestId = static_cast<int>(package->GetRequestId());
    CNamedFieldIterator it(package->Address(), package->Address() + package->Length(),
                           &CFTDAuthenticationInfoField::m_Describe);
    // An answer without the authentication field ends the pending state and reports a null record.
    if (it.IsEnd()) {
        {
            CGuard<CMutex> guard(m_reqMutex);
            m_bAuthPending = false;
        }
        if (m_pSpi != nullptr) {
            m_pSpi->OnRspAuthenticate(nullptr, pInfo, requestId, true);
        }
        return;
    }
    CFTDAuthenticationInfoField auth;
    it.Retrieve(&auth);
    it.Next();
    // A nonzero IsResult marks the final answer. Its identifiers go into the public record, and
    // is-last is true only when this is the chain's last package and no second field follows.
    if (auth.IsResult != 0) {
        {
            CGuard<CMutex> guard(m_reqMutex);
            m_bAuthPending = false;
        }
        CVemraFtdcRspAuthenticateField rsp;
        memset(&rsp, 0, sizeof(rsp));
        memcpy(rsp.BrokerID, auth.BrokerID, sizeof(rsp.BrokerID));
        memcpy(rsp.UserID, auth.UserID, sizeof(rsp.UserID));
        memcpy(rsp.UserProductInfo, auth.UserProductInfo, sizeof(rsp.UserProductInfo));
        memcpy(rsp.AppID, auth.AppID, sizeof(rsp.AppID));
        rsp.AppType = auth.AppType;
        if (m_pSpi != nullptr) {
            m_pSpi->OnRspAuthenticate(&rsp, pInfo, requestId,
                                      package->GetChain() == FTDC_CHAIN_LAST && it.IsEnd());
        }
        return;
    }
    // A challenge: answered once, and only for an outstanding ReqAuthenticate.
    char authCode[17];
    {
        CGuard<CMutex> guard(m_reqMutex);
        if (!m_bAuthPending) {
            return;
        }
        m_bAuthPending = false;
        // The code is copied under the lock and wiped once the cipher has been built from it.
        memcpy(authCode, m_authCode, sizeof(authCode));
    }
    // The challenge text, up to 128 bytes and zero-padded, is enciphered as 8 blocks of 16 bytes
    // into a 128-byte answer. E.g. a 20-byte challenge fills blocks 0 and 1, and blocks 2 to 7 are
    // enciphered from zeros.
    unsigned char challenge[128] = {};
    memcpy(challenge, auth.AuthInfo, strnlen(auth.AuthInfo, sizeof(challenge)));
    KAES cipher(16, authCode);
    memset(authCode, 0, sizeof(authCode));
    char response[129] = {};
    for (int block = 0; block < 8; block++) {
        unsigned char text[17];
        cipher.AESAuth(challenge + 16 * block, text);
        memcpy(response + 16 * block, text, 16);
    }
    // The answer replaces AuthInfo, is terminated at 128, and goes back on the dialog flow with
    // the original request id.
    memcpy(auth.AuthInfo, response, sizeof(auth.AuthInfo));
    auth.AuthInfo[128] = '\0';
    CRequestScope request(this, TID_ReqAuthenticate, requestId);
    request.AppendField(&CFTDAuthenticationInfoField::m_Describe, &auth);
    RequestToDialogFlow();
}

void CVemraFtdcUserApiImplBase::EncryptPassword(char* member)
{
    // Encodes the member in place with the handshake key through a 40-byte scratch block, then
    // wipes the scratch. The 40 bytes copied back fit the 41-byte password members that
    // RequestWithPasswords passes.
    unsigned char scratch[40] = {};
    EncodeDataUsingAesKey(reinterpret_cast<unsigned char*>(member), scratch, m_handshakeKey);
    memcpy(member, scratch, sizeof(scratch));
    memset(scratch, 0, sizeof(scratch));
}

int CVemraFtdcUserApiImplBase::ReqUserLogin(CVemraFtdcReqUserLoginField* req, int requestId)
{
    // Login goes out directly rather than through the dialog flow, and it needs a connected
    // session like any other request.
    CRequestScope request(this, TID_ReqUserLogin, requestId);
    AppendLogin(&request, req);
    return RequestDirectly();
}

void CVemraFtdcUserApiImplBase::AppendLogin(CRequestScope* request,
                                            const CVemraFtdcReqUserLoginField* req)
{
    // Keeps a copy of the caller's login and completes it: the trading day, the product info, an
    // empty client IP, a default MAC for a blank one, the encrypted password and the protocol
    // text. One dissemination field per subscriber then carries its resume sequence number.
    memcpy(&m_reqUserLogin, req, sizeof(m_reqUserLogin));
    memcpy(m_reqUserLogin.TradingDay, GetTradingDay(), 8);
    m_reqUserLogin.TradingDay[8] = '\0';
    ClearAndCopyText(m_reqUserLogin.InterfaceProductInfo, kLoginInterfaceProductInfo, 10);
    m_reqUserLogin.ClientIPAddress[0] = '\0';
    if (IsBlank(m_reqUserLogin.MacAddress, sizeof(m_reqUserLogin.MacAddress))) {
        ClearAndCopyText(m_reqUserLogin.MacAddress, kDefaultMacAddress, 20);
    }
    EncryptPassword(m_reqUserLogin.Password);
    char protocol[16];
    // E.g. package version 5 gives "FTDC 5", cut to 10 characters.
    snprintf(protocol, sizeof(protocol), "FTDC %d", m_reqPackage.GetVersion());
    ClearAndCopyText(m_reqUserLogin.ProtocolInfo, protocol, 10);
    request->AppendField(&CFTDReqUserLoginField::m_Describe, &m_reqUserLogin);
    for (auto& entry : m_subscribers) {
        CFTDDisseminationField dissemination;
        memset(&dissemination, 0, sizeof(dissemination));
        dissemination.SequenceSeries = entry.first;
        dissemination.SequenceNo = entry.second->GetResumeSequenceNo();
        request->AppendField(&CFTDDisseminationField::m_Describe, &dissemination);
    }
}

void CVemraFtdcUserApiImplBase::OnRspUserLogin(CFTDCPackage* package, unsigned short)
{
    CFTDQueryFreqField freq;
    // Query limits are taken from the answer only when it carries them.
    if (package->GetSingleField(&CFTDQueryFreqField::m_Describe, &freq) > 0) {
        CGuard<CMutex> guard(m_reqMutex);
        GetSubscriber(TSS_QUERY)->SetQueryFreq(freq.QueryFreq);
        m_ftdPkgFreq = freq.FTDPkgFreq;
    }
    {
        CGuard<CMutex> guard(m_reqMutex);
        // Decides, through RequestWithPasswords, whether later account and transfer requests
        // encrypt their passwords.
        m_loginVersion = package->GetVersion();
    }
    HandleAnswer<CFTDRspUserLoginField>(package, &CVemraFtdcUserSpi::OnRspUserLogin);
}

// ---- password-bearing requests ----

template <class TField>
int CVemraFtdcUserApiImplBase::RequestWithPasswords(unsigned int tid, int requestId,
                                                    const void* req, char (TField::*first)[41],
                                                    char (TField::*second)[41], bool encryptAlways)
{
    // The caller's record is copied into the internal field type of the same layout. Both password
    // members are encrypted when encryptAlways is set or the login version is at least
    // LOGIN_ENCRYPT_VERSION, and the copy is wiped after sending.
    TField field;
    CRequestScope request(this, tid, requestId);
    memcpy(&field, req, sizeof(field));
    if (encryptAlways || m_loginVersion >= LOGIN_ENCRYPT_VERSION) {
        EncryptPassword(field.*first);
        EncryptPassword(field.*second);
    }
    request.AppendField(&TField::m_Describe, &field);
    int result = RequestToDialogFlow();
    memset(&field, 0, sizeof(field));
    return result;
}

int CVemraFtdcUserApiImplBase::ReqUserPasswordUpdate(CVemraFtdcUserPasswordUpdateField* req,
                                                     int requestId)
{
    // Always encrypts both passwords.
    return RequestWithPasswords(TID_ReqUserPasswordUpdate, requestId, req,
                                &CFTDUserPasswordUpdateField::OldPassword,
                                &CFTDUserPasswordUpdateField::NewPassword, true);
}

int CVemraFtdcUserApiImplBase::ReqTradingAccountPasswordUpdate(
    CVemraFtdcTradingAccountPasswordUpdateField* req, int requestId)
{
    // Encrypts only after a login answer whose version is at least LOGIN_ENCRYPT_VERSION; before
    // any login, and after a disconnection, m_loginVersion is 0.
    return RequestWithPasswords(TID_ReqTradingAccountPasswordUpdate, requestId, req,
                                &CFTDTradingAccountPasswordUpdateField::OldPassword,
                                &CFTDTradingAccountPasswordUpdateField::NewPassword, false);
}

int CVemraFtdcUserApiImplBase::ReqFromBankToFutureByFuture(CVemraFtdcReqTransferField* req,
                                                           int requestId)
{
    return RequestWithPasswords(TID_ReqFromBankToFutureByFuture, requestId, req,
                                &CFTDReqTransferField::Password,
                                &CFTDReqTransferField::BankPassWord, false);
}

int CVemraFtdcUserApiImplBase::ReqFromFutureToBankByFuture(CVemraFtdcReqTransferField* req,
                                                           int requestId)
{
    return RequestWithPasswords(TID_ReqFromFutureToBankByFuture, requestId, req,
                                &CFTDReqTransferField::Password,
                                &CFTDReqTransferField::BankPassWord, false);
}

int CVemraFtdcUserApiImplBase::ReqQueryBankAccountMoneyByFuture(CVemraFtdcReqQueryAccountField* req,
                                                                int requestId)
{
    return RequestWithPasswords(TID_ReqQueryBankAccountMoneyByFuture, requestId, req,
                                &CFTDReqQueryAccountField::Password,
                                &CFTDReqQueryAccountField::BankPassWord, false);
}

void CVemraFtdcUserApiImplBase::OnRspUserPasswordUpdate(CFTDCPackage* package, unsigned short)
{
    HandleAnswer<CFTDUserPasswordUpdateField>(package, &CVemraFtdcUserSpi::OnRspUserPasswordUpdate);
}

void CVemraFtdcUserApiImplBase::HandleErrorPackage(CFTDCPackage* package)
{
    CFTDRspInfoField info;
    // Reports OnRspError with a null info when the package carries none.
    CVemraFtdcRspInfoField* pInfo = nullptr;
    if (package->GetSingleField(&CFTDRspInfoField::m_Describe, &info) > 0) {
        pInfo = reinterpret_cast<CVemraFtdcRspInfoField*>(&info);
    }
    if (m_pSpi != nullptr) {
        m_pSpi->OnRspError(pInfo, static_cast<int>(package->GetRequestId()), true);
    }
}
