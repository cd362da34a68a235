/*
 * Binds to loopback with port 0, taken from the zeroed address, so the system picks the port, then
 * reads the chosen port back with getsockname.
 */
#include "support/LoopbackTcp.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <cstring>

int BindLoopbackTcp(int fd, int backlog, struct sockaddr_in* bound)
{
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bind and listen results are not checked; a socket that failed to bind reports port 0.
    bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    if (backlog >= 0) {
        listen(fd, backlog);
    }
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    if (bound != nullptr) {
        *bound = address;
    }
    return ntohs(address.sin_port);
}
