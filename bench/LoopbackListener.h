// A listening TCP socket on 127.0.0.1 with a free port, and an accept bounded in time: the
// front side of the benchmarks that stand in for a front on loopback. Descriptors returned
// are the caller's to close.
#ifndef VEMRA_BENCH_LOOPBACKLISTENER_H
#define VEMRA_BENCH_LOOPBACKLISTENER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

// Listens on a free loopback port (*port); returns the descriptor, or -1.
inline int ListenLoopback(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// The connection accepted within timeoutMs, or -1.
inline int AcceptWithin(int listenFd, int timeoutMs)
{
    pollfd p = {listenFd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 ? accept(listenFd, nullptr, nullptr) : -1;
}

#endif
