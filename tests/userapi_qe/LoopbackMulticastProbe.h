// Whether this machine carries multicast on the loopback interface, found with the test's
// own plain sockets before any library is involved: a sender bound to 127.0.0.1 alone
// sends to the tests' group (kGroup) through the loopback interface, and a receiver bound
// to the group and the sender's port, a member of the group on 127.0.0.1, must get the
// datagram from the sender's address and port, as a feed receiver would.
//
// The probe runs once per test program (the first caller runs it; any thread may call) and
// every multicast test of the program reads the same answer. Where it works, a multicast
// test that then gets nothing from the library fails; where it does not, the test skips
// with Failure(), which names the sockets, the step that failed and why.
#ifndef VEMRA_TESTS_USERAPI_QE_LOOPBACKMULTICASTPROBE_H
#define VEMRA_TESTS_USERAPI_QE_LOOPBACKMULTICASTPROBE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "userapi_qe/MdReceiverTestUtil.h"

class CLoopbackMulticastProbe
{
public:
    static const CLoopbackMulticastProbe& Get()
    {
        static const CLoopbackMulticastProbe probe;
        return probe;
    }
    bool Works() const { return m_failure.empty(); }
    // Empty when it works.
    const std::string& Failure() const { return m_failure; }

private:
    // How long the receiver waits for the datagram (at most to the test's deadline), the
    // sender sending again every kResendMs: loopback delivers at once when it delivers at
    // all.
    static const int kListenMs = 5000;
    static const int kResendMs = 100;

    CLoopbackMulticastProbe() : m_failure(Run()) {}

    static std::string Run()
    {
        CLoopbackUdp sender;
        if (!sender.IsBound()) {
            return Tried(0) + ": " + sender.Bound().message();
        }
        const int port = sender.Port();
        in_addr loopback;
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        if (setsockopt(sender.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)) !=
            0) {
            return Failed(port, "IP_MULTICAST_IF 127.0.0.1 on the sender");
        }
        unsigned char on = 1;
        if (setsockopt(sender.Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on)) != 0) {
            return Failed(port, "IP_MULTICAST_LOOP on the sender");
        }
        int receiver = socket(AF_INET, SOCK_DGRAM, 0);
        if (receiver < 0) {
            return Failed(port, "socket() for the receiver");
        }
        std::string failure = Listen(receiver, sender, port);
        close(receiver);
        return failure;
    }

    static std::string Listen(int receiver, CLoopbackUdp& sender, int port)
    {
        sockaddr_in group = CLoopbackUdp::Address(kGroup, port);
        if (bind(receiver, reinterpret_cast<sockaddr*>(&group), sizeof(group)) != 0) {
            return Failed(port, "bind of the receiver to the group and port");
        }
        ip_mreq membership;
        memset(&membership, 0, sizeof(membership));
        membership.imr_multiaddr = group.sin_addr;
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        if (setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) !=
            0) {
            return Failed(port, "IP_ADD_MEMBERSHIP on 127.0.0.1");
        }
        const std::string datagram = "probe";
        auto end = WaitEnd(kListenMs);
        while (std::chrono::steady_clock::now() < end) {
            if (!sender.SendTo(datagram, group)) {
                return Failed(port, "sendto the group");
            }
            pollfd p = {receiver, POLLIN, 0};
            if (poll(&p, 1, kResendMs) <= 0) {
                continue;
            }
            char buffer[64];
            sockaddr_in from;
            socklen_t length = sizeof(from);
            ssize_t n = recvfrom(receiver, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) {
                return Failed(port, "recvfrom on the receiver");
            }
            if (std::string(buffer, static_cast<size_t>(n)) == datagram &&
                from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(from.sin_port) == port) {
                return std::string();
            }
        }
        return Tried(port) +
               ": the receiver got no datagram from 127.0.0.1:" + std::to_string(port) + " in " +
               std::to_string(kListenMs) + " ms";
    }

    static std::string Tried(int port)
    {
        const std::string p = port == 0 ? "<port>" : std::to_string(port);
        return std::string(
                   "multicast on the loopback interface is not available here: the "
                   "test's own sockets (a sender bound to 127.0.0.1:") +
               p + " sending to " + kGroup + ":" + p + " through 127.0.0.1, a receiver bound to " +
               kGroup + ":" + p + " and a member on 127.0.0.1) found no multicast";
    }
    static std::string Failed(int port, const char* step)
    {
        return Tried(port) + ": " + step + " failed: " + strerror(errno);
    }

    std::string m_failure;
};

#endif
