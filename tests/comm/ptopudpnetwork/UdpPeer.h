// CUdpPeer: a plain datagram socket on 127.0.0.1 (port chosen by the system), or on the
// loopback address and port given, that tests use as the far end of a datagram channel, and a way to break a channel's socket.
// A socket that cannot be made or bound leaves the peer unbound (port 0, it receives
// nothing): whoever makes a peer asserts Bound() at once (ASSERT_TRUE(peer.Bound()), a
// fixture in its SetUp), which fails naming the address and errno's text, so the test stops
// there rather than waiting on to its deadline. Waits for a datagram last until the test's
// deadline unless given a bound of their own (0: only what is there now) and poll in
// slices of kWaitSliceMs, so a test that fails still ends with its own message. One test
// thread at a time.
#ifndef VEMRA_TESTS_COMM_PTOPUDPNETWORK_UDPPEER_H
#define VEMRA_TESTS_COMM_PTOPUDPNETWORK_UDPPEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "support/WaitFor.h"

// Polls fd for input until timeoutMs has passed (kUntilDeadline: the test's deadline), in
// slices of kWaitSliceMs; true once it is readable.
inline bool PollReadable(int fd, int timeoutMs)
{
    const auto end = WaitEnd(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        const int slice = left <= 0             ? 0
                          : left < kWaitSliceMs ? static_cast<int>(left)
                                                : kWaitSliceMs;
        pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, slice) > 0) {
            return true;
        }
        if (slice == 0) {
            return false;
        }
    }
}

class CUdpPeer
{
public:
    // On 127.0.0.1, a port the system picks.
    CUdpPeer() : CUdpPeer("127.0.0.1", 0) {}
    // On ip, another address of the loopback network (127.0.0.2, ...) as well, and port (0:
    // the system's choice).
    CUdpPeer(const char* ip, int port)
    {
        sockaddr_in local;
        memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &local.sin_addr);
        local.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof(local);
        const char* failed = nullptr;
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (m_fd < 0) {
            failed = "socket";
        } else if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            failed = "bind";
        } else if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            failed = "getsockname";
        }
        if (failed != nullptr) {
            m_failure = std::string("the peer's datagram socket on ") + ip + " port " +
                        std::to_string(port) + (port == 0 ? " (any free port)" : "") + ": " +
                        failed + " failed: " + strerror(errno);
            return;
        }
        m_port = ntohs(local.sin_port);
    }
    ~CUdpPeer()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CUdpPeer(const CUdpPeer&) = delete;
    CUdpPeer& operator=(const CUdpPeer&) = delete;

    // Success when the socket is bound; else a failure naming the address and errno's text.
    testing::AssertionResult Bound() const
    {
        if (m_port != 0) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << m_failure;
    }
    int Port() const { return m_port; }
    int Fd() const { return m_fd; }
    // "udpp://127.0.0.1:<port>"
    std::string Location() const { return "udpp://127.0.0.1:" + std::to_string(m_port); }

    bool SendTo(int port, const std::string& bytes)
    {
        sockaddr_in to;
        memset(&to, 0, sizeof(to));
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof(to)) == static_cast<ssize_t>(bytes.size());
    }
    // Answers the sender of the last datagram received.
    bool Reply(const std::string& bytes) { return SendTo(m_lastSenderPort, bytes); }

    // One datagram, or false when none arrives within timeoutMs (kUntilDeadline: by the
    // test's deadline; 0: none waiting now).
    bool Receive(std::string* bytes, int timeoutMs = kUntilDeadline)
    {
        if (m_port == 0 || !PollReadable(m_fd, timeoutMs)) {
            return false;
        }
        char buffer[65536];
        sockaddr_in from;
        socklen_t length = sizeof(from);
        ssize_t n =
            recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            return false;
        }
        m_lastSenderPort = ntohs(from.sin_port);
        bytes->assign(buffer, static_cast<size_t>(n));
        return true;
    }
    int LastSenderPort() const { return m_lastSenderPort; }

private:
    int m_fd = -1;
    int m_port = 0;
    int m_lastSenderPort = 0;
    std::string m_failure;  // why the socket is not bound
};

// Waits until the socket has a datagram waiting: true then, false when none came within
// timeoutMs (kUntilDeadline: by the test's deadline).
inline bool WaitReadable(int fd, int timeoutMs = kUntilDeadline)
{
    return PollReadable(fd, timeoutMs);
}

// Makes every later read of a channel's socket fail, as a broken socket would: the
// descriptor is replaced by /dev/null, which is always readable and where a datagram read
// fails (ENOTSOCK). False when it could not be done.
inline bool BreakSocket(int fd)
{
    if (fd < 0) {
        return false;
    }
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool broken = null >= 0 && dup2(null, fd) == fd;
    if (null >= 0) {
        close(null);
    }
    return broken;
}

#endif
