/*
 * Starts a non-blocking connect to a service's own address or to its proxy. When the name is
 * invalid or the host lookup fails, it closes the socket and reports a reason.
 */
#include "comm/nsprotocol/ServiceConnect.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/SocketUtil.h"

int StartServiceConnect(int socket, CServiceName* name, std::string* failure)
{
    const bool proxied = name->IsProxy();
    const char* host = proxied ? name->GetProxyHost() : name->GetHost();
    const int port = proxied ? name->GetProxyPort() : name->GetPort();
    if (!name->IsValid()) {
        // An IPv6 name, or one with a nonzero port, gets no perror line here; the reason still
        // comes from the name.
        if (!name->IsIPv6() && port == 0) {
            errno = EINVAL;
            perror("Invalid port");
        }
        *failure = name->GetReason();
        close(socket);
        return -1;
    }
    int result = 0;
    // Stays the reason when the lookup does not set one of its own.
    const char* lookupFailure = kNoAddressFound;
    bool started = name->IsIPv6() ? StartConnectIPv6(socket, host, port, &result, &lookupFailure)
                                  : StartConnectIPv4(socket, host, port, &result, &lookupFailure);
    if (!started) {
        if (name->IsIPv6()) {
            PrintIPv6LookupFailure(lookupFailure);
        } else {  // only a host name is looked up
            perror("Can not find host by name");
        }
        *failure = std::string("host ") + host + " not found: " + lookupFailure;
        close(socket);
        return -1;
    }
    return socket;
}
