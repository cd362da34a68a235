/*
 * Listens on an IPv4 TCP port and turns each pending connection into a CTcpChannel. The
 * constructor creates, binds, sets non-blocking mode and listens, in that order, and any failure
 * is fatal. Accept makes no system call other than accept and setsockopt.
 */
#include "comm/tcpnetwork/TcpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/SocketUtil.h"
#include "comm/tcpnetwork/TcpChannel.h"
#include "foundation/base/FatalError.h"

CTcpServer::CTcpServer(CServiceName* name) : CServerBase(name), m_nSocket(-1)
{
    m_nSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (m_nSocket < 0) {
        RAISE_RUNTIME_ERROR("Can not create socket for tcp CServer");
    }
    int on = 1;
    // The result is not checked, so a failure here only leaves address reuse off.
    setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(name->GetPort()));
    if (bind(m_nSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        RAISE_RUNTIME_ERROR("Can not bind port for tcp CServer");
    }
    if (!SetSocketNonBlocking(m_nSocket)) {
        RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
    }
    // The backlog is 5 pending connections.
    if (listen(m_nSocket, 5) != 0) {
        RAISE_RUNTIME_ERROR("Server can not listen");
    }
}

CTcpServer::~CTcpServer()
{
    close(m_nSocket);
}

CChannel* CTcpServer::Accept(int wait)
{
    (void)wait;
    // The listening socket is non-blocking, so accept returns -1 at once when nothing is pending,
    // and that becomes null.
    int fd = accept(m_nSocket, nullptr, nullptr);
    if (fd < 0) {
        return nullptr;
    }
    int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        // A failed TCP_NODELAY is only printed; the connection is still returned, and CTcpChannel
        // sets it non-blocking.
        perror("setsockopt of TCP_NODELAY error");
    }
    return CreateChannel(fd);
}

int CTcpServer::GetId()
{
    return m_nSocket;
}

CChannel* CTcpServer::CreateChannel(int socket)
{
    return new CTcpChannel(socket);
}
