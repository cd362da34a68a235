/*
 * Holds one connect location and the channel currently made from it. Connect creates a channel
 * through the network factory and logs the attempt; CheckChannel clears the stored channel when
 * that channel goes.
 */
#include "comm/nsprotocol/SessionConnecter.h"

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "foundation/utility/MonitorIndex.h"

CSessionConnecter::CSessionConnecter(const char* location, unsigned int mark)
    : m_ServiceName(location), m_pChannel(nullptr), m_nMark(mark)
{
}

CSessionConnecter::~CSessionConnecter()
{
}

CChannel* CSessionConnecter::Connect()
{
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&m_ServiceName);
    if (channel != nullptr) {
        // The remote name shown for the channel leaves out credentials.
        channel->SetRemoteLocation(m_ServiceName.GetDisplayLocation());
        stdEventMonitor.report(5, "Connect", "Connect to %s:%d", m_ServiceName.GetHost(),
                               m_ServiceName.GetPort());
    } else {
        stdEventMonitor.report(5, "Connect", "Connect to %s:%d Error", m_ServiceName.GetHost(),
                               m_ServiceName.GetPort());
    }
    return channel;
}

void CSessionConnecter::CheckChannel(CChannel* channel)
{
    // A channel belonging to another connecter leaves this one's untouched.
    if (m_pChannel == channel) {
        m_pChannel = nullptr;
    }
}
