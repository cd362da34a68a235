/*
 * Links transport factories into a chain headed by m_pInstance. A Create call on a factory that
 * does not serve the name is passed to the next factory, and the base instance at the tail reports
 * an unknown channel and returns null. The CreateChannel forms build a client for one request,
 * connect it and delete it, so only the channel reaches the caller.
 */
#include "comm/network/NetworkFactory.h"

#include <unistd.h>

#include "comm/network/Channel.h"
#include "comm/network/ClientBase.h"
#include "comm/network/ErrorLine.h"
#include "comm/network/ServerBase.h"

CNetworkFactory g_NetworkFactory;
CNetworkFactory* CNetworkFactory::m_pInstance = nullptr;

CNetworkFactory::~CNetworkFactory()
{
}

CNetworkFactory* CNetworkFactory::GetInstance()
{
    // The head defaults to the base instance on first use, so the first registration links to it.
    if (m_pInstance == nullptr) {
        m_pInstance = &g_NetworkFactory;
    }
    return m_pInstance;
}

void CNetworkFactory::RegisterFactory()
{
    // The old head must be read before this factory replaces it: registering A, then B, gives the
    // chain B, A, base.
    m_pNext = GetInstance();
    m_pInstance = this;
}

CServerBase* CNetworkFactory::CreateServer(CServiceName* name)
{
    if (m_pNext != nullptr) {
        return m_pNext->CreateServer(name);
    }
    REPORT_RUNTIME_ERROR("Unknown channel in CServiceName");
    return nullptr;
}

CClientBase* CNetworkFactory::CreateClient(CServiceName* name)
{
    if (m_pNext != nullptr) {
        return m_pNext->CreateClient(name);
    }
    REPORT_RUNTIME_ERROR("Unknown channel in CServiceName");
    return nullptr;
}

CClientBase* CNetworkFactory::CreateClient(CServiceName* location, CServiceName* proxy)
{
    if (m_pNext != nullptr) {
        return m_pNext->CreateClient(location, proxy);
    }
    REPORT_RUNTIME_ERROR("Unknown channel in CServiceName");
    return nullptr;
}

CChannel* CNetworkFactory::CreateChannel(CServiceName* name)
{
    CClientBase* client = CreateClient(name);
    if (client == nullptr) {
        return nullptr;
    }
    CChannel* channel = client->Connect(name);
    delete client;
    return channel;
}

CChannel* CNetworkFactory::CreateChannel(CServiceName* name, int socket)
{
    CClientBase* client = CreateClient(name);
    if (client == nullptr) {
        // The socket is closed here because no client exists to take it.
        close(socket);
        return nullptr;
    }
    CChannel* channel = client->Connect(name, socket);
    delete client;
    return channel;
}

CChannel* CNetworkFactory::CreateChannel(CServiceName* location, CServiceName* proxy)
{
    CClientBase* client = CreateClient(location, proxy);
    if (client == nullptr) {
        return nullptr;
    }
    CChannel* channel = client->Connect(location, proxy);
    // When the proxy form gives no channel, the same client tries the single-name Connect on
    // location.
    if (channel == nullptr) {
        channel = client->Connect(location);
    }
    delete client;
    return channel;
}
