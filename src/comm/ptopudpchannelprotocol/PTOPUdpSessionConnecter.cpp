/*
 * Drives one connecter's retry timer on the connect thread. CheckChannel arms it and may try at
 * once; each attempt hands a new channel to the factory synchronously, so the factory's answer
 * decides whether the timer stops.
 */
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionConnecter.h"

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionFactory.h"

CPTOPUdpSessionConnecter::CPTOPUdpSessionConnecter(CReactor* reactor,
                                                   CPTOPUdpSessionFactory* factory,
                                                   const char* location)
    : CEventHandler(reactor), m_pFactory(factory), m_ServiceName(location), m_pChannel(nullptr)
{
}

CPTOPUdpSessionConnecter::~CPTOPUdpSessionConnecter()
{
}

void CPTOPUdpSessionConnecter::CheckChannel(CChannel* lost)
{
    // Armed first, so a failed immediate try below leaves the retry running.
    SetTimer(0, PTOP_CONNECT_INTERVAL_MS);
    if (m_pChannel == nullptr) {
        OnTimer(0);
    } else if (lost == m_pChannel) {
        // The channel is not deleted here; the pointer only marks that a try is due at the next
        // firing.
        m_pChannel = nullptr;
    }
}

void CPTOPUdpSessionConnecter::OnTimer(int /*id*/)
{
    // When the factory is full or connecting is disabled, nothing is tried and the timer is
    // killed; the next CheckChannel re-arms it.
    if (m_pFactory->GetSessionCount() < m_pFactory->GetMaxSessions() &&
        m_pFactory->IsConnecterEnabled()) {
        CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&m_ServiceName);
        if (channel == nullptr) {
            // Returns before KillTimer, so the timer retries in 1000 ms.
            return;
        }
        channel->SetRemoteLocation(m_ServiceName.GetDisplayLocation());
        m_pChannel = channel;
        if (m_pFactory->SendEvent(EV_PTOP_CHANNEL_READY, 0, channel) < 0) {
            // Refused (and closed) by the factory: the timer tries again.
            m_pChannel = nullptr;
            return;
        }
    }
    KillTimer(0);
}
