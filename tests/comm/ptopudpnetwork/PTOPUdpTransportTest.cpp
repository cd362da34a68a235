#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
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
#include "support/ProcessResources.h"

namespace {

bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Reads one datagram through the channel once its socket has one waiting, into *read
// (what Read returned). Asserts: callers wrap it in ASSERT_NO_FATAL_FAILURE.
void ReadWhenReady(CChannel* channel, char* buffer, int size, int* read)
{
    ASSERT_TRUE(WaitReadable(channel->GetSelectId())) << "no datagram reached the channel";
    *read = channel->Read(size, buffer);
}

class PTOPUdpClientChannelTest : public ::testing::Test
{
protected:
    PTOPUdpClientChannelTest() : name(peer.Location().c_str()) {}
    ~PTOPUdpClientChannelTest() override
    {
        if (channel) {
            channel->Disconnect();
        }
    }
    // The channel goes to the peer: made only once the peer is bound.
    void SetUp() override
    {
        ASSERT_TRUE(peer.Bound());
        channel.reset(CNetworkFactory::GetInstance()->CreateChannel(&name));
    }
    // The channel's first datagram gives its socket a port the peer can answer. Asserts:
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Introduce()
    {
        ASSERT_TRUE(channel);
        ASSERT_EQ(1, channel->Write(1, const_cast<char*>("i")));
        std::string got;
        ASSERT_TRUE(peer.Receive(&got)) << "the channel's first datagram never reached the peer";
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

// A sender that is not the peer: the peer's address with another port, or the peer's port on
// another address of the loopback network.
struct TStranger
{
    const char* name;
    const char* ip;
    bool peersPort;  // sends from the peer's port; else from a port of its own
};
const TStranger kStrangers[] = {
    {"another port of the peer's address", "127.0.0.1", false},
    {"the peer's port on another address", "127.0.0.2", true},
};

// Each stranger's datagram is taken and dropped, and the peer's next one read.
TEST_F(PTOPUdpClientChannelTest, StrangersDatagramIsDroppedAndThePeersNextOneRead)
{
    ASSERT_NO_FATAL_FAILURE(Introduce());
    for (const TStranger& row : kStrangers) {
        SCOPED_TRACE(row.name);
        CUdpPeer stranger(row.ip, row.peersPort ? peer.Port() : 0);
        ASSERT_TRUE(stranger.Bound());
        ASSERT_TRUE(stranger.SendTo(peer.LastSenderPort(), "zz"));
        ASSERT_TRUE(peer.Reply("xyz1"));
        char buffer[64];
        int read = -1;
        ASSERT_NO_FATAL_FAILURE(ReadWhenReady(channel.get(), buffer, sizeof(buffer), &read));
        EXPECT_EQ(0, read) << "the channel read the datagram \"zz\" of " << row.name
                           << ", which is not its peer 127.0.0.1:" << peer.Port();
        ASSERT_NO_FATAL_FAILURE(ReadWhenReady(channel.get(), buffer, sizeof(buffer), &read));
        ASSERT_EQ(4, read) << "the peer's datagram \"xyz1\", sent after the stranger's";
        EXPECT_EQ("xyz1", std::string(buffer, 4));
    }
}

TEST_F(PTOPUdpClientChannelTest, DatagramLongerThanTheBufferIsDroppedWhole)
{
    ASSERT_NO_FATAL_FAILURE(Introduce());
    ASSERT_TRUE(peer.Reply("123456"));
    ASSERT_TRUE(peer.Reply("ok"));
    char buffer[4];
    int read = -1;
    ASSERT_NO_FATAL_FAILURE(ReadWhenReady(channel.get(), buffer, sizeof(buffer), &read));
    EXPECT_EQ(0, read);
    ASSERT_NO_FATAL_FAILURE(ReadWhenReady(channel.get(), buffer, sizeof(buffer), &read));
    ASSERT_EQ(2, read);
    EXPECT_EQ("ok", std::string(buffer, 2));
}

// A datagram socket has no end of stream: an empty datagram, one or several in a row, is
// taken and dropped, and the peer's next datagram is read.
TEST_F(PTOPUdpClientChannelTest, EmptyDatagramOfThePeerIsDroppedAndTheNextOneRead)
{
    ASSERT_NO_FATAL_FAILURE(Introduce());
    char buffer[16];
    EXPECT_EQ(0, channel->Read(sizeof(buffer), buffer));
    ASSERT_TRUE(peer.Reply(""));
    ASSERT_TRUE(peer.Reply(""));
    ASSERT_TRUE(peer.Reply("abc"));
    const int expected[] = {0, 0, 3};  // the two empty datagrams taken, then "abc"
    int read = -1;
    for (int length : expected) {
        ASSERT_NO_FATAL_FAILURE(ReadWhenReady(channel.get(), buffer, sizeof(buffer), &read));
        ASSERT_EQ(length, read);
    }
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

// An address the client cannot send to gives no channel, says so in its line, and leaves no
// descriptor open.
TEST(PTOPUdpClientTest, AddressWithoutADestinationGivesNoChannelAndKeepsNoDescriptor)
{
    struct TCase
    {
        const char* address;
        const char* lineStart;  // what the printed output starts with
    };
    const TCase cases[] = {
        {"udpp://192.0.2.10", "DesignError:Invalid port in line "},
        {"udpp://bad host:9", ""},
    };
    for (const TCase& c : cases) {
        CServiceName name(c.address);
        const std::map<std::string, std::string> before = ProcessDescriptors();
        CConsoleCapture capturedOut;
        CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name);
        std::string out = capturedOut.Take();
        EXPECT_EQ(nullptr, channel) << c.address << ": a channel was made for an address with no "
                                    << "destination";
        delete channel;
        EXPECT_EQ(0u, out.find(c.lineStart))
            << c.address << ": the output was to start with \"" << c.lineStart << "\": " << out;
        EXPECT_EQ("", NewEntries(before, ProcessDescriptors()))
            << c.address << ": the descriptors the failed connect left open";
    }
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
        CConsoleCapture capturedOut;
        std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&name));
        capturedOut.Take();
        EXPECT_EQ(nullptr, dynamic_cast<CPTOPUdpClient*>(client.get())) << text;
    }
}

class PTOPUdpServerTest : public ::testing::Test
{
protected:
    PTOPUdpServerTest() : name("udpp://127.0.0.1:0") {}
    void SetUp() override
    {
        server.reset(CNetworkFactory::GetInstance()->CreateServer(&name));
        ASSERT_TRUE(server) << "no server for " << name.GetLocation();
        sockaddr_in local;
        socklen_t length = sizeof(local);
        ASSERT_EQ(0, getsockname(server->GetId(), reinterpret_cast<sockaddr*>(&local), &length));
        port = ntohs(local.sin_port);
    }
    // The server's channel for the datagram waiting once one has arrived; null when none
    // arrived by the test's deadline (*arrived false) or Accept gave none. Asserts
    // nothing, so that it may run while the console is captured.
    CChannel* AcceptWhenReady(bool* arrived)
    {
        *arrived = WaitReadable(server->GetId());
        return *arrived ? server->Accept(0) : nullptr;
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
    ASSERT_TRUE(sender.Bound());
    ASSERT_TRUE(sender.SendTo(port, "hi"));
    // Everything the server and its channel do runs inside the capture, so the output
    // checked is all of theirs; what they gave is checked once it has ended.
    bool arrived = false;
    bool made = false;
    bool secondAccepted = true;  // the same sender, its datagram still waiting
    int read = -1;
    char buffer[16];
    int written = -1;
    std::string got;
    bool answered = false;
    bool open = false;
    std::string out;
    {
        CConsoleCapture printed;
        CChannel* channel = AcceptWhenReady(&arrived);
        made = channel != nullptr;
        if (made) {
            CChannel* second = server->Accept(0);
            secondAccepted = second != nullptr;
            delete second;
            read = channel->Read(sizeof(buffer), buffer);
            // Answers go to the sender.
            written = channel->Write(3, const_cast<char*>("ack"));
            answered = sender.Receive(&got);
            // Closing a server's channel leaves the shared socket open.
            channel->Disconnect();
            open = IsOpen(server->GetId());
            delete channel;
        }
        out = printed.Take();
    }
    ASSERT_TRUE(arrived) << "the sender's datagram never reached the server";
    ASSERT_TRUE(made) << "no channel for a new sender";
    EXPECT_FALSE(secondAccepted);
    ASSERT_EQ(2, read);
    EXPECT_EQ("hi", std::string(buffer, 2));
    EXPECT_EQ(3, written);
    ASSERT_TRUE(answered) << "the channel's answer never reached the sender";
    EXPECT_EQ("ack", got);
    EXPECT_TRUE(open);
    EXPECT_EQ("create peer-to-peer channel ok " + Key(sender) + "\n" +
                  "remove peer-to-peer channel ok " + Key(sender) + "\n",
              out);
}

// A channel leaves the datagram of every sender but its peer for the server, which gives that
// sender a channel of its own: another port of the peer's address, and the peer's port on
// another address.
TEST_F(PTOPUdpServerTest, ChannelLeavesAnotherSendersDatagramForTheServer)
{
    CUdpPeer first;
    ASSERT_TRUE(first.Bound());
    ASSERT_TRUE(first.SendTo(port, "a"));
    // Each channel made or removed prints a line: captured, and nothing asserted meanwhile.
    CConsoleCapture quiet;
    bool arrived = false;
    std::unique_ptr<CChannel> firstChannel(AcceptWhenReady(&arrived));
    quiet.Take();
    ASSERT_TRUE(arrived) << "the first sender's datagram never reached the server";
    ASSERT_TRUE(firstChannel);
    char buffer[16];
    ASSERT_EQ(1, firstChannel->Read(sizeof(buffer), buffer));
    for (const TStranger& row : kStrangers) {
        SCOPED_TRACE(row.name);
        CUdpPeer second(row.ip, row.peersPort ? first.Port() : 0);
        ASSERT_TRUE(second.Bound());
        ASSERT_TRUE(second.SendTo(port, "bb"));
        ASSERT_TRUE(WaitReadable(server->GetId()))
            << "the second sender's datagram never reached the server";
        EXPECT_EQ(0, firstChannel->Read(sizeof(buffer), buffer))
            << "the first sender's channel read the datagram \"bb\" of " << row.name
            << ", which is not its peer 127.0.0.1:" << first.Port();
        quiet.Start();
        std::unique_ptr<CChannel> secondChannel(server->Accept(0));
        quiet.Take();
        ASSERT_TRUE(secondChannel) << "no channel of its own for " << row.name;
        ASSERT_EQ(2, secondChannel->Read(sizeof(buffer), buffer))
            << "the datagram \"bb\" of " << row.name << " through its own channel";
        EXPECT_EQ("bb", std::string(buffer, 2));
        quiet.Start();
        secondChannel.reset();
        quiet.Take();
    }
    quiet.Start();
    firstChannel.reset();
}

TEST_F(PTOPUdpServerTest, NothingWaitingGivesNoChannel)
{
    CConsoleCapture capturedOut;
    CChannel* channel = server->Accept(0);
    EXPECT_EQ("", capturedOut.Take());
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
