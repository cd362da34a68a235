#include "userapi_qe/UdpMDUserApiImplBase.h"

#include <cstring>

#include "comm/network/Channel.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSession.h"
#include "foundation/event/SelectReactor.h"
#include "foundation/event/ThreadCheck.h"
#include "userapi_qe/UdpMDRecordMerge.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"
#include "userapi_qe/udpmdprotocol/UdpMDSession.h"

CUdpMDUserApiImplBase::CUdpMDUserApiImplBase(CSelectReactor* reactor)
    : CPTOPUdpSessionFactory(reactor, 1),
      m_bLoginAnswered(false),
      m_loginSessionID(0),
      m_pSession(nullptr),
      m_pReactor(reactor),
      m_pTcpUserApi(nullptr)
{
    m_loginPackage.ConstructAllocate(UDPMD_PACKAGE_SIZE, 0);
    SetTimer(TIMER_UDP_LOGIN, UDP_LOGIN_INTERVAL_MS);
}

CUdpMDUserApiImplBase::~CUdpMDUserApiImplBase()
{
    CPTOPUdpSessionFactory::Stop();
    KillTimer(TIMER_UDP_LOGIN);
}

void CUdpMDUserApiImplBase::Init()
{
    m_pReactor->Create();
    CPTOPUdpSessionFactory::Start();
}

int CUdpMDUserApiImplBase::Join()
{
    return m_pReactor->Join() ? 1 : 0;
}

bool CUdpMDUserApiImplBase::IsOwnThread() const
{
    return m_pReactor->IsCurrentThread();
}

bool CUdpMDUserApiImplBase::IsThreadStartedForTest() const
{
    return m_pReactor->IsStarted();
}

void CUdpMDUserApiImplBase::StopThread()
{
    // The connect thread hands its channels over with SendEvent, which runs the handler on
    // the calling thread once the reactor's loop has ended: it ends first, and the
    // sessions with it, on the reactor's thread while that still runs.
    CPTOPUdpSessionFactory::Stop();
    if (m_pReactor->IsStarted()) {
        m_pReactor->Stop(255);
        m_pReactor->Join();
    }
}

void CUdpMDUserApiImplBase::Release()
{
    CSelectReactor* reactor = m_pReactor;
    StopThread();
    delete this;
    delete reactor;
}

void CUdpMDUserApiImplBase::RegFtdcTcpUserApiImpl(CVemraFtdcUserApiImplBase* userApi)
{
    m_pTcpUserApi = userApi;
}

void CUdpMDUserApiImplBase::RegisterFront(char* address)
{
    if (address != nullptr) {
        RegisterConnecter(address);
    }
}

CPTOPUdpSession* CUdpMDUserApiImplBase::CreateSession(CChannel* channel, bool)
{
    CUdpMDSession* session = new CUdpMDSession(m_pReactor, channel);
    session->RegisterPackageHandler(this);
    session->EnableHeartbeat(false);
    return session;
}

void CUdpMDUserApiImplBase::OnSessionConnected(CPTOPUdpSession* session)
{
    CPTOPUdpSessionFactory::OnSessionConnected(session);
    CGuard<CMutex> guard(m_loginMutex);
    m_pSession = session;
}

void CUdpMDUserApiImplBase::OnSessionDisconnected(CPTOPUdpSession* session, int reason)
{
    CPTOPUdpSessionFactory::OnSessionDisconnected(session, reason);
    CGuard<CMutex> guard(m_loginMutex);
    m_bLoginAnswered = false;
    if (session == m_pSession) {
        m_pSession = nullptr;
    }
}

void CUdpMDUserApiImplBase::SendLogin(unsigned int sessionId)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    int length = m_loginPackage.makeUserLogin(sessionId);
    if (m_pSession != nullptr && length > 0) {
        m_pSession->GetChannel()->Write(length, m_loginPackage.Address());
    }
}

void CUdpMDUserApiImplBase::ReqUdpUserLogin(unsigned int sessionId)
{
    {
        CGuard<CMutex> guard(m_loginMutex);
        m_loginSessionID = sessionId;
    }
    // The session's channel is closed on the receiver's thread; a write from this thread
    // could meet a descriptor already closed and given to another socket. The login goes
    // out from the receiver's thread, in order with a forced disconnection posted later.
    PostEvent(EV_UDP_SEND_LOGIN, sessionId, nullptr);
}

void CUdpMDUserApiImplBase::OnTimer(int id)
{
    if (id != TIMER_UDP_LOGIN) {
        CPTOPUdpSessionFactory::OnTimer(id);
        return;
    }
    CGuard<CMutex> guard(m_loginMutex);
    if (!m_bLoginAnswered && m_pSession != nullptr && m_loginSessionID != 0) {
        SendLogin(m_loginSessionID);
    }
}

void CUdpMDUserApiImplBase::forceSessionDisconnected()
{
    // The session and the factory's table belong to the receiver's thread: the rest is
    // posted there. The id is dropped at once, so a timer pass in between sends no login.
    {
        CGuard<CMutex> guard(m_loginMutex);
        if (m_pSession == nullptr) {
            return;
        }
        m_loginSessionID = 0;
    }
    PostEvent(EV_UDP_FORCE_DISCONNECT, 0, nullptr);
}

void CUdpMDUserApiImplBase::ForceDisconnect()
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    CPTOPUdpSession* session;
    {
        CGuard<CMutex> guard(m_loginMutex);
        session = m_pSession;
    }
    if (session == nullptr) {
        return;
    }
    OnSessionDisconnected(session, REASON_UDP_FORCED);
    // Left out of the table, the session would keep its channel and reactor registration
    // until the receiver ends, one per lost front session: it is closed now instead (its
    // owner is told nothing more).
    session->SetCallback(nullptr);
    session->Disconnect(REASON_UDP_FORCED);
}

int CUdpMDUserApiImplBase::HandleEvent(int id, unsigned int param, void* data)
{
    if (id == EV_UDP_FORCE_DISCONNECT) {
        ForceDisconnect();
        return 0;
    }
    if (id == EV_UDP_SEND_LOGIN) {
        CGuard<CMutex> guard(m_loginMutex);
        SendLogin(param);
        return 0;
    }
    return CPTOPUdpSessionFactory::HandleEvent(id, param, data);
}

int CUdpMDUserApiImplBase::HandlePackage(CUdpMDPackage* package, CUdpMDSession*)
{
    if (m_pTcpUserApi == nullptr) {
        return 0;
    }
    switch (package->GetTID()) {
    case UDPMD_TID_DEPTH_MARKET_DATA:
        OnIntlRtnDepthMarketData(package, 0);
        break;
    case UDPMD_TID_LOGIN_ANSWER: {
        CGuard<CMutex> guard(m_loginMutex);
        m_bLoginAnswered = true;
        break;
    }
    case UDPMD_TID_FOR_QUOTE_RSP:
        OnIntlRtnForQuoteRsp(package);
        break;
    default:
        break;
    }
    return 0;
}

void CUdpMDUserApiImplBase::OnIntlRtnDepthMarketData(CUdpMDPackage* package, unsigned short)
{
    CFTDDepthMarketDataField record;
    memset(&record, 0, sizeof(record));
    unsigned int sequence = 0;
    package->getMarketData(sequence, &record);
    CGuard<CMutex> guard(m_pTcpUserApi->m_mdMutex);
    MergeUdpDepthRecord(&m_pTcpUserApi->m_depthMarketDataStorage, &record, false);
    if (m_pTcpUserApi->m_pSpi != nullptr) {
        m_pTcpUserApi->m_pSpi->OnRtnDepthMarketData(
            reinterpret_cast<CVemraFtdcDepthMarketDataField*>(&record));
    }
}

void CUdpMDUserApiImplBase::OnIntlRtnForQuoteRsp(CUdpMDPackage* package)
{
    CFTDForQuoteRspField record;
    memset(&record, 0, sizeof(record));
    package->getForQuoteRsp(&record);
    if (m_pTcpUserApi->m_pSpi != nullptr) {
        m_pTcpUserApi->m_pSpi->OnRtnForQuoteRsp(
            reinterpret_cast<CVemraFtdcForQuoteRspField*>(&record));
    }
}

unsigned int CUdpMDUserApiImplBase::GetLoginSessionIDForTest()
{
    CGuard<CMutex> guard(m_loginMutex);
    return m_loginSessionID;
}

unsigned int CUdpMDUserApiImplBase::GetSessionIDForTest()
{
    CGuard<CMutex> guard(m_loginMutex);
    return m_pSession != nullptr ? m_pSession->GetSessionID() : 0;
}
