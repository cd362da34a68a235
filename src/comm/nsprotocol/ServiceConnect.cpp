#include "comm/nsprotocol/ServiceConnect.h"

#include <unistd.h>

#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/SocketUtil.h"

int StartServiceConnect(int socket, CServiceName* name, std::string* failure)
{
    if (!name->IsValid()) {
        *failure = name->GetReason();
        close(socket);
        return -1;
    }
    int result = 0;
    const char* lookupFailure = kNoAddressFound;
    const bool proxied = name->IsProxy();
    const char* host = proxied ? name->GetProxyHost() : name->GetHost();
    bool started =
        name->IsIPv6()
            ? StartConnectIPv6(socket, host, name->GetPort(), &result, &lookupFailure)
            : StartConnectIPv4(socket, host, proxied ? name->GetProxyPort() : name->GetPort(),
                               &result, &lookupFailure);
    if (!started) {
        *failure = std::string("host ") + host + " not found: " + lookupFailure;
        close(socket);
        return -1;
    }
    return socket;
}
