/*
 * Session wiring: builds the heartbeat layer on the session's reactor and stacks it on the channel
 * layer. Its events and its send lock go through the session, which swallows the three heartbeat
 * events.
 */
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatSession.h"

#include "comm/ptopudpchannelprotocol/PTOPUdpChannelProtocol.h"
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatProtocol.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

CPTOPUdpHeartBeatSession::CPTOPUdpHeartBeatSession(CReactor* reactor, CChannel* channel)
    : CPTOPUdpSession(reactor, channel, PTOP_HEARTBEAT_RECEIVE_SIZE),
      m_pHeartBeatProtocol(new CPTOPUdpHeartBeatProtocol(reactor))
{
    // Active id 0 on the channel layer; upper layers attach to this one with id 1.
    m_pHeartBeatProtocol->AttachLower(m_pChannelProtocol, 0);
    m_pHeartBeatProtocol->SetEventTarget(this);
    m_pHeartBeatProtocol->SetSendLock(&m_SendLock);
}

CPTOPUdpHeartBeatSession::~CPTOPUdpHeartBeatSession()
{
    delete m_pHeartBeatProtocol;
}

int CPTOPUdpHeartBeatSession::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    switch (id) {
    case EV_PTOP_HEARTBEAT_TIMEOUT:
    case EV_PTOP_HEARTBEAT_FAILED:
    case EV_PTOP_BAD_PACKAGE:
        return 0;
    default:
        return CPTOPUdpSession::HandleEvent(id, param, data);
    }
}
