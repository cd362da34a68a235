#include "comm/nsprotocol/APISessionConnecter.h"

#include <string>

#include "comm/network/Channel.h"
#include "comm/network/ErrorLine.h"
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
    : m_ServiceName(location, false), m_pChannel(nullptr)
{
}

CAPISessionConnecter::~CAPISessionConnecter()
{
}

void CAPISessionConnecter::ReportRefusal(const char* role) const
{
    std::string message = std::string("Refused ") + role + " address \"" +
                          m_ServiceName.GetDisplayLocation() + "\" (" +
                          m_ServiceName.GetConnectFault() + ")";
    REPORT_RUNTIME_ERROR(message.c_str());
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
