// CServerBase: accepts channels on a local port. Abstract; made by a transport's
// network factory. The service name is the caller's and must outlive the server.
// Used by the thread of the reactor it is listened on.
#ifndef VEMRA_COMM_NETWORK_SERVERBASE_H
#define VEMRA_COMM_NETWORK_SERVERBASE_H

class CChannel;
class CServiceName;

class CServerBase
{
public:
    explicit CServerBase(CServiceName* location);
    virtual ~CServerBase();

    CServerBase(const CServerBase&) = delete;
    CServerBase& operator=(const CServerBase&) = delete;

    // One waiting connection as a new channel (owned by the caller); null when none.
    virtual CChannel* Accept(int wait) = 0;
    // The listening descriptor.
    virtual int GetId() = 0;

    CServiceName* GetServiceName() const { return m_pLocation; }

protected:
    CServiceName* m_pLocation;
};

#endif
