// CClientBase: turns a service name, or a socket already connected to it, into a
// channel. Abstract; one client per transport, made by that transport's network
// factory for one request and deleted by the caller afterwards. Runs on the thread
// that asks for a channel (a connect thread); holds no lock.
#ifndef VEMRA_COMM_NETWORK_CLIENTBASE_H
#define VEMRA_COMM_NETWORK_CLIENTBASE_H

class CChannel;
class CServiceName;

class CClientBase
{
public:
    CClientBase();
    virtual ~CClientBase();

    CClientBase(const CClientBase&) = delete;
    CClientBase& operator=(const CClientBase&) = delete;

    // Opens a socket and connects it; null on failure (see GetLastFailure).
    virtual CChannel* Connect(CServiceName* name) = 0;
    // Wraps a socket already connected to name (or to its proxy). Base: null.
    virtual CChannel* Connect(CServiceName* name, int socket);
    // Base: null; no transport serves it.
    virtual CChannel* Connect(CServiceName* location, CServiceName* proxy);

    // Null after a success; else a text owned by the client, valid while it lives.
    const char* GetLastFailure() const { return m_pLastFailure; }

protected:
    const char* m_pLastFailure;
};

#endif
