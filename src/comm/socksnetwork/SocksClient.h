// CSocksClient: the client of the "socks4", "socks4a" and "socks5" schemes. The socket
// is connected to the proxy (by Connect(name) itself, or beforehand by the connect
// manager, which then calls Connect(name, socket)); the handshake for the name's proxy
// type asks the proxy to reach the target host and port, and the socket becomes a
// CTcpChannel. A failed handshake closes the socket and gives null with the failure
// text "Proxy connect failed, rtn=%d, errno=%d, msg=%s\n" (no credentials in it). The
// name is expected valid (CServiceName): its ports are from 1 to 65535.
// Runs on the connect thread and blocks it for the handshake's waits.
#ifndef VEMRA_COMM_SOCKSNETWORK_SOCKSCLIENT_H
#define VEMRA_COMM_SOCKSNETWORK_SOCKSCLIENT_H

#include "comm/tcpnetwork/TcpClient.h"

class CSocksClient : public CTcpClient
{
public:
    CSocksClient();
    ~CSocksClient() override;

    CChannel* Connect(CServiceName* name) override;
    CChannel* Connect(CServiceName* name, int socket) override;
    using CTcpClient::Connect;
    CChannel* CreateChannel(int socket) override;

private:
    char m_szFailure[640];
};

#endif
