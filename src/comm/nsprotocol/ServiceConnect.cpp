#include "comm/nsprotocol/ServiceConnect.h"

#include <unistd.h>
#include <cstdio>

#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/SocketUtil.h"

int StartServiceConnect(int socket, CServiceName* name)
{
    int result = 0;
    const bool proxied = name->IsProxy();
    const int port = proxied ? name->GetProxyPort() : name->GetPort();
    // A port outside 1-65535 would wrap into another one in the socket address.
    if (port < 1 || port > 65535) {
        printf("Invalid port: %s\n", name->GetDisplayLocation());
        fflush(stdout);
        close(socket);
        return -1;
    }
    if (name->IsIPv6()) {
        if (!StartConnectIPv6(socket, name->GetHost(), name->GetPort(), &result)) {
            close(socket);
            return -1;
        }
        return socket;
    }
    const char* host = proxied ? name->GetProxyHost() : name->GetHost();
    if (!StartConnectIPv4(socket, host, port, &result)) {
        printf("Can not find host by name: %s\n", name->GetDisplayLocation());
        fflush(stdout);
        close(socket);
        return -1;
    }
    return socket;
}
