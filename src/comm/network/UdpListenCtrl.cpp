/*
 * Datagram listen control whose single channel is accepted once, at construction. Every input
 * event hands that same channel to OnChannelInput.
 */
#include "comm/network/UdpListenCtrl.h"

#include "comm/network/Channel.h"
#include "comm/network/ServerBase.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

CUdpListenCtrl::CUdpListenCtrl(CReactor* reactor, CServerBase* server)
    : CEventHandler(reactor), m_pChannel(nullptr), m_pServer(server)
{
    // A null result is kept: HandleInput then returns -1 and GetIds reports read id 0.
    m_pChannel = m_pServer->Accept(0);
}

CUdpListenCtrl::~CUdpListenCtrl()
{
    delete m_pChannel;
    delete m_pServer;
}

int CUdpListenCtrl::HandleInput()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    if (m_pChannel == nullptr) {
        return -1;
    }
    return OnChannelInput(m_pChannel);
}

void CUdpListenCtrl::GetIds(int* readId, int* writeId)
{
    *readId = m_pChannel != nullptr ? m_pChannel->GetSelectId() : 0;
    *writeId = 0;
}
