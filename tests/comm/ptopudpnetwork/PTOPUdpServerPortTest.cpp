// The peer-to-peer UDP server's port is its own: its socket holds the port without
// SO_REUSEADDR or SO_REUSEPORT, so while the server lives no other socket can bind that
// port, on the loopback address or on every address, with either option or none, and
// every datagram sent to the port reaches the server. Both ways a server gets its port
// are covered: a named port, and port 0 (the system's pick).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "comm/network/Channel.h"
#include "comm/network/ServiceName.h"
#include "comm/ptopudpnetwork/PTOPUdpServer.h"
#include "support/ConsoleCapture.h"
#include "support/WaitFor.h"

namespace {

sockaddr_in Address(const char* ip, int port)
{
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &address.sin_addr);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int LocalPort(int fd)
{
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    socklen_t length = sizeof(local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return -1;
    }
    return ntohs(local.sin_port);
}

const char* OptionName(int option)
{
    switch (option) {
    case SO_REUSEADDR:
        return "SO_REUSEADDR";
    case SO_REUSEPORT:
        return "SO_REUSEPORT";
    default:
        return "no option";
    }
}

// A datagram socket of the test's own, closed with the object.
struct TSocket
{
    TSocket() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~TSocket()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    int fd;
    std::string label;
};

// Opens a socket of the test's own on ip:port (0: the system's pick); a step that fails
// stops the caller's test with its reason.
void OpenBound(TSocket* s, const char* ip, int port)
{
    ASSERT_LE(0, s->fd) << "socket: " << strerror(errno);
    sockaddr_in address = Address(ip, port);
    ASSERT_EQ(0, bind(s->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)))
        << "the test's own socket could not bind " << ip << ":" << port << ": " << strerror(errno);
}

// True when one of the sockets has a datagram waiting; never blocks.
bool AnyReadable(const std::vector<int>& fds)
{
    std::vector<pollfd> entries;
    for (int fd : fds) {
        entries.push_back(pollfd{fd, POLLIN, 0});
    }
    return poll(entries.data(), entries.size(), 0) > 0;
}

bool Readable(int fd)
{
    return AnyReadable({fd});
}

// How the server is given its port.
struct TPortCase
{
    const char* name;
    bool named;  // a port named in the location; else port 0
};

void PrintTo(const TPortCase& c, std::ostream* os)
{
    *os << c.name;
}

class PTOPUdpServerPortTest : public ::testing::TestWithParam<TPortCase>
{
protected:
    void SetUp() override
    {
        int port = 0;
        if (GetParam().named) {
            // A port free a moment ago: the server binds it by name.
            TSocket probe;
            ASSERT_NO_FATAL_FAILURE(OpenBound(&probe, "0.0.0.0", 0));
            port = LocalPort(probe.fd);
            ASSERT_LT(0, port) << "getsockname: " << strerror(errno);
        }
        m_name.reset(new CServiceName(("udpp://127.0.0.1:" + std::to_string(port)).c_str()));
        m_server.reset(new CPTOPUdpServer(m_name.get()));
        m_port = LocalPort(m_server->GetId());
        ASSERT_LT(0, m_port) << "getsockname of the server's socket: " << strerror(errno);
        if (GetParam().named) {
            ASSERT_EQ(port, m_port);
        }
    }
    void TearDown() override
    {
        // The channel goes before the server, whose socket it shares; its going prints.
        CConsoleCapture quiet;
        m_channel.reset();
        m_server.reset();
    }

    std::unique_ptr<CServiceName> m_name;
    std::unique_ptr<CPTOPUdpServer> m_server;
    std::unique_ptr<CChannel> m_channel;
    int m_port = 0;
};

TEST_P(PTOPUdpServerPortTest, NoOtherSocketCanBindThePortAndEveryDatagramReachesTheServer)
{
    // Every would-be taker stays open while the datagrams are sent.
    std::vector<std::unique_ptr<TSocket>> takers;
    const int on = 1;
    for (const char* ip : {"127.0.0.1", "0.0.0.0"}) {
        for (int option : {0, SO_REUSEADDR, SO_REUSEPORT}) {
            takers.emplace_back(new TSocket);
            TSocket& taker = *takers.back();
            taker.label =
                std::string(ip) + ":" + std::to_string(m_port) + " with " + OptionName(option);
            ASSERT_LE(0, taker.fd) << "socket: " << strerror(errno);
            if (option != 0) {
                ASSERT_EQ(0, setsockopt(taker.fd, SOL_SOCKET, option, &on, sizeof(on)))
                    << OptionName(option) << ": " << strerror(errno);
            }
            sockaddr_in address = Address(ip, m_port);
            errno = 0;
            const int bound =
                bind(taker.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            const int error = errno;
            EXPECT_NE(0, bound) << "another socket bound the server's port: " << taker.label;
            if (bound != 0) {
                EXPECT_EQ(EADDRINUSE, error)
                    << taker.label << " was refused for another reason: " << strerror(error);
            }
        }
    }

    TSocket sender;
    ASSERT_NO_FATAL_FAILURE(OpenBound(&sender, "127.0.0.1", 0));
    const int kDatagrams = 8;
    std::vector<std::string> sent;
    const sockaddr_in to = Address("127.0.0.1", m_port);
    for (int i = 0; i < kDatagrams; ++i) {
        sent.push_back("d" + std::to_string(i));
        ASSERT_EQ(static_cast<ssize_t>(sent.back().size()),
                  sendto(sender.fd, sent.back().data(), sent.back().size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof(to)))
            << "sendto: " << strerror(errno);
    }

    // Each datagram is read where it arrived: by the server's channel for the sender, or,
    // when a taker holds the port too, from that taker.
    std::vector<int> watched = {m_server->GetId()};
    for (const auto& taker : takers) {
        watched.push_back(taker->fd);
    }
    std::vector<std::string> atServer;
    std::vector<int> taken(takers.size(), 0);
    int elsewhere = 0;
    while (static_cast<int>(atServer.size()) + elsewhere < kDatagrams) {
        ASSERT_TRUE(WaitFor([&] { return AnyReadable(watched); }))
            << atServer.size() << " of " << kDatagrams << " datagrams reached the server, "
            << elsewhere << " another socket; the rest none";
        for (size_t i = 0; i < takers.size(); ++i) {
            char scratch[64];
            while (recv(takers[i]->fd, scratch, sizeof(scratch), MSG_DONTWAIT) >= 0) {
                ++taken[i];
                ++elsewhere;
            }
        }
        if (!Readable(m_server->GetId())) {
            continue;
        }
        if (m_channel == nullptr) {
            CConsoleCapture printed;
            m_channel.reset(m_server->Accept(0));
            const std::string out = printed.Take();
            ASSERT_NE(nullptr, m_channel) << "the server made no channel for the sender";
            EXPECT_EQ("create peer-to-peer channel ok 127.0.0.1:" +
                          std::to_string(LocalPort(sender.fd)) + "\n",
                      out);
        }
        char buffer[64];
        const int length = m_channel->Read(sizeof(buffer), buffer);
        ASSERT_LT(0, length) << "the server's channel read nothing from a readable socket";
        atServer.emplace_back(buffer, static_cast<size_t>(length));
    }
    for (size_t i = 0; i < takers.size(); ++i) {
        EXPECT_EQ(0, taken[i]) << taken[i] << " of the datagrams sent to the server's port "
                               << "reached the socket on " << takers[i]->label;
    }
    EXPECT_EQ(sent, atServer);
}

const TPortCase kPortCases[] = {
    {"NamedPort", true},
    {"SystemPickedPort", false},
};

INSTANTIATE_TEST_SUITE_P(Ports, PTOPUdpServerPortTest, ::testing::ValuesIn(kPortCases),
                         [](const ::testing::TestParamInfo<TPortCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
