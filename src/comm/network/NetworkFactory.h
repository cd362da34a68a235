// CNetworkFactory: the chain of transport factories. Each transport factory has one
// static instance that registers itself at load; GetInstance() is the head, and a
// request walks the chain until a factory serves the service name's scheme. The base
// instance g_NetworkFactory ends the chain and serves nothing: it writes the
// "Unknown channel in CServiceName" line and answers null (the process goes on).
//
// The chain is built while the library loads and only read afterwards, so any thread
// may use it. The base instance is constant-initialised, so registration does not
// depend on the order of the static initialisers.
//
// Ownership: CreateClient/CreateServer give a new object to the caller.
// CreateChannel(name, socket) takes the socket: it belongs to the channel that
// results, or has been closed when none results.
#ifndef VEMRA_COMM_NETWORK_NETWORKFACTORY_H
#define VEMRA_COMM_NETWORK_NETWORKFACTORY_H

class CChannel;
class CClientBase;
class CServerBase;
class CServiceName;

class CNetworkFactory
{
public:
    constexpr CNetworkFactory() : m_pNext(nullptr) {}
    virtual ~CNetworkFactory();

    CNetworkFactory(const CNetworkFactory&) = delete;
    CNetworkFactory& operator=(const CNetworkFactory&) = delete;

    static CNetworkFactory* GetInstance();
    // Puts this factory at the head of the chain.
    void RegisterFactory();

    virtual CServerBase* CreateServer(CServiceName* name);
    virtual CChannel* CreateChannel(CServiceName* name);
    virtual CChannel* CreateChannel(CServiceName* name, int socket);
    virtual CChannel* CreateChannel(CServiceName* location, CServiceName* proxy);
    virtual CClientBase* CreateClient(CServiceName* name);
    virtual CClientBase* CreateClient(CServiceName* location, CServiceName* proxy);

    static CNetworkFactory* m_pInstance;

protected:
    CNetworkFactory* m_pNext;
};

extern CNetworkFactory g_NetworkFactory;

#endif
