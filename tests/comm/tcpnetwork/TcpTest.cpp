#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/network/ServerBase.h"
#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/SocketUtil.h"
#include "comm/tcpnetwork/TcpClient.h"
#include "comm/tcpnetwork/TcpNetworkFactory.h"
#include "support/ConsoleCapture.h"
#include "support/FullListener.h"
#include "support/ProxyProcess.h"
#include "support/RefusingPort.h"
#include "support/ScriptedStubServer.h"
#include "support/TcpClientTestAccess.h"
#include "support/WaitFor.h"

namespace {

int OpenDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

std::string Location(int port)
{
    return "tcp://127.0.0.1:" + std::to_string(port);
}

TEST(TcpClientTest, RefusedConnectGivesNullAndLeavesNoSocket)
{
    CRefusingPort refusing;
    CServiceName name(Location(refusing.Port()).c_str());
    int before = OpenDescriptors();
    CTcpClient client;
    EXPECT_EQ(nullptr, client.Connect(&name));
    EXPECT_STREQ("Can not connect to CServer", client.GetLastFailure());
    EXPECT_EQ(before, OpenDescriptors());
}

TEST(TcpClientTest, PortZeroIsReportedAndTheProcessGoesOn)
{
    CServiceName name("tcp://192.0.2.10");
    CTcpClient client;
    CConsoleCapture capturedOut;
    CChannel* channel = client.Connect(&name);
    std::string out = capturedOut.Take();
    EXPECT_EQ(nullptr, channel);
    EXPECT_EQ(0u, out.find("DesignError:Invalid port in line "));
}

// Locations registration refuses: their port reads as none, so no socket reaches the
// port it would wrap onto.
TEST(TcpClientTest, PortOutsideTheRangeNeverWrapsOntoAnother)
{
    CScriptedStubServer listening;
    listening.HoldOpen(5000);
    listening.Start();
    const int port = listening.GetPort();
    const struct
    {
        std::string location;
        bool invalidPortLine;  // the IPv4 connect reports port 0
    } cases[] = {
        {Location(port + 65536), true},
        {"tcp://127.0.0.1:-" + std::to_string(65536 - port), true},
        {"tcp6://::1:" + std::to_string(port + 65536), false},
    };
    int before = OpenDescriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        CServiceName name(c.location.c_str());
        EXPECT_FALSE(name.IsValid());
        CTcpClient client;
        CConsoleCapture capturedOut;
        std::unique_ptr<CChannel> channel(client.Connect(&name));
        std::string out = capturedOut.Take();
        EXPECT_EQ(nullptr, channel);
        EXPECT_EQ(c.invalidPortLine, out.find("DesignError:Invalid port in line ") == 0) << out;
    }
    EXPECT_EQ(before, OpenDescriptors());
    EXPECT_EQ(0, listening.GetAccepted());
}

// A host the resolver cannot find (a blank is refused without asking a server) gives a null
// channel, leaves no socket, and says so on standard error: over IPv6 perror's fixed line
// first, its system text the one nearest the resolver's reason; over IPv4 the project's
// line alone.
TEST(TcpClientTest, HostNotFoundWritesItsLinesOnStandardError)
{
    const struct
    {
        const char* location;
        std::string out;
    } cases[] = {
        {"tcp6://bad host:80", std::string("Failed getaddrinfo: No such device or address\n"
                                           "Host bad host (port 80) not found: ") +
                                   gai_strerror(EAI_NONAME) + "\n"},
        {"tcp://bad host:80",
         std::string("Host bad host (port 80) not found: ") + gai_strerror(EAI_NONAME) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        CServiceName name(c.location);
        ASSERT_TRUE(name.IsValid());
        int before = OpenDescriptors();
        CTcpClient client;
        CConsoleCapture capturedErr(CConsoleCapture::STANDARD_ERROR);
        EXPECT_EQ(nullptr, client.Connect(&name));
        EXPECT_EQ(c.out, capturedErr.Take());
        EXPECT_EQ(before, OpenDescriptors());
    }
}

// An IPv6 lookup answered without an address has its own fixed line.
TEST(TcpClientTest, LookupWithoutAnAddressHasItsOwnFixedLine)
{
    CConsoleCapture capturedErr(CConsoleCapture::STANDARD_ERROR);
    errno = ENXIO;
    PrintIPv6LookupFailure(kNoAddressFound);
    EXPECT_EQ("Could not connect: No such device or address\n", capturedErr.Take());
}

TEST(TcpClientTest, PendingConnectEndsAtTheDeadline)
{
    CFullListener full;
    CServiceName name(Location(full.port).c_str());
    int saved = CTcpClient::GetConnectTimeoutMs();
    CTcpClientTestAccess::SetConnectTimeoutMs(150);
    CTcpClient client;
    EXPECT_EQ(nullptr, client.Connect(&name));
    CTcpClientTestAccess::SetConnectTimeoutMs(saved);
    EXPECT_STREQ("Can not connect to CServer due to timeout", client.GetLastFailure());
}

class TcpPairTest : public testing::Test
{
protected:
    void SetUp() override
    {
        int port = PickFreeLoopbackPort();
        m_location.reset(new CServiceName(Location(port).c_str()));
        m_server.reset(CTcpNetworkFactory::m_instance.CreateServer(m_location.get()));
        ASSERT_NE(nullptr, m_server);
        m_client.reset(CNetworkFactory::GetInstance()->CreateChannel(m_location.get()));
        ASSERT_NE(nullptr, m_client);
        ASSERT_TRUE(WaitFor([&] {
            m_peer.reset(m_server->Accept(0));
            return m_peer != nullptr;
        })) << "the server never accepted the client";
    }
    void TearDown() override
    {
        if (m_client) {
            m_client->Disconnect();
        }
        if (m_peer) {
            m_peer->Disconnect();
        }
    }

    std::unique_ptr<CServiceName> m_location;
    std::unique_ptr<CServerBase> m_server;
    std::unique_ptr<CChannel> m_client;
    std::unique_ptr<CChannel> m_peer;
};

// The first read that gives something (bytes, or -1 for a failure); 0 when none has by
// the test's deadline.
int ReadSome(CChannel* channel, char* buffer, int size)
{
    int got = 0;
    WaitFor([&] {
        got = channel->Read(size, buffer);
        return got != 0;
    });
    return got;
}

TEST_F(TcpPairTest, BytesCrossBothWaysAndEmptyReadGivesZero)
{
    char buffer[16];
    EXPECT_EQ(0, m_client->Read(sizeof(buffer), buffer));
    char hello[] = "hello";
    EXPECT_EQ(5, m_client->Write(5, hello));
    EXPECT_EQ(5, ReadSome(m_peer.get(), buffer, sizeof(buffer)));
    EXPECT_EQ(0, memcmp(buffer, "hello", 5));
    EXPECT_STREQ("127.0.0.1", m_client->GetRemoteName());
    EXPECT_EQ(CT_TCP, m_client->GetChannelType());
}

TEST_F(TcpPairTest, PeerCloseReadsAsFailure)
{
    m_peer->Disconnect();
    char buffer[4];
    EXPECT_EQ(-1, ReadSome(m_client.get(), buffer, sizeof(buffer)));
}

TEST_F(TcpPairTest, WriteToAResetPeerFailsWithoutSignal)
{
    struct linger hard = {1, 0};
    setsockopt(m_peer->GetSelectId(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    m_peer->Disconnect();  // sends a reset
    char data[1024] = {0};
    int result = 0;
    // Writes until one fails: the reset has come by then.
    EXPECT_TRUE(WaitFor([&] {
        result = m_client->Write(sizeof(data), data);
        return result < 0;
    }));
    EXPECT_EQ(-1, result);  // and the process is still here
}

TEST_F(TcpPairTest, FullSendBufferWritesZero)
{
    int small = 4096;
    setsockopt(m_client->GetSelectId(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    std::string block(65536, 'z');
    int result = 1;
    for (int i = 0; i < 10000 && result > 0; ++i) {
        result = m_client->Write(static_cast<int>(block.size()), &block[0]);
    }
    EXPECT_EQ(0, result);
}

// A write the socket takes only part of counts what it took: the channel layer keeps the
// rest and sends it later, so a count above what went out loses the difference for good.
TEST_F(TcpPairTest, PartialWriteCountsOnlyTheBytesThatReachThePeer)
{
    int small = 4096;
    setsockopt(m_client->GetSelectId(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(m_peer->GetSelectId(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    std::string block(8 * 1024 * 1024, '\0');
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i % 251);
    }
    const int taken = m_client->Write(static_cast<int>(block.size()), &block[0]);
    ASSERT_GT(taken, 0) << "the first write into an empty socket took nothing";
    // The client's close ends the stream after what it took: the peer reads to its end.
    m_client->Disconnect();
    m_client.reset();
    std::string received;
    std::vector<char> buffer(65536);
    ASSERT_TRUE(WaitFor("the peer to read the stream to its end", [&] {
        for (;;) {
            int got = m_peer->Read(static_cast<int>(buffer.size()), buffer.data());
            if (got <= 0) {
                return got < 0;
            }
            received.append(buffer.data(), static_cast<size_t>(got));
        }
    }));
    EXPECT_EQ(static_cast<size_t>(taken), received.size())
        << "the write said it took " << taken << " of " << block.size()
        << " bytes, but the peer received " << received.size()
        << ": the bytes counted and never sent are lost";
    EXPECT_TRUE(received == block.substr(0, received.size()))
        << "the peer's bytes are not the block's first ones";
}

TEST(TcpFactoryTest, ServesTcpSchemesOnly)
{
    CServiceName tcp6("tcp6://::1:80");
    // "udp" is served by no transport, so the answer does not depend on where the TCP
    // factory sits in the chain.
    CServiceName udp("udp://127.0.0.1:80");
    std::unique_ptr<CClientBase> client(CTcpNetworkFactory::m_instance.CreateClient(&tcp6));
    EXPECT_NE(nullptr, dynamic_cast<CTcpClient*>(client.get()));
    CConsoleCapture capturedOut;
    CClientBase* udpClient = CTcpNetworkFactory::m_instance.CreateClient(&udp);
    CServerBase* tcp6Server = CTcpNetworkFactory::m_instance.CreateServer(&tcp6);
    capturedOut.Take();
    EXPECT_EQ(nullptr, udpClient);
    EXPECT_EQ(nullptr, tcp6Server);
}

}  // namespace
