/*
 * Builds the session's XMP layer above the channel protocol and ends the connection when that
 * layer reports failure. The session owns the layer, receives its events, and shares its send lock
 * so that control sends and Push serialise.
 */
#include "comm/xmpprotocol/XMPSession.h"

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

CXMPSession::CXMPSession(CReactor* reactor, CChannel* channel)
    : CSession(reactor, channel, XMP_SESSION_RECEIVE_SIZE),
      m_pXMPProtocol(new CXMPProtocol(reactor))
{
    m_pXMPProtocol->AttachLower(m_pChannelProtocol, 0);
    m_pXMPProtocol->SetEventTarget(this);
    m_pXMPProtocol->SetSendLock(&m_SendLock);
}

CXMPSession::~CXMPSession()
{
    delete m_pXMPProtocol;
}

int CXMPSession::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    switch (id) {
    case EV_XMP_READ_TIMEOUT:
    case EV_XMP_HEARTBEAT_FAILED:
    case EV_XMP_BAD_PACKAGE:
        // The event id becomes the disconnect reason. The warning event 0x2101 goes to CSession.
        Disconnect(id);
        return 0;
    default:
        return CSession::HandleEvent(id, param, data);
    }
}

void CXMPSession::SetHeartbeatTimeout(unsigned int timeout)
{
    m_pXMPProtocol->SetHeartbeatTimeout(timeout);
}

void CXMPSession::SetHeartbeatMode(bool mode)
{
    // Maps the flag to bit 0, the only bit SetWriteTimeout tests.
    m_pXMPProtocol->SetHeartbeatMode(mode ? 1u : 0u);
}
