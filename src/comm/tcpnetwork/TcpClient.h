// CTcpClient: the client of the "tcp" and "tcp6" schemes, and the base of the SOCKS
// and TLS clients. Connect(name) opens a non-blocking socket and waits (poll) at most
// 5 seconds for the connection; Connect(name, socket) wraps a socket that is already
// connected. Runs on the thread that asks for a channel; holds no lock.
// On every failure path the socket is closed and GetLastFailure() tells why; a port 0
// (the port of a location that is not valid) opens no socket and writes the
// "Invalid port" error line instead, and a host the resolver cannot find writes
// "Host <host> (port <port>) not found: <resolver's reason>" on standard error, after
// perror's "Failed getaddrinfo" or "Could not connect" line for an IPv6 host (see
// PrintIPv6LookupFailure).
#ifndef VEMRA_COMM_TCPNETWORK_TCPCLIENT_H
#define VEMRA_COMM_TCPNETWORK_TCPCLIENT_H

#include "comm/network/ClientBase.h"

class CTcpClient : public CClientBase
{
public:
    CTcpClient();
    ~CTcpClient() override;

    CChannel* Connect(CServiceName* name) override;
    CChannel* Connect(CServiceName* name, int socket) override;
    using CClientBase::Connect;

    virtual CChannel* CreateChannel(int socket);

    // Deadline of the blocking connect, 5000 ms.
    static int GetConnectTimeoutMs();

private:
    // Test seam, reached through CTcpClientTestAccess (tests/support): tests shorten
    // the deadline.
    friend struct CTcpClientTestAccess;
    static void SetConnectTimeoutMs(int milliseconds);

protected:
    // Opens a non-blocking IPv4 stream socket to host:port and waits for the
    // connection. Returns the socket, or -1 with the failure text set (socket closed).
    // noDelay: TCP_NODELAY is set only by the plain TCP client.
    int OpenIPv4(const char* host, int port, bool noDelay);
};

#endif
