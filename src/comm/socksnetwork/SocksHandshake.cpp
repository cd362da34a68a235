/*
 * SOCKS4, SOCKS4a and SOCKS5 client handshakes over a connected non-blocking TCP socket. Every
 * wait goes through socket_ready (poll) with the shared g_waitMs limit. Sends go through SendAll,
 * and reads go through blockread_all, which loops until the exact byte count arrives. The outcome
 * text and errno live in thread-local socksinfo and syscode, read back on the same thread. Return
 * codes are 0 success, 1 local resolution failed, 2 I/O or protocol failure, and for SOCKS5 also 3
 * host too long, 4 timeout and 5 exceptional condition.
 */
#include "comm/socksnetwork/SocksHandshake.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "comm/tcpnetwork/SocketUtil.h"

namespace {

// The outcome of the calling thread's last handshake: every session factory has a
// connect thread of its own, and two may run handshakes at the same time.
thread_local char socksinfo[500];
// Holds the errno of the last failing system call on this thread; success does not reset it.
thread_local int syscode = 0;
// One wait limit in milliseconds for every thread; CSocksWait::SetMs changes it for waits made
// afterwards.
std::atomic<int> g_waitMs{30000};

void SetInfo(const char* text)
{
    snprintf(socksinfo, sizeof(socksinfo), "%s", text);
}

// Waits for writing (exactly "writable, no exception") and sends all length bytes.
bool SendAll(int socket, const void* data, size_t length)
{
    // Only a result of exactly 2 passes: an exceptional condition (bit 4) fails the send even when
    // the socket is writable.
    if (socket_ready(-1, socket, g_waitMs.load()) != 2) {
        syscode = errno;
        return false;
    }
    for (;;) {
        ssize_t sent = send(socket, data, length, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (socket_ready(-1, socket, g_waitMs.load()) <= 0) {
                syscode = errno;
                return false;
            }
            continue;
        }
        // A short send is a failure and is not retried, so the message must leave in one piece.
        if (sent < 0 || static_cast<size_t>(sent) != length) {
            syscode = errno;
            return false;
        }
        return true;
    }
}

bool ReadExactly(int socket, unsigned char* buffer, int size)
{
    int received = 0;
    // Succeeds only when blockread_all reports 0 and every requested byte arrived.
    return blockread_all(socket, reinterpret_cast<char*>(buffer), size, &received, 0) == 0 &&
           received == size;
}

void PutPort(unsigned char* out, int port)
{
    // Network byte order: port 1080 gives 0x04 0x38.
    out[0] = static_cast<unsigned char>((port >> 8) & 0xFF);
    out[1] = static_cast<unsigned char>(port & 0xFF);
}

}  // namespace

void CSocksWait::SetMs(int milliseconds)
{
    g_waitMs.store(milliseconds);
}

int GetSocksWaitMs()
{
    return g_waitMs.load();
}

struct timeval get_tvnow()
{
    struct timeval now;
    now.tv_sec = static_cast<time_t>(SocketClockMs() / 1000);
    now.tv_usec = 0;
    return now;
}

long get_tvdiff(struct timeval newer, struct timeval older)
{
    return static_cast<long>(newer.tv_sec - older.tv_sec) * 1000 +
           static_cast<long>(newer.tv_usec - older.tv_usec) / 1000;
}

const char* GetProxyInfo()
{
    return socksinfo;
}

int GetProxyErrorCode()
{
    return syscode;
}

unsigned long socks_strlcat(char* destination, const char* source, unsigned long size)
{
    // strnlen keeps the scan within size bytes when the destination has no terminator there.
    size_t used = strnlen(destination, size);
    size_t sourceLength = strlen(source);
    // With no terminator within size, nothing is written and the return exceeds size, which shows
    // truncation.
    if (used >= size) {
        return size + sourceLength;
    }
    size_t copy = sourceLength;
    // Leaves one byte for the terminator: size 254, used 0 and a 300-byte source copy 253 bytes
    // and return 300.
    if (copy > size - used - 1) {
        copy = size - used - 1;
    }
    memcpy(destination + used, source, copy);
    destination[used + copy] = '\0';
    return used + sourceLength;
}

int socket_ready(int readSocket, int writeSocket, int timeoutMs)
{
    if (readSocket < 0 && writeSocket < 0) {
        return -1;
    }
    struct pollfd entries[2];
    int count = 0;
    if (readSocket >= 0) {
        entries[count].fd = readSocket;
        entries[count].events = POLLIN | POLLPRI;
        ++count;
    }
    if (writeSocket >= 0) {
        if (writeSocket == readSocket) {
            entries[0].events |= POLLOUT;
        } else {
            entries[count].fd = writeSocket;
            entries[count].events = POLLOUT | POLLPRI;
            ++count;
        }
    }
    int64_t start = SocketClockMs();
    // A positive limit is used as given, 0 polls once without waiting, and a negative limit waits
    // with no end.
    int wait = timeoutMs > 0 ? timeoutMs : (timeoutMs == 0 ? 0 : -1);
    for (;;) {
        for (int i = 0; i < count; ++i) {
            entries[i].revents = 0;
        }
        int result = poll(entries, static_cast<nfds_t>(count), wait);
        if (result < 0) {
            syscode = errno;
            if (errno != EAGAIN && errno != EINTR) {
                return -1;
            }
            // After an interruption the wait shrinks by the time already spent. A 30000 ms limit
            // with 12000 ms gone polls again for 18000 ms, and the call gives -1 once nothing is
            // left.
            if (timeoutMs > 0) {
                int64_t left = timeoutMs - (SocketClockMs() - start);
                if (left <= 0) {
                    return -1;
                }
                wait = static_cast<int>(left);
            }
            continue;
        }
        if (result == 0) {
            return 0;
        }
        // The same readiness classes as a select() would report.
        int ready = 0;
        // Bits: 1 readable (or hung up, or in error), 2 writable (or in error), 4 exceptional; one
        // socket both readable and writable gives 3.
        for (int i = 0; i < count; ++i) {
            short events = entries[i].revents;
            // A closed or invalid descriptor is a failure with syscode EBADF, whatever the other
            // bits say.
            if (events & POLLNVAL) {
                syscode = EBADF;
                return -1;
            }
            if (entries[i].fd == readSocket && (events & (POLLIN | POLLHUP | POLLERR))) {
                ready |= 1;
            }
            if (entries[i].fd == writeSocket && (events & (POLLOUT | POLLERR))) {
                ready |= 2;
            }
            if (events & POLLPRI) {
                ready |= 4;
            }
        }
        return ready;
    }
}

int blockread_all(int socket, char* buffer, int size, int* received, long timeout)
{
    (void)timeout;
    *received = 0;
    // The timeout argument is ignored. Each wait uses g_waitMs, so the limit starts again with
    // every chunk that arrives.
    int have = 0;
    while (have < size) {
        // A timeout (0) and a failed wait both end the read with -1.
        if (socket_ready(socket, -1, g_waitMs.load()) <= 0) {
            return -1;
        }
        ssize_t got = recv(socket, buffer + have, static_cast<size_t>(size - have), 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;  // back to the wait rather than spinning
        }
        if (got <= 0) {
            syscode = errno;
            return -1;
        }
        have += static_cast<int>(got);
    }
    *received = size;
    return 0;
}

int socks4_connect(int socket, const char* user, const char* host, int port, bool socks4a)
{
    // version, command, port, address, user id (at most 253) and NUL, 4a host name.
    unsigned char request[262];
    request[0] = 4;
    request[1] = 1;
    PutPort(request + 2, port);
    if (host == nullptr) {
        host = "";
    }
    if (socks4a) {
        request[4] = 0;
        request[5] = 0;
        request[6] = 0;
        request[7] = 1;
    } else {
        struct in_addr address;
        // Plain SOCKS4 resolves the host here; a failure returns 1 before anything is sent.
        if (!ResolveHostIPv4(host, true, &address)) {
            syscode = errno;
            return 1;
        }
        memcpy(request + 4, &address.s_addr, 4);
    }
    char userId[254];
    userId[0] = '\0';
    // A user id longer than 253 bytes is cut so that it and its NUL fit in the request.
    socks_strlcat(userId, user != nullptr ? user : "", sizeof(userId));
    size_t userLength = strlen(userId);
    memcpy(request + 8, userId, userLength + 1);
    size_t length = 8 + userLength + 1;
    bool hostApart = false;
    size_t hostLength = strlen(host) + 1;
    if (socks4a) {
        // The host goes in the same send when it fits; otherwise it follows in a second send, as a
        // 300-byte host name does with any user id.
        if (length + hostLength <= sizeof(request)) {
            memcpy(request + length, host, hostLength);
            length += hostLength;
        } else {
            hostApart = true;
        }
    }
    if (!SendAll(socket, request, length)) {
        return 2;
    }
    if (hostApart && !SendAll(socket, host, hostLength)) {
        return 2;
    }
    unsigned char reply[8];
    // The 8-byte reply must start with version byte 0; a short read or any other version is a
    // failure (2).
    if (!ReadExactly(socket, reply, sizeof(reply)) || reply[0] != 0) {
        return 2;
    }
    int code = reply[1];
    // 90 means granted. 91 to 93 and any other code pick one of the texts below, which report the
    // reply's address and port bytes.
    if (code == 90) {
        SetInfo(socks4a ? "SOCKS4a request granted.\n" : "SOCKS4 request granted.\n");
        return 0;
    }
    const char* format;
    switch (code) {
    case 91:
        format =
            "Can't complete SOCKS4 connection to %d.%d.%d.%d:%d. (%d), request rejected or "
            "failed.";
        break;
    case 92:
        format =
            "Can't complete SOCKS4 connection to %d.%d.%d.%d:%d. (%d), request rejected "
            "because SOCKS server cannot connect to identd on the client.";
        break;
    case 93:
        format =
            "Can't complete SOCKS4 connection to %d.%d.%d.%d:%d. (%d), request rejected "
            "because the client program and identd report different user-ids.";
        break;
    default:
        format = "Can't complete SOCKS4 connection to %d.%d.%d.%d:%d. (%d), Unknown.";
        break;
    }
    snprintf(socksinfo, sizeof(socksinfo), format, reply[4], reply[5], reply[6], reply[7],
             (reply[2] << 8) | reply[3], code);
    return 2;
}

namespace {

// SOCKS5 steps. Each returns 0 to go on, or the code socks5_connect returns, with
// socksinfo/syscode set as the header describes.

// Offers "no authentication" and, with a user name, "user name/password"; waits for
// the server's choice and reads it.
int Socks5ChooseMethod(int socket, bool offerPassword, unsigned char* method)
{
    // Version 5, one method, method 0 (no authentication); with a user name the count becomes 2
    // and method 2 (user name/password) is added.
    unsigned char methods[4] = {5, 1, 0, 2};
    size_t methodsLength = 3;
    if (offerPassword) {
        methods[1] = 2;
        methodsLength = 4;
    }
    if (!SendAll(socket, methods, methodsLength)) {
        return 2;
    }
    int ready = socket_ready(socket, -1, g_waitMs.load());
    if (ready == 0) {
        SetInfo("SOCKS5 read timeout");
        return 4;
    }
    if (ready < 0) {
        SetInfo("SOCKS5 nothing to read");
        return 2;
    }
    // Bit 4 is checked before reading, so pending out-of-band data fails this step even when the
    // reply is readable.
    if (ready & 4) {
        SetInfo("SOCKS5 read error occured");
        return 5;
    }
    unsigned char answer[2];
    if (!ReadExactly(socket, answer, 2)) {
        SetInfo("Unable to receive initial SOCKS5 response.");
        return 2;
    }
    if (answer[0] != 5) {
        SetInfo("Received invalid version in initial SOCKS5 response.");
        return 2;
    }
    *method = answer[1];
    return 0;
}

// The user name/password sub-negotiation; both are sent empty unless both are given
// (each at most 255 bytes, checked by the caller).
int Socks5Authenticate(int socket, const char* user, size_t userLength, const char* password,
                       size_t passwordLength)
{
    unsigned char request[3 + 255 + 255];
    size_t length = 0;
    // Sub-negotiation version 1, then the length-prefixed user name and password, at most 3 + 255
    // + 255 bytes.
    request[length++] = 1;
    request[length++] = static_cast<unsigned char>(userLength);
    memcpy(request + length, user, userLength);
    length += userLength;
    request[length++] = static_cast<unsigned char>(passwordLength);
    memcpy(request + length, password, passwordLength);
    length += passwordLength;
    if (!SendAll(socket, request, length)) {
        return 2;
    }
    unsigned char status[2];
    if (!ReadExactly(socket, status, 2)) {
        SetInfo("Unable to receive SOCKS5 sub-negotiation response.");
        return 2;
    }
    if (status[1] != 0) {
        snprintf(socksinfo, sizeof(socksinfo), "User was rejected by the SOCKS5 server (%d %d).",
                 status[0], status[1]);
        return 2;
    }
    return 0;
}

// Acts on the method the server chose.
int Socks5AfterMethod(int socket, unsigned char method, const char* user, size_t userLength,
                      const char* password, size_t passwordLength, bool credentials)
{
    switch (method) {
    case 0:
        return 0;
    case 1:
        SetInfo("SOCKS5 GSSAPI per-message authentication is not supported.");
        return 2;
    case 255:
        // The hint about a missing user name is added only when no user name was given.
        if (userLength > 0) {
            SetInfo("No authentication method was acceptable.");
        } else {
            SetInfo(
                "No authentication method was acceptable. (It is quite likely that the "
                "SOCKS5 server wanted a username/password, since none was supplied to the "
                "server on this connection.)");
        }
        return 2;
    case 2:
        // Without both a user name and a password, an empty pair is sent. A user name alone offers
        // method 2, but both lengths go out as 0.
        return Socks5Authenticate(socket, user, credentials ? userLength : 0, password,
                                  credentials ? passwordLength : 0);
    default:
        SetInfo("Undocumented SOCKS5 mode attempted to be used by server.");
        return 2;
    }
}

// CONNECT to the host by name (at most 255 bytes, checked by the caller) or, resolved
// here, by IPv4 address.
int Socks5SendConnect(int socket, const char* host, size_t hostLength, int port,
                      bool resolveLocally)
{
    unsigned char request[4 + 1 + 255 + 2];
    size_t length = 0;
    request[length++] = 5;
    request[length++] = 1;
    request[length++] = 0;
    if (!resolveLocally) {
        request[length++] = 3;
        request[length++] = static_cast<unsigned char>(hostLength);
        memcpy(request + length, host, hostLength);
        length += hostLength;
    } else {
        struct in_addr address;
        if (!ResolveHostIPv4(host, true, &address)) {
            syscode = errno;
            return 1;
        }
        request[length++] = 1;
        memcpy(request + length, &address.s_addr, 4);
        length += 4;
    }
    PutPort(request + length, port);
    length += 2;
    if (!SendAll(socket, request, length)) {
        return 2;
    }
    return 0;
}

// The reply is read exactly by its address type (RFC 1928: IPv4 10 bytes, a name of L
// bytes 7 + L, IPv6 22), never 10 bytes first: a reply with a name of 0 to 2 bytes is
// shorter than that, and the bytes after the reply are the front's own stream. A type of
// no known length is refused, since where its reply ends cannot be told.
int Socks5ReadConnectReply(int socket)
{
    unsigned char reply[4 + 1 + 255 + 2];
    memset(reply, 0, sizeof(reply));
    if (!ReadExactly(socket, reply, 4)) {
        SetInfo("Failed to receive SOCKS5 connect request ack.");
        return 2;
    }
    if (reply[0] != 5) {
        SetInfo("SOCKS5 reply has wrong version, version should be 5.");
        return 2;
    }
    int rest = 0;
    // Bytes left after the 4-byte head: IPv4 is 4 + 2 = 6 and IPv6 is 16 + 2 = 18. A name of 11
    // bytes reads its length byte and then 13 more, 18 in all.
    switch (reply[3]) {
    case 1:
        rest = 6;
        break;
    case 4:
        rest = 18;
        break;
    case 3:
        if (!ReadExactly(socket, reply + 4, 1)) {
            SetInfo("Failed to receive SOCKS5 connect request ack.");
            return 2;
        }
        rest = reply[4] + 2;
        if (!ReadExactly(socket, reply + 5, rest)) {
            SetInfo("Failed to receive SOCKS5 connect request ack.");
            return 2;
        }
        rest = 0;
        break;
    default:
        SetInfo("Failed to receive SOCKS5 connect request ack.");
        return 2;
    }
    if (rest > 0 && !ReadExactly(socket, reply + 4, rest)) {
        SetInfo("Failed to receive SOCKS5 connect request ack.");
        return 2;
    }
    // The status byte is checked only after the whole reply is read, so a refused reply leaves no
    // bytes behind. Bytes 4 to 9 are printed as an IPv4 address and port whatever the address
    // type.
    if (reply[1] != 0) {
        snprintf(socksinfo, sizeof(socksinfo),
                 "Can't complete SOCKS5 connection to %d.%d.%d.%d:%d. (%d)", reply[4], reply[5],
                 reply[6], reply[7], (reply[8] << 8) | reply[9], reply[1]);
        return 2;
    }
    return 0;
}

}  // namespace

int socks5_connect(int socket, const char* user, const char* password, const char* host, int port,
                   bool resolveLocally)
{
    if (host == nullptr) {
        host = "";
    }
    if (user == nullptr) {
        user = "";
    }
    if (password == nullptr) {
        password = "";
    }
    size_t hostLength = strlen(host);
    // A name of 256 bytes or more cannot fit in the one length byte, so 3 is returned before
    // anything is sent; a locally resolved host has no such limit.
    if (!resolveLocally && hostLength >= 256) {
        return 3;
    }
    size_t userLength = strlen(user);
    size_t passwordLength = strlen(password);
    // Credentials count only when both are non-empty, and only then are their lengths limited.
    bool credentials = userLength > 0 && passwordLength > 0;
    if (credentials && (userLength > 255 || passwordLength > 255)) {
        // One length byte cannot carry them; nothing is sent.
        SetInfo("SOCKS5 user name or password is too long.");
        return 2;
    }
    unsigned char method = 0;
    // Method 2 is offered whenever a user name is given, with or without a password.
    int result = Socks5ChooseMethod(socket, userLength > 0, &method);
    // Each step runs only when every earlier one returned 0; the first nonzero code is the result.
    if (result == 0) {
        result = Socks5AfterMethod(socket, method, user, userLength, password, passwordLength,
                                   credentials);
    }
    if (result == 0) {
        result = Socks5SendConnect(socket, host, hostLength, port, resolveLocally);
    }
    if (result == 0) {
        result = Socks5ReadConnectReply(socket);
    }
    return result;
}
