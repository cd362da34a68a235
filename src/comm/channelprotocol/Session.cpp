/*
 * Runs one connection as a reactor event handler: readiness for input and output goes to the
 * channel layer, and read or write failure events become Disconnect. Disconnect flushes on an
 * orderly end, closes the channel, tells the callback and posts a deletion event that HandleEvent
 * later serves with delete this.
 */
#include "comm/channelprotocol/Session.h"

#include <ctime>

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/network/Channel.h"
#include "comm/network/ChannelLogFile.h"
#include "foundation/base/FatalError.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

std::atomic<unsigned int> g_dwSessionIDBase{0};

CSession::CSession(CReactor* reactor, CChannel* channel, int receiveSize)
    : CEventHandler(reactor),
      m_pChannel(channel),
      m_pChannelProtocol(nullptr),
      m_pCallback(nullptr),
      m_bSuspendRead(false),
      m_bDisconnected(false)
{
    if (channel == nullptr) {
        RaiseDesignError("CXTPControl can't use NULL channel", 18, __FILE__);
    }
    // fetch_add returns the value before the increment, so the first session gets 1. For example,
    // a time of 100 s and a count of 5 give (100 << 16) + 5 = 6553605.
    const unsigned int count = g_dwSessionIDBase.fetch_add(1) + 1;
    m_nSessionID = (static_cast<unsigned int>(time(nullptr)) << 16) + count;
    m_pChannelProtocol = new CChannelProtocol(reactor, channel, receiveSize);
    m_pChannelProtocol->SetEventTarget(this);
    m_pChannelProtocol->SetSendLock(&m_SendLock);
    m_SendLock.SetReactor(reactor);
}

CSession::~CSession()
{
    delete m_pChannelProtocol;
    m_pChannel->Disconnect();
    delete m_pChannel;
}

int CSession::HandleInput()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    return m_pChannelProtocol->HandleInput();
}

int CSession::HandleOutput()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    return m_pChannelProtocol->HandleOutput();
}

int CSession::HandleEvent(int id, unsigned int /*param*/, void* /*data*/)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    switch (id) {
    case EV_CHANNEL_READ_ERROR:
    case EV_CHANNEL_WRITE_ERROR:
        Disconnect(id);
        break;
    case EV_SESSION_DELETE:
        // Nothing of the object may be touched after this; the break and return 0 use no member.
        delete this;
        break;
    default:
        break;
    }
    return 0;
}

void CSession::GetIds(int* readId, int* writeId)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pChannelProtocol->GetIds(readId, writeId);
    if (m_bSuspendRead) {
        *readId = 0;
    }
}

int CSession::Disconnect(int reason)
{
    // Only an orderly end (reason 0) may come from another thread, so only nonzero reasons get the
    // thread check.
    if (reason != 0) {
        VEMRA_ASSERT_IN_THREAD(m_reactor);
    }
    if (m_bDisconnected.load()) {
        return 0;
    }
    if (reason == 0) {
        // A failed flush returns before the flag is set, which leaves the session open for the
        // write error to end it.
        int result = m_pChannelProtocol->Flush();
        if (result < 0) {
            return result;
        }
    }
    // A second Disconnect (a late timer or failure event of the same pass) must not
    // tell the owner twice nor post a second deletion.
    if (m_bDisconnected.exchange(true)) {
        return 0;
    }
    m_pChannelProtocol->CloseChannel();
    OnChannelLost(reason);
    return PostEvent(EV_SESSION_DELETE, 0, nullptr) ? 1 : 0;
}

void CSession::OnChannelLost(int reason)
{
    if (m_pCallback != nullptr) {
        m_pCallback->OnSessionDisconnected(this, reason);
    }
}

bool CSession::OpenChannelLogFile(const char* prefix, const char* name)
{
    return openChannelLogFile(m_pChannel, prefix, name);
}

void CSession::CloseChannelLogFile()
{
    closeChannelLogFile(m_pChannel);
}

bool CSession::IsChannelWriteBusy()
{
    // Holds the send lock for the call, as senders on other threads do.
    CProtocol::CSendGuard guard(m_pChannelProtocol);
    return m_pChannelProtocol->IsWriteBusy();
}
