/*
 * Adds a factory to the network factory chain that serves the "tcp" schemes. The static instance
 * registers itself when it is constructed.
 */
#include "comm/tcpnetwork/TcpNetworkFactory.h"

#include <cstring>

#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/TcpClient.h"
#include "comm/tcpnetwork/TcpServer.h"

const char* TCP_NETWORK_NAME = "tcp";

CTcpNetworkFactory CTcpNetworkFactory::m_instance;

CTcpNetworkFactory::CTcpNetworkFactory()
{
    RegisterFactory();
}

CTcpNetworkFactory::~CTcpNetworkFactory()
{
}

CServerBase* CTcpNetworkFactory::CreateServer(CServiceName* name)
{
    // Only the exact scheme gets a server. Anything else is passed to the base class in the chain.
    if (strcmp(name->GetScheme(), TCP_NETWORK_NAME) == 0) {
        return new CTcpServer(name);
    }
    return CNetworkFactory::CreateServer(name);
}

CClientBase* CTcpNetworkFactory::CreateClient(CServiceName* name)
{
    // This compares only 3 characters, so "tcp6" and any other scheme starting with "tcp" get a
    // CTcpClient.
    if (strncmp(name->GetScheme(), TCP_NETWORK_NAME, 3) == 0) {
        return new CTcpClient();
    }
    return CNetworkFactory::CreateClient(name);
}
