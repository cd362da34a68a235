/*
 * Implements a datagram session's life on its reactor thread. Input goes to the channel layer,
 * whose read errors come back as events that end in Disconnect. Deletion is deferred by an
 * input-depth counter while any layer is still on the call stack. Disconnect and the delete event
 * both end in the destructor, which removes the channel layer before closing and deleting the
 * channel it points to.
 */
#include "comm/ptopudpchannelprotocol/PTOPUdpSession.h"

#include <ctime>

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/channelprotocol/Session.h"
#include "comm/network/Channel.h"
#include "comm/network/ChannelLogFile.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpChannelProtocol.h"
#include "foundation/base/FatalError.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

std::atomic<unsigned int> g_dwPTOPUdpSessionIDBase{0};

CPTOPUdpSession::CPTOPUdpSession(CReactor* reactor, CChannel* channel, int receiveSize)
    : CEventHandler(reactor),
      m_nSessionID(0),
      m_pChannel(channel),
      m_pChannelProtocol(nullptr),
      m_pCallback(nullptr),
      m_bSuspendRead(false),
      m_bDisconnected(false),
      m_nInputDepth(0),
      m_bDeletePending(false)
{
    if (channel == nullptr) {
        RaiseDesignError("CXTPControl can't use NULL channel", 12, __FILE__);
    }
    // fetch_add returns the old value, so the first session gets count 1; the atomic keeps counts
    // distinct when sessions are made on several threads at once.
    unsigned int count = g_dwPTOPUdpSessionIDBase.fetch_add(1) + 1;
    m_nSessionID = (static_cast<unsigned int>(time(nullptr)) << 16) + count;
    m_pChannelProtocol = new CPTOPUdpChannelProtocol(reactor, channel, receiveSize);
    // The layer reports read failures to this session, and sends through it are serialised by the
    // session's lock.
    m_pChannelProtocol->SetEventTarget(this);
    m_pChannelProtocol->SetSendLock(&m_SendLock);
}

CPTOPUdpSession::~CPTOPUdpSession()
{
    // The channel layer holds a pointer to the channel, so it is deleted before the channel.
    delete m_pChannelProtocol;
    m_pChannel->Disconnect();
    delete m_pChannel;
}

int CPTOPUdpSession::HandleInput()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // A Disconnect or delete event raised during the read only marks the session; the check below
    // deletes it once the outermost call has returned.
    m_nInputDepth++;
    int result = m_pChannelProtocol->HandleInput();
    m_nInputDepth--;
    if (m_bDeletePending && m_nInputDepth == 0) {
        // result is a local, so returning it after the delete touches no member.
        delete this;
    }
    return result;
}

int CPTOPUdpSession::HandleOutput()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    return m_pChannelProtocol->HandleOutput();
}

int CPTOPUdpSession::HandleEvent(int id, unsigned int /*param*/, void* /*data*/)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    switch (id) {
    case EV_CHANNEL_READ_ERROR:
    case EV_CHANNEL_WRITE_ERROR:
        Disconnect(id);
        break;
    case EV_SESSION_DELETE:
        // Deleting while inside HandleInput would free layers still on the call stack, so only the
        // mark is set.
        if (m_nInputDepth > 0) {
            m_bDeletePending = true;
        } else {
            delete this;
        }
        break;
    default:
        break;
    }
    return 0;
}

void CPTOPUdpSession::GetIds(int* readId, int* writeId)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pChannelProtocol->GetIds(readId, writeId);
    if (m_bSuspendRead) {
        *readId = 0;
    }
}

void CPTOPUdpSession::Disconnect(int reason)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // The owner hears of the loss once, even when several errors arrive before a deferred
    // deletion.
    if (m_bDisconnected) {
        return;
    }
    m_bDisconnected = true;
    // The channel is closed before the owner is told; the destructor closes it again before
    // deleting it.
    m_pChannel->Disconnect();
    OnChannelLost(reason);
    if (m_nInputDepth > 0) {
        // Layers of this session are still on the call stack: HandleInput deletes the
        // session when they have returned.
        m_bDeletePending = true;
        return;
    }
    delete this;
}

void CPTOPUdpSession::OnChannelLost(int reason)
{
    if (m_pCallback != nullptr) {
        m_pCallback->OnSessionDisconnected(this, reason);
    }
}

bool CPTOPUdpSession::OpenChannelLogFile(const char* prefix, const char* name)
{
    return openChannelLogFile(m_pChannel, prefix, name);
}

void CPTOPUdpSession::CloseChannelLogFile()
{
    closeChannelLogFile(m_pChannel);
}
