/*
 * Provides the socket steps the transports share. These are opening and configuring a stream
 * socket, resolving IPv4 hosts, starting IPv6 or IPv4 connects, polling for writability and
 * reading the peer address. Lookup failures take one path: SetLookupFailure maps the resolver code
 * to an errno and hands back a reason pointer. PrintIPv6LookupFailure recognises the no-address
 * case by comparing against the kNoAddressFound pointer, so callers must pass the pointer they
 * were given unchanged. Every deadline here is based on SocketClockMs.
 */
#include "comm/tcpnetwork/SocketUtil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Compared by address in PrintIPv6LookupFailure, so its identity matters as well as its text.
const char kNoAddressFound[] = "no address found";

// The system error nearest a resolver's failure code (0: an answer without an address).
static int LookupErrno(int code)
{
    switch (code) {
    case 0:
    case EAI_NONAME:
    case EAI_FAIL:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return ENXIO;
    case EAI_AGAIN:
        return EAGAIN;
    case EAI_MEMORY:
        return ENOMEM;
    case EAI_SYSTEM:
        // For EAI_SYSTEM the resolver has left the real cause in errno, so it is passed through.
        return errno;
    default:
        return EINVAL;
    }
}

// Gives a lookup's failure: its reason, and errno set for a perror line after it.
static void SetLookupFailure(int code, const char** lookupFailure)
{
    // errno is set before the reason is stored so that a perror call right after the failure
    // reports this cause.
    errno = LookupErrno(code);
    if (lookupFailure != nullptr) {
        *lookupFailure = code != 0 ? gai_strerror(code) : kNoAddressFound;
    }
}

bool SetSocketNonBlocking(int socket)
{
    int on = 1;
    for (;;) {
        if (ioctl(socket, FIONBIO, &on) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Closes a socket that is given up, keeping errno of the call that failed.
static void CloseKeepingErrno(int socket)
{
    int saved = errno;
    // close may itself change errno, and callers read the errno of the step that failed.
    close(socket);
    errno = saved;
}

int OpenStreamSocket(int family, bool noDelay, bool optionsRequired, EStreamSocketFailure* failure)
{
    *failure = STREAM_SOCKET_OK;
    int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0) {
        // Printed before any other call can overwrite errno from socket().
        perror("Create Socket Failed\n");
        *failure = STREAM_SOCKET_CREATE_FAILED;
        return -1;
    }
    int on = 1;
    if (noDelay && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        perror("setsockopt of TCP_NODELAY error");
        if (optionsRequired) {
            CloseKeepingErrno(fd);
            *failure = STREAM_SOCKET_OPTION_FAILED;
            return -1;
        }
    }
    // Because of the && order, a failed SO_REUSEADDR is printed only when options are required;
    // otherwise it is ignored silently.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 && optionsRequired) {
        perror("setsockopt of SO_REUSEADDR error");
        CloseKeepingErrno(fd);
        *failure = STREAM_SOCKET_OPTION_FAILED;
        return -1;
    }
    // Non-blocking mode is set last and is always required, because the connect that follows must
    // not block.
    if (!SetSocketNonBlocking(fd)) {
        CloseKeepingErrno(fd);
        *failure = STREAM_SOCKET_NONBLOCK_FAILED;
        return -1;
    }
    return fd;
}

bool StartConnectIPv6(int socket, const char* host, int port, int* connectResult,
                      const char** lookupFailure)
{
    char portText[16];
    // A 16-byte buffer holds any int in decimal; for example, port 8080 becomes "8080".
    snprintf(portText, sizeof(portText), "%d", port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* results = nullptr;
    int code = getaddrinfo(host, portText, &hints, &results);
    if (code != 0 || results == nullptr) {
        SetLookupFailure(code, lookupFailure);
        return false;
    }
    *connectResult = connect(socket, results->ai_addr, results->ai_addrlen);
    freeaddrinfo(results);
    return true;
}

void PrintIPv6LookupFailure(const char* lookupFailure)
{
    perror(lookupFailure == kNoAddressFound ? "Could not connect" : "Failed getaddrinfo");
}

bool StartConnectIPv4(int socket, const char* host, int port, int* connectResult,
                      const char** lookupFailure)
{
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // This passes false so the first resolved address is used. The port was already converted to
    // network order above.
    if (!ResolveHostIPv4(host, false, &address.sin_addr, lookupFailure)) {
        return false;
    }
    *connectResult = connect(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    return true;
}

bool ResolveHostIPv4(const char* host, bool takeLast, struct in_addr* address,
                     const char** lookupFailure)
{
    if (host == nullptr) {
        // A null host resolves to loopback.
        host = "127.0.0.1";
    }
    if (!isalpha(static_cast<unsigned char>(host[0]))) {
        address->s_addr = inet_addr(host);
        return true;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* results = nullptr;
    int code = getaddrinfo(host, nullptr, &hints, &results);
    if (code != 0 || results == nullptr) {
        SetLookupFailure(code, lookupFailure);
        return false;
    }
    bool found = false;
    // With takeLast each IPv4 entry overwrites the last, so the final match wins. Otherwise the
    // loop stops at the first one.
    for (struct addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
            continue;
        }
        *address = reinterpret_cast<struct sockaddr_in*>(entry->ai_addr)->sin_addr;
        found = true;
        if (!takeLast) {
            break;
        }
    }
    freeaddrinfo(results);
    if (!found) {
        // Passing code 0 reports kNoAddressFound with ENXIO, for an answer that held no IPv4
        // address.
        SetLookupFailure(0, lookupFailure);
    }
    return found;
}

int64_t SocketClockMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 12 s and 345678901 ns give 12345 ms; sub-millisecond nanoseconds are dropped.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int WaitSocketWritable(int socket, int timeoutMs)
{
    // The deadline is fixed once, so a poll interrupted after 1200 ms of a 5000 ms wait resumes
    // with 3800 ms.
    int64_t deadline = SocketClockMs() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        // -1 tells poll to wait with no limit, which is used when timeoutMs is negative.
        int wait = -1;
        if (timeoutMs >= 0) {
            int64_t left = deadline - SocketClockMs();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        struct pollfd entry;
        entry.fd = socket;
        entry.events = POLLOUT;
        entry.revents = 0;
        int result = poll(&entry, 1, wait);
        if (result > 0) {
            return entry.revents;
        }
        if (result == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool GetPeerAddressText(int socket, char* buffer, int size)
{
    // The buffer is emptied first so every false return leaves "". size must be at least 1.
    buffer[0] = '\0';
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    if (getpeername(socket, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0) {
        return false;
    }
    const void* address = nullptr;
    if (peer.ss_family == AF_INET6) {
        address = &reinterpret_cast<struct sockaddr_in6*>(&peer)->sin6_addr;
    } else if (peer.ss_family == AF_INET) {
        address = &reinterpret_cast<struct sockaddr_in*>(&peer)->sin_addr;
    } else {
        return false;
    }
    // The address is converted without the port. A buffer shorter than the text makes inet_ntop
    // fail.
    if (inet_ntop(peer.ss_family, address, buffer, static_cast<socklen_t>(size)) == nullptr) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}
