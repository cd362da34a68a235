// CSocksNetworkFactory: serves clients for schemes beginning with "socks" and refuses
// servers for them ("Can not create socks server!" line, null; the process goes on);
// everything else goes down the chain. Its one static instance registers itself
// while the library loads; read-only afterwards.
#ifndef VEMRA_COMM_SOCKSNETWORK_SOCKSNETWORKFACTORY_H
#define VEMRA_COMM_SOCKSNETWORK_SOCKSNETWORKFACTORY_H

#include "comm/network/NetworkFactory.h"

extern const char* SOCKS_NETWORK_NAME;  // "socks"

class CSocksNetworkFactory : public CNetworkFactory
{
public:
    CSocksNetworkFactory();
    ~CSocksNetworkFactory() override;

    CServerBase* CreateServer(CServiceName* name) override;
    CClientBase* CreateClient(CServiceName* name) override;
    using CNetworkFactory::CreateClient;

    static CSocksNetworkFactory m_instance;
};

#endif
