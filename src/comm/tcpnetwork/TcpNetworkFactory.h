// CTcpNetworkFactory: serves clients for schemes beginning with "tcp" ("tcp", "tcp6")
// and servers for exactly "tcp"; everything else goes down the chain. Its one static
// instance registers itself while the library loads; read-only afterwards.
#ifndef VEMRA_COMM_TCPNETWORK_TCPNETWORKFACTORY_H
#define VEMRA_COMM_TCPNETWORK_TCPNETWORKFACTORY_H

#include "comm/network/NetworkFactory.h"

extern const char* TCP_NETWORK_NAME;  // "tcp"

class CTcpNetworkFactory : public CNetworkFactory
{
public:
    CTcpNetworkFactory();
    ~CTcpNetworkFactory() override;

    CServerBase* CreateServer(CServiceName* name) override;
    CClientBase* CreateClient(CServiceName* name) override;
    using CNetworkFactory::CreateClient;

    static CTcpNetworkFactory m_instance;
};

#endif
