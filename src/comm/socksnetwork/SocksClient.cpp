/*
 * Proxy client: connects a TCP socket to the proxy, or to the target when no proxy type is set. It
 * then runs the SOCKS handshake named by the proxy type and wraps the socket in a TCP channel.
 */
#include "comm/socksnetwork/SocksClient.h"

#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "comm/network/ServiceName.h"
#include "comm/socksnetwork/SocksHandshake.h"
#include "comm/tcpnetwork/TcpChannel.h"

CSocksClient::CSocksClient()
{
    m_szFailure[0] = '\0';
}

CSocksClient::~CSocksClient()
{
}

CChannel* CSocksClient::CreateChannel(int socket)
{
    return new CTcpChannel(socket);
}

CChannel* CSocksClient::Connect(CServiceName* name, int socket)
{
    m_pLastFailure = nullptr;
    const char* type = name->GetProxyType();
    // An empty proxy type means no handshake; the socket becomes a channel as it is.
    if (type[0] != '\0') {
        int result;
        if (strcmp(type, "socks4") == 0) {
            result =
                socks4_connect(socket, name->GetUser(), name->GetHost(), name->GetPort(), false);
        } else if (strcmp(type, "socks4a") == 0) {
            result =
                socks4_connect(socket, name->GetUser(), name->GetHost(), name->GetPort(), true);
        } else {
            // Any type other than the two SOCKS4 names runs SOCKS5, with the proxy resolving the
            // host.
            result = socks5_connect(socket, name->GetUser(), name->GetPassword(), name->GetHost(),
                                    name->GetPort(), false);
        }
        if (result != 0) {
            snprintf(m_szFailure, sizeof(m_szFailure),
                     "Proxy connect failed, rtn=%d, errno=%d, msg=%s\n", result,
                     GetProxyErrorCode(), GetProxyInfo());
            m_pLastFailure = m_szFailure;
            // The socket is closed here on failure, so the caller must not reuse it.
            close(socket);
            return nullptr;
        }
    }
    return CreateChannel(socket);
}

CChannel* CSocksClient::Connect(CServiceName* name)
{
    m_pLastFailure = nullptr;
    bool proxied = name->GetProxyType()[0] != '\0';
    int fd = OpenIPv4(proxied ? name->GetProxyHost() : name->GetHost(),
                      proxied ? name->GetProxyPort() : name->GetPort(), false);
    if (fd < 0) {
        return nullptr;
    }
    return Connect(name, fd);
}
