#include "comm/nsprotocol/ServiceConnect.h"

#include <unistd.h>
#include <cstdio>

#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/SocketUtil.h"

int StartServiceConnect(int socket, CServiceName* name)
{
    int result = 0;
    if (name->IsIPv6()) {
        if (!StartConnectIPv6(socket, name->GetHost(), name->GetPort(), &result)) {
            close(socket);
            return -1;
        }
        return socket;
    }
    const bool proxied = name->IsProxy();
    const char* host = proxied ? name->GetProxyHost() : name->GetHost();
    const int port = proxied ? name->GetProxyPort() : name->GetPort();
    if (port == 0) {
        perror("Invalid port");
        close(socket);
        return -1;
    }
    if (!StartConnectIPv4(socket, host, port, &result)) {
        perror("Can not find host by name");
        close(socket);
        return -1;
    }
    return socket;
}
