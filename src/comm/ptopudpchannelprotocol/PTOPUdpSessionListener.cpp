#include "comm/ptopudpchannelprotocol/PTOPUdpSessionListener.h"

#include "comm/network/Channel.h"
#include "comm/network/ServerBase.h"
#include "comm/network/ServiceName.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionFactory.h"

CPTOPUdpSessionListener::CPTOPUdpSessionListener(CReactor* reactor, CPTOPUdpSessionFactory* factory,
                                                 CServerBase* server, CServiceName* name)
    : CListenCtrl(reactor, server), m_pFactory(factory), m_pServiceName(name)
{
}

CPTOPUdpSessionListener::~CPTOPUdpSessionListener()
{
    // The server goes before the name it was made on.
    delete m_pServer;
    m_pServer = nullptr;
    delete m_pServiceName;
}

int CPTOPUdpSessionListener::OnConnected(CChannel* channel)
{
    if (m_pFactory->GetSessionCount() < m_pFactory->GetMaxSessions() &&
        m_pFactory->IsListenerEnabled()) {
        // A refused channel has been closed and deleted by the factory.
        return m_pFactory->SendEvent(EV_PTOP_CHANNEL_READY, 1, channel) < 0 ? -1 : 0;
    }
    char scratch[64];
    channel->Read(sizeof(scratch), scratch);
    channel->Disconnect();
    delete channel;
    return -1;
}
