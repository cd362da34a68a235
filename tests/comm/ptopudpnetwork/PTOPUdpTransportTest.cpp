#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/network/ServerBase.h"
#include "comm/network/ServiceName.h"
#include "comm/ptopudpnetwork/PTOPUdpChannel.h"
#include "comm/ptopudpnetwork/PTOPUdpClient.h"
#include "comm/ptopudpnetwork/PTOPUdpServer.h"
#include "comm/ptopudpnetwork/UdpPeer.h"
#include "support/ConsoleCapture.h"

namespace {

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Reads one datagram through the channel once its socket has one waiting.
int ReadWhenReady(CChannel* channel, char* buffer, int size)
{
    WaitReadable(channel->GetSelectId());
    return channel->Read(size, buffer);
}

class PTOPUdpClientChannelTest : public ::testing::Test
{
protected:
    PTOPUdpClientChannelTest() : name(peer.Location().c_str())
    {
        channel.reset(CNetworkFactory::GetInstance()->CreateChannel(&name));
    }
    ~PTOPUdpClientChannelTest() override
    {
        if (channel) {
            channel->Disconnect();
        }
    }
    // The channel's first datagram gives its socket a port the peer can answer.
    void Introduce()
    {
        ASSERT_EQ(1, channel->Write(1, const_cast<char*>("i")));
        std::string got;
        ASSERT_TRUE(peer.Receive(&got));
    }

    CUdpPeer peer;
    CServiceName name;
    std::unique_ptr<CChannel> channel;
};

TEST_F(PTOPUdpClientChannelTest, EachWriteIsOneDatagramToThePeer)
{
    ASSERT_TRUE(channel);
    EXPECT_EQ(CT_PTOPUDP, channel->GetChannelType());
    EXPECT_EQ(3, channel->Write(3, const_cast<char*>("abc")));
    EXPECT_EQ(2, channel->Write(2, const_cast<char*>("de")));
    std::string first, second;
    ASSERT_TRUE(peer.Receive(&first));
    ASSERT_TRUE(peer.Receive(&second));
    EXPECT_EQ("abc", first);
    EXPECT_EQ("de", second);
    // Never connected: no peer name.
    EXPECT_STREQ("", channel->GetRemoteName());
}

TEST_F(PTOPUdpClientChannelTest, StrangersDatagramIsDroppedAndThePeersNextOneRead)
{
    Introduce();
    CUdpPeer stranger;
    ASSERT_TRUE(stranger.SendTo(peer.LastSenderPort(), "zz"));
    ASSERT_TRUE(peer.Reply("xyz1"));
    char buffer[64];
    EXPECT_EQ(0, ReadWhenReady(channel.get(), buffer, sizeof(buffer)));
    ASSERT_EQ(4, ReadWhenReady(channel.get(), buffer, sizeof(buffer)));
    EXPECT_EQ("xyz1", std::string(buffer, 4));
}

TEST_F(PTOPUdpClientChannelTest, DatagramLongerThanTheBufferIsDroppedWhole)
{
    Introduce();
    ASSERT_TRUE(peer.Reply("123456"));
    ASSERT_TRUE(peer.Reply("ok"));
    char buffer[4];
    EXPECT_EQ(0, ReadWhenReady(channel.get(), buffer, sizeof(buffer)));
    ASSERT_EQ(2, ReadWhenReady(channel.get(), buffer, sizeof(buffer)));
    EXPECT_EQ("ok", std::string(buffer, 2));
}

// A datagram socket has no end of stream: an empty datagram, one or several in a row, is
// taken and dropped, and the peer's next datagram is read.
TEST_F(PTOPUdpClientChannelTest, EmptyDatagramOfThePeerIsDroppedAndTheNextOneRead)
{
    Introduce();
    char buffer[16];
    EXPECT_EQ(0, channel->Read(sizeof(buffer), buffer));
    ASSERT_TRUE(peer.Reply(""));
    ASSERT_TRUE(peer.Reply(""));
    ASSERT_TRUE(peer.Reply("abc"));
    EXPECT_EQ(0, ReadWhenReady(channel.get(), buffer, sizeof(buffer)));
    EXPECT_EQ(0, ReadWhenReady(channel.get(), buffer, sizeof(buffer)));
    ASSERT_EQ(3, ReadWhenReady(channel.get(), buffer, sizeof(buffer)));
    EXPECT_EQ("abc", std::string(buffer, 3));
    EXPECT_TRUE(channel->IsConnected());
}

TEST_F(PTOPUdpClientChannelTest, DisconnectClosesTheClientsSocket)
{
    int fd = channel->GetSelectId();
    ASSERT_TRUE(IsOpen(fd));
    EXPECT_FALSE(channel->Disconnect());
    EXPECT_FALSE(IsOpen(fd));
}

TEST(PTOPUdpClientTest, PortZeroWritesInvalidPortAndGivesNoChannel)
{
    CServiceName name("udpp://192.0.2.10");
    testing::internal::CaptureStdout();
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, channel);
    EXPECT_EQ(0u, out.find("DesignError:Invalid port in line ")) << out;
}

TEST(PTOPUdpNetworkFactoryTest, OnlyTheSchemeUdppIsServedHere)
{
    const char* served[] = {"udpp://127.0.0.1:9"};
    const char* passed[] = {"udp://127.0.0.1:9", "udpp6://127.0.0.1:9"};
    for (const char* text : served) {
        CServiceName name(text);
        std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&name));
        EXPECT_NE(nullptr, dynamic_cast<CPTOPUdpClient*>(client.get())) << text;
    }
    for (const char* text : passed) {
        CServiceName name(text);
        testing::internal::CaptureStdout();
        std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&name));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(nullptr, dynamic_cast<CPTOPUdpClient*>(client.get())) << text;
    }
}

class PTOPUdpServerTest : public ::testing::Test
{
protected:
    PTOPUdpServerTest() : name("udpp://127.0.0.1:0")
    {
        server.reset(CNetworkFactory::GetInstance()->CreateServer(&name));
        sockaddr_in local;
        socklen_t length = sizeof(local);
        getsockname(server->GetId(), reinterpret_cast<sockaddr*>(&local), &length);
        port = ntohs(local.sin_port);
    }
    CChannel* AcceptWhenReady()
    {
        WaitReadable(server->GetId());
        return server->Accept(0);
    }
    std::string Key(const CUdpPeer& sender) const
    {
        return "127.0.0.1:" + std::to_string(sender.Port());
    }

    CServiceName name;
    std::unique_ptr<CServerBase> server;
    int port = 0;
};

TEST_F(PTOPUdpServerTest, NewSenderGetsOneChannelThatReadsItsDatagram)
{
    ASSERT_NE(nullptr, dynamic_cast<CPTOPUdpServer*>(server.get()));
    CUdpPeer sender;
    ASSERT_TRUE(sender.SendTo(port, "hi"));
    CConsoleCapture printed;
    CChannel* channel = AcceptWhenReady();
    std::string out = printed.Take();
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(nullptr, server->Accept(0));  // the same sender, datagram still waiting
    char buffer[16];
    ASSERT_EQ(2, channel->Read(sizeof(buffer), buffer));
    EXPECT_EQ("hi", std::string(buffer, 2));
    // Answers go to the sender.
    EXPECT_EQ(3, channel->Write(3, const_cast<char*>("ack")));
    std::string got;
    ASSERT_TRUE(sender.Receive(&got));
    EXPECT_EQ("ack", got);
    // Closing a server's channel leaves the shared socket open.
    printed.Start();
    channel->Disconnect();
    const bool open = IsOpen(server->GetId());
    delete channel;
    out += printed.Take();
    EXPECT_TRUE(open);
    EXPECT_EQ("create peer-to-peer channel ok " + Key(sender) + "\n" +
                  "remove peer-to-peer channel ok " + Key(sender) + "\n",
              out);
}

TEST_F(PTOPUdpServerTest, ChannelLeavesAnotherSendersDatagramForTheServer)
{
    CUdpPeer first, second;
    ASSERT_TRUE(first.SendTo(port, "a"));
    // Each channel made or removed prints a line: captured, and nothing asserted meanwhile.
    CConsoleCapture quiet;
    std::unique_ptr<CChannel> firstChannel(AcceptWhenReady());
    quiet.Take();
    ASSERT_TRUE(firstChannel);
    char buffer[16];
    ASSERT_EQ(1, firstChannel->Read(sizeof(buffer), buffer));
    ASSERT_TRUE(second.SendTo(port, "bb"));
    WaitReadable(server->GetId());
    EXPECT_EQ(0, firstChannel->Read(sizeof(buffer), buffer));
    quiet.Start();
    std::unique_ptr<CChannel> secondChannel(server->Accept(0));
    quiet.Take();
    ASSERT_TRUE(secondChannel);
    ASSERT_EQ(2, secondChannel->Read(sizeof(buffer), buffer));
    EXPECT_EQ("bb", std::string(buffer, 2));
    quiet.Start();
    secondChannel.reset();
    firstChannel.reset();
}

TEST_F(PTOPUdpServerTest, NothingWaitingGivesNoChannel)
{
    testing::internal::CaptureStdout();
    CChannel* channel = server->Accept(0);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, channel);
}

}  // namespace

namespace {

// A port held by a socket without SO_REUSEADDR cannot be bound again: fatal.
void BindTakenPort()
{
    dup2(2, 1);
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(holder, reinterpret_cast<sockaddr*>(&local), &length);
    std::string location = "udpp://127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    CServiceName name(location.c_str());
    CPTOPUdpServer server(&name);
}

TEST(PTOPUdpServerDeathTest, PortThatCannotBeBoundIsFatal)
{
    EXPECT_DEATH(BindTakenPort(),
                 "RuntimeError:Can not bind port for peer-to-peer udp CServer in line [0-9]+ of "
                 "file .*PTOPUdpServer");
}

}  // namespace
