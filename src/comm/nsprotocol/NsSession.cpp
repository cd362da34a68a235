/*
 * Builds the name-server layer over the session's channel layer and routes that layer's packages
 * to the registered callback. Send goes down under the session's send lock, and Disconnect tells
 * the callback before the base session ends the connection.
 */
#include "comm/nsprotocol/NsSession.h"

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/nsprotocol/NsPackage.h"
#include "comm/nsprotocol/NsProtocol.h"
#include "comm/nsprotocol/NsSessionCallback.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

CNsSession::CNsSession(CReactor* reactor, CChannel* channel)
    : CSession(reactor, channel, 4096), m_pNsProtocol(nullptr), m_pNsCallback(nullptr)
{
    m_pNsProtocol = new CNsProtocol(reactor);
    // Sharing the session's lock means the guard in Send holds the same lock as the session's
    // other senders.
    m_pNsProtocol->SetSendLock(&m_SendLock);
    m_pNsProtocol->AttachLower(m_pChannelProtocol, 0);
    m_pNsProtocol->SetEventTarget(this);
    m_pNsProtocol->SetDefaultHandler(this);
}

CNsSession::~CNsSession()
{
    delete m_pNsProtocol;
}

int CNsSession::Send(CNsPackage* package)
{
    CProtocol::CSendGuard guard(m_pNsProtocol);
    return m_pNsProtocol->Send(package, nullptr);
}

int CNsSession::HandlePackage(CPackage* package, CProtocol* lower)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    if (lower == m_pNsProtocol && m_pNsCallback != nullptr) {
        // The cast holds because this layer's receive window is a CNsPackage.
        return m_pNsCallback->HandlePackage(static_cast<CNsPackage*>(package), this);
    }
    return 0;
}

int CNsSession::Disconnect(int reason)
{
    // Only a nonzero reason is asserted to be on the reactor thread; the factory disconnects with
    // 0 from its destructor and from its reply timer.
    if (reason != 0) {
        VEMRA_ASSERT_IN_THREAD(m_reactor);
    }
    if (m_pNsCallback != nullptr) {
        m_pNsCallback->OnNsSessionDisconnected(reason);
    }
    return CSession::Disconnect(reason);
}
