/*
 * Serves a SOCKS client for each scheme whose first five characters are "socks" and refuses
 * servers for them, passing other schemes to the base factory. The static instance registers
 * itself while statics are initialized.
 */
#include "comm/socksnetwork/SocksNetworkFactory.h"

#include <cstring>

#include "comm/network/ErrorLine.h"
#include "comm/network/ServiceName.h"
#include "comm/socksnetwork/SocksClient.h"

const char* SOCKS_NETWORK_NAME = "socks";

CSocksNetworkFactory CSocksNetworkFactory::m_instance;

CSocksNetworkFactory::CSocksNetworkFactory()
{
    RegisterFactory();
}

CSocksNetworkFactory::~CSocksNetworkFactory()
{
}

CServerBase* CSocksNetworkFactory::CreateServer(CServiceName* name)
{
    if (strncmp(name->GetScheme(), SOCKS_NETWORK_NAME, 5) == 0) {
        REPORT_RUNTIME_ERROR("Can not create socks server!");
        return nullptr;
    }
    return CNetworkFactory::CreateServer(name);
}

CClientBase* CSocksNetworkFactory::CreateClient(CServiceName* name)
{
    // A prefix test, so "socks5" matches too.
    if (strncmp(name->GetScheme(), SOCKS_NETWORK_NAME, 5) == 0) {
        return new CSocksClient();
    }
    return CNetworkFactory::CreateClient(name);
}
