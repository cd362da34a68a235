/*
 * Puts a market-data layer on top of the inherited heartbeat layer and passes its records to the
 * registered callback. The constructor makes this session the layer's event target and default
 * handler, so records come back through HandlePackage and layer events through HandleEvent. The
 * destructor deletes the layer.
 */
#include "userapi_qe/udpmdprotocol/UdpMDSession.h"

#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatProtocol.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"
#include "userapi_qe/udpmdprotocol/UdpMDPackage.h"
#include "userapi_qe/udpmdprotocol/UdpMDProtocol.h"
#include "userapi_qe/udpmdprotocol/UdpMDSessionCallback.h"

CUdpMDSession::CUdpMDSession(CReactor* reactor, CChannel* channel)
    : CPTOPUdpHeartBeatSession(reactor, channel),
      m_pUdpMDProtocol(nullptr),
      m_pPackageHandler(nullptr)
{
    m_pUdpMDProtocol = new CUdpMDProtocol(reactor);
    // Stacks the layer on the heartbeat layer under id 1.
    m_pUdpMDProtocol->AttachLower(m_pHeartBeatProtocol, 1);
    // Shares the session's send lock, which SendRequestPackage's guard takes.
    m_pUdpMDProtocol->SetSendLock(GetSendLock());
    m_pUdpMDProtocol->SetEventTarget(this);
    m_pUdpMDProtocol->SetDefaultHandler(this);
}

CUdpMDSession::~CUdpMDSession()
{
    delete m_pUdpMDProtocol;
    m_pUdpMDProtocol = nullptr;
}

int CUdpMDSession::HandlePackage(CPackage* package, CProtocol* lower)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // Packages from any other layer, or with no callback registered, are dropped, still returning
    // 0.
    if (lower == m_pUdpMDProtocol && m_pPackageHandler != nullptr) {
        m_pPackageHandler->HandlePackage(static_cast<CUdpMDPackage*>(package), this);
    }
    return 0;
}

int CUdpMDSession::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    switch (id) {
    // These four return 0 here and never reach CPTOPUdpSession::HandleEvent.
    case EV_PTOP_HEARTBEAT_TIMEOUT:
    case EV_PTOP_HEARTBEAT_FAILED:
    case EV_PTOP_BAD_PACKAGE:
    case EV_UDPMD_BAD_PACKAGE:
        return 0;
    default:
        return CPTOPUdpSession::HandleEvent(id, param, data);
    }
}

int CUdpMDSession::SendRequestPackage(CUdpMDPackage* package)
{
    CProtocol::CSendGuard guard(m_pUdpMDProtocol);
    return m_pUdpMDProtocol->Send(package, nullptr);
}

void CUdpMDSession::EnableHeartbeat(bool enable)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pHeartBeatProtocol->EnableHeartbeat(enable);
}
