// CPTOPUdpClient: makes a client datagram channel to the address of a "udpp" service
// name. Made by the datagram network factory for one request, deleted by the caller;
// runs on the asking thread (a connect thread), holds no lock. The socket it makes
// belongs to the channel that results, or has been closed when none does.
#ifndef VEMRA_COMM_PTOPUDPNETWORK_PTOPUDPCLIENT_H
#define VEMRA_COMM_PTOPUDPNETWORK_PTOPUDPCLIENT_H

#include <netinet/in.h>

#include "comm/network/ClientBase.h"

class CPTOPUdpClient : public CClientBase
{
public:
    CPTOPUdpClient();
    ~CPTOPUdpClient() override;

    // An unbound, unconnected, non-blocking IPv4 datagram socket with 1 MiB buffers
    // and a channel to the name's host and port. Port 0 writes the "Invalid port" line
    // and gives null; a host that cannot be resolved gives null. The system gives the
    // socket its local port at the first send; the port is the socket's alone (no
    // SO_REUSEADDR): no other socket holds it, and none can bind it, with or without
    // SO_REUSEADDR or SO_REUSEPORT, while the socket is open.
    CChannel* Connect(CServiceName* name) override;
    using CClientBase::Connect;

    virtual CChannel* CreateChannel(const sockaddr_in& peer);

private:
    int m_nSocket;
};

#endif
