// Whether this machine carries multicast on the loopback interface, found with the test's
// own plain sockets before any library is involved: a sender bound to 127.0.0.1 alone
// sends through the loopback interface to a group of the probe's own (DrawOwnGroup) on the
// sender's port, and a receiver bound to that group and port, alone, a member of the group
// on 127.0.0.1, must get the datagram from the sender's address and port, as a feed
// receiver would.
//
// Only what shows multicast missing makes the answer "missing" (the tests skip): the
// loopback interface refused as the sender's multicast interface or as the receiver's
// membership, a send to the group refused, or nothing delivered on a group and port of the
// probe's own. A port that another socket holds shows nothing: the probe draws another
// group and port, up to kAttempts times, and when no attempt gets that far the answer is
// "undecided" (the tests fail, naming why).
//
// The probe runs once per test program (the first caller of Get runs it; any thread may
// call) and every multicast test of the program reads the same answer, through
// VEMRA_REQUIRE_LOOPBACK_MULTICAST. Run runs it anew, for the probe's own test.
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
#include <functional>
#include <string>

#include "userapi_qe/MdReceiverTestUtil.h"

class CLoopbackMulticastProbe
{
public:
    enum TOutcome
    {
        WORKS,      // delivered: the multicast tests run
        MISSING,    // multicast shown missing here: they skip
        UNDECIDED,  // no attempt got a group and port of its own: they fail
    };
    struct TResult
    {
        TOutcome outcome;
        std::string text;  // empty when it works
    };
    // Called in each attempt with the group and port the receiver is about to bind.
    typedef std::function<void(const std::string& group, int port)> TBeforeBind;

    static const CLoopbackMulticastProbe& Get()
    {
        static const CLoopbackMulticastProbe probe;
        return probe;
    }
    static TResult Run(const TBeforeBind& beforeBind = nullptr)
    {
        std::string last;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            TResult result = Attempt(beforeBind);
            if (result.outcome != UNDECIDED) {
                return result;
            }
            last = result.text;
        }
        return {UNDECIDED, "the multicast probe got no group and port of its own in " +
                               std::to_string(kAttempts) + " attempts, the last: " + last};
    }

    TOutcome Outcome() const { return m_result.outcome; }
    bool Works() const { return m_result.outcome == WORKS; }
    // Empty when it works.
    const std::string& Failure() const { return m_result.text; }

private:
    static const int kAttempts = 5;
    // How long the receiver waits for the datagram (at most to the test's deadline), the
    // sender sending again every kResendMs: loopback delivers at once when it delivers at
    // all.
    static const int kListenMs = 5000;
    static const int kResendMs = 100;

    CLoopbackMulticastProbe() : m_result(Run()) {}

    static TResult Attempt(const TBeforeBind& beforeBind)
    {
        const std::string group = DrawOwnGroup();
        CLoopbackUdp sender;
        if (!sender.IsBound()) {
            return {UNDECIDED, Tried(group, 0) + ": " + sender.Bound().message()};
        }
        const int port = sender.Port();
        in_addr loopback;
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        if (setsockopt(sender.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)) !=
            0) {
            return Failed(MISSING, group, port, "IP_MULTICAST_IF 127.0.0.1 on the sender");
        }
        unsigned char on = 1;
        if (setsockopt(sender.Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on)) != 0) {
            return Failed(MISSING, group, port, "IP_MULTICAST_LOOP on the sender");
        }
        int receiver = socket(AF_INET, SOCK_DGRAM, 0);
        if (receiver < 0) {
            return Failed(UNDECIDED, group, port, "socket() for the receiver");
        }
        if (beforeBind) {
            beforeBind(group, port);
        }
        TResult result = Listen(receiver, sender, group, port);
        close(receiver);
        return result;
    }

    static TResult Listen(int receiver, CLoopbackUdp& sender, const std::string& groupText,
                          int port)
    {
        sockaddr_in group = CLoopbackUdp::Address(groupText.c_str(), port);
        if (bind(receiver, reinterpret_cast<sockaddr*>(&group), sizeof(group)) != 0) {
            // Another socket holds the port: says nothing of multicast.
            return Failed(UNDECIDED, groupText, port, "bind of the receiver to the group and port");
        }
        ip_mreq membership;
        memset(&membership, 0, sizeof(membership));
        membership.imr_multiaddr = group.sin_addr;
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        if (setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) !=
            0) {
            return Failed(MISSING, groupText, port, "IP_ADD_MEMBERSHIP on 127.0.0.1");
        }
        const std::string datagram = "probe";
        auto end = WaitEnd(kListenMs);
        while (std::chrono::steady_clock::now() < end) {
            if (!sender.SendTo(datagram, group)) {
                return Failed(MISSING, groupText, port, "sendto the group");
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
                return Failed(UNDECIDED, groupText, port, "recvfrom on the receiver");
            }
            if (std::string(buffer, static_cast<size_t>(n)) == datagram &&
                from.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(from.sin_port) == port) {
                return {WORKS, std::string()};
            }
        }
        return {MISSING, Tried(groupText, port) + ": the receiver got no datagram from 127.0.0.1:" +
                             std::to_string(port) + " in " + std::to_string(kListenMs) + " ms"};
    }

    static std::string Tried(const std::string& group, int port)
    {
        const std::string p = port == 0 ? "<port>" : std::to_string(port);
        return "multicast on the loopback interface, tried with the probe's own sockets (a "
               "sender bound to 127.0.0.1:" +
               p + " sending to " + group + ":" + p + " through 127.0.0.1, a receiver bound to " +
               group + ":" + p + " and a member on 127.0.0.1)";
    }
    static TResult Failed(TOutcome outcome, const std::string& group, int port, const char* step)
    {
        const int error = errno;
        return {outcome, Tried(group, port) + ": " + step + " failed: " + strerror(error) +
                             (outcome == MISSING ? " (multicast is not available here)" : "")};
    }

    TResult m_result;
};

// In a test body, before its multicast part: skips where the probe found multicast
// missing, fails where it could not tell, goes on where it works.
#define VEMRA_REQUIRE_LOOPBACK_MULTICAST()                                          \
    do {                                                                            \
        const CLoopbackMulticastProbe& vemraProbe = CLoopbackMulticastProbe::Get(); \
        if (vemraProbe.Outcome() == CLoopbackMulticastProbe::MISSING) {             \
            GTEST_SKIP() << vemraProbe.Failure();                                   \
        }                                                                           \
        ASSERT_TRUE(vemraProbe.Works()) << vemraProbe.Failure();                    \
    } while (0)

#endif
