// CUdpPeer: a plain datagram socket on 127.0.0.1 (port chosen by the system) that
// tests use as the far end of a datagram channel, and a way to break a channel's socket.
// Waits use poll with a real-time limit; one test thread at a time.
#ifndef VEMRA_TESTS_COMM_PTOPUDPNETWORK_UDPPEER_H
#define VEMRA_TESTS_COMM_PTOPUDPNETWORK_UDPPEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

class CUdpPeer
{
public:
    CUdpPeer()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local;
        memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
    }
    ~CUdpPeer() { close(m_fd); }
    CUdpPeer(const CUdpPeer&) = delete;
    CUdpPeer& operator=(const CUdpPeer&) = delete;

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

    // One datagram, or false when none arrives within timeoutMs.
    bool Receive(std::string* bytes, int timeoutMs = 2000)
    {
        pollfd entry = {m_fd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0) {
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
    int m_fd;
    int m_port;
    int m_lastSenderPort = 0;
};

// Waits (polling every 2 ms, at most timeoutMs of real time) until the socket has a
// datagram waiting.
inline bool WaitReadable(int fd, int timeoutMs = 2000)
{
    pollfd entry = {fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0;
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
