// CPTOPUdpNetworkFactory: serves clients and servers for exactly the scheme "udpp"
// (point-to-point datagrams); everything else goes down the chain. Its one static
// instance registers itself while the library loads; read-only afterwards. Code that
// needs the transport refers to m_instance so static-archive links keep it.
#ifndef VEMRA_COMM_PTOPUDPNETWORK_PTOPUDPNETWORKFACTORY_H
#define VEMRA_COMM_PTOPUDPNETWORK_PTOPUDPNETWORKFACTORY_H

#include "comm/network/NetworkFactory.h"

extern const char* PTOPUDP_NETWORK_NAME;  // "udpp"

class CPTOPUdpNetworkFactory : public CNetworkFactory
{
public:
    CPTOPUdpNetworkFactory();
    ~CPTOPUdpNetworkFactory() override;

    CServerBase* CreateServer(CServiceName* name) override;
    CClientBase* CreateClient(CServiceName* name) override;
    using CNetworkFactory::CreateClient;

    static CPTOPUdpNetworkFactory m_instance;
};

#endif
