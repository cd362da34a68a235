// CTcpServer: a listening IPv4 TCP socket on every local address and the service
// name's port (its host is not used). Owns the listening socket. Failures to open,
// bind or listen are fatal. Used by the thread of the reactor it is listened on.
#ifndef VEMRA_COMM_TCPNETWORK_TCPSERVER_H
#define VEMRA_COMM_TCPNETWORK_TCPSERVER_H

#include "comm/network/ServerBase.h"

class CTcpServer : public CServerBase
{
public:
    explicit CTcpServer(CServiceName* name);
    ~CTcpServer() override;

    // One pending connection as a new CTcpChannel, null when none; wait is not used.
    CChannel* Accept(int wait) override;
    int GetId() override;
    virtual CChannel* CreateChannel(int socket);

private:
    int m_nSocket;
};

#endif
