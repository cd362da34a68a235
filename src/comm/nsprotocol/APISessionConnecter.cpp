#include "comm/nsprotocol/APISessionConnecter.h"

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/ptopudpnetwork/PTOPUdpNetworkFactory.h"
#include "comm/socksnetwork/SocksNetworkFactory.h"
#include "comm/tcpnetwork/TcpNetworkFactory.h"

// The transports a front can be reached by. Referring to their factories here keeps
// them (and their registration in the chain) in every program that connects fronts,
// even when the libraries are linked from static archives.
CNetworkFactory* g_pAPISessionTransports[] = {&CTcpNetworkFactory::m_instance,
                                              &CSocksNetworkFactory::m_instance,
                                              &CPTOPUdpNetworkFactory::m_instance};

CAPISessionConnecter::CAPISessionConnecter(const char* location)
    : m_ServiceName(location), m_pChannel(nullptr)
{
}

CAPISessionConnecter::~CAPISessionConnecter()
{
}

CChannel* CAPISessionConnecter::ConnectChannel(int socket)
{
    if (m_pChannel != nullptr) {
        return m_pChannel;
    }
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&m_ServiceName, socket);
    if (channel != nullptr) {
        channel->SetRemoteLocation(m_ServiceName.GetDisplayLocation());
        m_pChannel = channel;
    }
    return channel;
}

void CAPISessionConnecter::ResetChannel(CChannel* channel)
{
    if (m_pChannel == channel) {
        m_pChannel = nullptr;
    }
}
