// Helpers of the market-data receiver tests: a callback object that keeps copies of the
// depth and request-for-quote records it is given (receiver threads), a loopback datagram
// socket, a front with a UDP front on its port number, the test program's own multicast
// group and a sender to it, and levels 2 to 5 of a depth record set and checked member by
// member.
#ifndef VEMRA_TESTS_USERAPI_QE_MDRECEIVERTESTUTIL_H
#define VEMRA_TESTS_USERAPI_QE_MDRECEIVERTESTUTIL_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VemraFtdcUserSpi.h"
#include "ftdfield/FTDFields.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"

// One level of a depth record, both sides.
struct TDepthLevel
{
    double bidPrice;
    int bidVolume;
    double askPrice;
    int askVolume;
};

// Levels 2, 3, 4 and 5: every price and every volume a value of its own, none equal to
// another level's or the other side's, so a member taken from the wrong place shows.
typedef std::array<TDepthLevel, 4> TDepthLevels;
const TDepthLevels kStoredLevels = {{
    {3998.2, 12, 4001.2, 52},
    {3997.3, 13, 4002.3, 53},
    {3996.4, 14, 4003.4, 54},
    {3995.5, 15, 4004.5, 55},
}};

// The members of levels 2 to 5, in order, of either depth record type.
template <class TRecord>
struct TLevelMembers
{
    double TRecord::*bidPrice;
    int TRecord::*bidVolume;
    double TRecord::*askPrice;
    int TRecord::*askVolume;
};

template <class TRecord>
std::array<TLevelMembers<TRecord>, 4> LevelMembers()
{
    return {{
        {&TRecord::BidPrice2, &TRecord::BidVolume2, &TRecord::AskPrice2, &TRecord::AskVolume2},
        {&TRecord::BidPrice3, &TRecord::BidVolume3, &TRecord::AskPrice3, &TRecord::AskVolume3},
        {&TRecord::BidPrice4, &TRecord::BidVolume4, &TRecord::AskPrice4, &TRecord::AskVolume4},
        {&TRecord::BidPrice5, &TRecord::BidVolume5, &TRecord::AskPrice5, &TRecord::AskVolume5},
    }};
}

inline void SetLevelsTwoToFive(CFTDDepthMarketDataField* record, const TDepthLevels& levels)
{
    const auto members = LevelMembers<CFTDDepthMarketDataField>();
    for (size_t i = 0; i < members.size(); ++i) {
        record->*members[i].bidPrice = levels[i].bidPrice;
        record->*members[i].bidVolume = levels[i].bidVolume;
        record->*members[i].askPrice = levels[i].askPrice;
        record->*members[i].askVolume = levels[i].askVolume;
    }
}

// Each of the sixteen members of levels 2 to 5, named in the failure.
inline void ExpectLevelsTwoToFive(const TDepthLevels& want,
                                  const CVemraFtdcDepthMarketDataField& got)
{
    const auto members = LevelMembers<CVemraFtdcDepthMarketDataField>();
    for (size_t i = 0; i < members.size(); ++i) {
        const size_t level = i + 2;
        EXPECT_EQ(want[i].bidPrice, got.*members[i].bidPrice) << "BidPrice" << level;
        EXPECT_EQ(want[i].bidVolume, got.*members[i].bidVolume) << "BidVolume" << level;
        EXPECT_EQ(want[i].askPrice, got.*members[i].askPrice) << "AskPrice" << level;
        EXPECT_EQ(want[i].askVolume, got.*members[i].askVolume) << "AskVolume" << level;
    }
}

class CMdRecordingSpi : public CVemraFtdcUserSpi
{
public:
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_depth.push_back(*record);
    }
    void OnRtnForQuoteRsp(CVemraFtdcForQuoteRspField* record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quotes.push_back(*record);
    }
    std::vector<CVemraFtdcDepthMarketDataField> Depth()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_depth;
    }
    std::vector<CVemraFtdcForQuoteRspField> Quotes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_quotes;
    }
    // Waits (the test's deadline) until count depth records, or quotes, have come.
    bool WaitDepth(size_t count)
    {
        return WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_depth.size() >= count;
        });
    }
    bool WaitQuotes(size_t count)
    {
        return WaitFor([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_quotes.size() >= count;
        });
    }
    size_t DepthCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_depth.size();
    }
    size_t QuoteCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_quotes.size();
    }

private:
    std::mutex m_mutex;
    std::vector<CVemraFtdcDepthMarketDataField> m_depth;
    std::vector<CVemraFtdcForQuoteRspField> m_quotes;
};

// A datagram socket bound to 127.0.0.1 (or another loopback address given; port 0: a free port
// the system picks) and to it alone: no SO_REUSEADDR, so the bind fails when any socket holds
// the port, and no other socket can take the datagrams sent to it. IsBound tells whether the
// bind held; Bound() says the same with the reason of a failure, for ASSERT_TRUE.
class CLoopbackUdp
{
public:
    explicit CLoopbackUdp(int port = 0) : CLoopbackUdp("127.0.0.1", port) {}
    // The same on another address of the loopback network (127.0.0.2, ...).
    CLoopbackUdp(const char* ip, int port) : m_ip(ip), m_port(port)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (m_fd < 0) {
            m_error = errno;
            m_bound = false;
            return;
        }
        sockaddr_in address = Address(ip, port);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        m_error = m_bound ? 0 : errno;
    }
    bool IsBound() const { return m_bound; }
    ::testing::AssertionResult Bound() const
    {
        if (m_bound) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << (m_fd < 0 ? "socket() for a datagram socket of "
                            : "bind of a datagram socket to ")
               << m_ip << ":" << m_port
               << " (0: a port the system picks) failed: " << strerror(m_error);
    }
    ~CLoopbackUdp()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CLoopbackUdp(const CLoopbackUdp&) = delete;
    CLoopbackUdp& operator=(const CLoopbackUdp&) = delete;

    static sockaddr_in Address(const char* ip, int port)
    {
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip, &address.sin_addr);
        return address;
    }
    int Fd() const { return m_fd; }
    int Port() const
    {
        sockaddr_in address;
        socklen_t length = sizeof(address);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    bool SendTo(const std::string& bytes, const sockaddr_in& to)
    {
        return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                      sizeof(to)) == static_cast<ssize_t>(bytes.size());
    }
    // One datagram within timeoutMs (empty when none), with its sender.
    std::string Receive(int timeoutMs, sockaddr_in* from = nullptr)
    {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return std::string();
        }
        char buffer[2048];
        sockaddr_in sender;
        socklen_t length = sizeof(sender);
        ssize_t n = recvfrom(m_fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&sender),
                             &length);
        if (from != nullptr) {
            *from = sender;
        }
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    // One datagram within a wait that ends at end: polls at most kWaitSliceMs, and not at all
    // once end has passed, so that it can be the condition of a WaitFor.
    std::string ReceiveBefore(std::chrono::steady_clock::time_point end,
                              sockaddr_in* from = nullptr)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        return Receive(
            static_cast<int>(std::max<long long>(0, std::min<long long>(left, kWaitSliceMs))),
            from);
    }
    // The next datagram before the test's deadline (or timeoutMs), polled in slices; empty
    // when none came.
    std::string Await(sockaddr_in* from = nullptr, int timeoutMs = kUntilDeadline)
    {
        auto end = WaitEnd(timeoutMs);
        std::string got;
        WaitFor([&] { return !(got = ReceiveBefore(end, from)).empty(); }, timeoutMs);
        return got;
    }

private:
    int m_fd;
    std::string m_ip;
    int m_port;
    bool m_bound;
    int m_error = 0;
};

// A front and a UDP front on the same port number of 127.0.0.1, as the UDP feed is asked
// for at the front's host and port. The UDP front's port is its own; when another socket
// holds that number, another front is made, up to 20 times (udp is then unbound: the
// caller asserts Bound()).
struct TFrontPair
{
    std::unique_ptr<CUserApiFront> front;
    std::unique_ptr<CLoopbackUdp> udp;
};

inline TFrontPair MakeFrontPair()
{
    TFrontPair pair;
    for (int i = 0; i < 20 && !(pair.udp && pair.udp->IsBound()); ++i) {
        pair.udp.reset();
        pair.front.reset(new CUserApiFront());
        std::string address = pair.front->Address();
        pair.udp.reset(new CLoopbackUdp(std::stoi(address.substr(address.rfind(':') + 1))));
    }
    return pair;
}

// Multicast groups of the test program's own. Linux hands a group's datagrams to every
// socket bound to the group and port once any socket of the host is a member of the group
// on the interface they arrive on, whether that socket joined or not: with a group that
// other processes have joined, a receiver that never joins would still receive. A group is
// drawn at random from 239.0.0.0/8 and drawn again while /proc/net/igmp shows a member of
// it on any interface, so the test's receivers are its only members. The draw reserves
// nothing (another process joining the same group later is a chance of one in millions).
// The group's port is never a fixed number: it is an ephemeral port that the test's sender
// holds (CGroupSender). Any thread.

// Whether any socket of the host is a member of the group (network order) on any interface;
// false where /proc/net/igmp cannot be read.
inline bool GroupHasMember(uint32_t group)
{
    FILE* table = fopen("/proc/net/igmp", "r");
    if (table == nullptr) {
        return false;
    }
    bool member = false;
    char line[256];
    while (!member && fgets(line, sizeof(line), table) != nullptr) {
        // A group's line starts with a tab; its first word is the group as the kernel
        // holds it, network order, in hexadecimal.
        unsigned int listed = 0;
        member = line[0] == '\t' && sscanf(line, " %x", &listed) == 1 && listed == group;
    }
    fclose(table);
    return member;
}

// A new group each call: 239.x.y.z, z from 1 to 254, with no member on this host.
inline std::string DrawOwnGroup()
{
    std::random_device device;
    in_addr group;
    for (int i = 0; i < 64; ++i) {
        uint32_t bits = device();
        uint32_t last = 1 + (bits & 0xFF) % 254;
        group.s_addr = htonl(0xEF000000u | (bits & 0x00FFFF00u) | last);
        if (!GroupHasMember(group.s_addr)) {
            break;
        }
    }
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &group, text, sizeof(text));
    return text;
}

// The group of this test program run, drawn at the first call.
inline const char* OwnGroup()
{
    static const std::string group = DrawOwnGroup();
    return group.c_str();
}

// A sender to the program's group (OwnGroup) through the loopback interface, from
// 127.0.0.1 and the port it sends to. That port is its own: bound alone, it is one that
// no other socket on the machine holds, so a test that announces it as its group's port
// and source hears no other test's source. The group's receivers bind the group's
// address, not 127.0.0.1, and share the port with it. The test asserts Ready() before it
// sends.
class CGroupSender
{
public:
    CGroupSender() : m_socket(0), m_group(CLoopbackUdp::Address(OwnGroup(), m_socket.Port()))
    {
        SendThroughLoopback();
    }
    // Another socket of 127.0.0.1 that sends to the group and port of groupPort.
    explicit CGroupSender(int groupPort)
        : m_socket(0), m_group(CLoopbackUdp::Address(OwnGroup(), groupPort))
    {
        SendThroughLoopback();
    }
    // A socket bound to ip and port (0: a port the system picks) that sends to the group and
    // port of groupPort through the loopback interface.
    CGroupSender(int groupPort, const char* ip, int port)
        : m_socket(ip, port), m_group(CLoopbackUdp::Address(OwnGroup(), groupPort))
    {
        SendThroughLoopback();
    }
    // The socket bound and set to send through the loopback interface, or why not.
    ::testing::AssertionResult Ready() const
    {
        if (!m_socket.IsBound()) {
            return m_socket.Bound();
        }
        if (!m_setupFailure.empty()) {
            return ::testing::AssertionFailure() << m_setupFailure;
        }
        return ::testing::AssertionSuccess();
    }
    bool Send(const std::string& bytes) { return m_socket.SendTo(bytes, m_group); }
    // The group's port (the sender's own unless another was given).
    int Port() const { return ntohs(m_group.sin_port); }

private:
    void SendThroughLoopback()
    {
        if (!m_socket.IsBound()) {
            return;
        }
        in_addr loopback;
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        unsigned char on = 1;
        if (setsockopt(m_socket.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)) !=
            0) {
            m_setupFailure =
                std::string("IP_MULTICAST_IF 127.0.0.1 on the group's sender failed: ") +
                strerror(errno);
        } else if (setsockopt(m_socket.Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on)) != 0) {
            m_setupFailure =
                std::string("IP_MULTICAST_LOOP on the group's sender failed: ") + strerror(errno);
        }
    }

    CLoopbackUdp m_socket;
    sockaddr_in m_group;
    std::string m_setupFailure;
};

#endif
