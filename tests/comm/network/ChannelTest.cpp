/*
 * Tests CChannel's public wrappers over a fake transport, and CNetworkFactory's answer to a scheme
 * it does not serve. Once SetLogFile is given a file, each wrapped call appends a record: a
 * 16-byte header, then the data. The header holds the select id big-endian first, the type at
 * offset 10, the data length at 12 and a zero at 14. FileBytes reads the file back so the tests
 * can check those bytes. After the first Disconnect, the channel answers on its own and ReadImp
 * and DisconnectImp are not reached again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/network/ServiceName.h"
#include "support/ConsoleCapture.h"
#include "support/TempDir.h"

namespace {

// Every read fills the buffer with 'x' and returns the full size, and writes report the whole
// length. The counters show whether the base class reached the transport.
class CFakeChannel : public CChannel
{
public:
    // The select id 0x01020304 has four distinct bytes, so b[0] == 0x01 and b[3] == 0x04 show the
    // log writes it big-endian.
    CFakeChannel() : CChannel(CT_TCP, 0x01020304) {}
    int reads = 0;
    int closes = 0;
    const char* GetRemoteName() override { return "peer"; }

protected:
    int ReadImp(int size, char* buffer) override
    {
        ++reads;
        memset(buffer, 'x', size);
        return size;
    }
    int WriteImp(int length, char*) override { return length; }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override
    {
        ++closes;
        return false;
    }
    bool CheckConnectionImp() override { return true; }
};

// After fflush, ftell is the write position at the end, which is the file's size. rewind goes back
// to the start for fread, and a short read fails the expectation.
std::vector<unsigned char> FileBytes(FILE* file)
{
    fflush(file);
    long size = ftell(file);
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    rewind(file);
    EXPECT_EQ(bytes.size(), fread(bytes.data(), 1, bytes.size(), file));
    return bytes;
}

// Reads a big-endian 16-bit field, e.g. bytes 0x00 0x05 give 5.
unsigned Get16(const std::vector<unsigned char>& b, size_t at)
{
    return (b[at] << 8) | b[at + 1];
}

TEST(ChannelTest, LogRecordsCarryTheirTypeLengthAndData)
{
    FILE* log = TempFile();
    ASSERT_NE(nullptr, log);
    CFakeChannel channel;
    channel.SetLogFile(log);  // type 0: "peer" and its NUL, 16 + 5 bytes
    char buffer[10];
    EXPECT_EQ(10, channel.Read(10, buffer));  // type 1: 16 + 10 bytes
    EXPECT_FALSE(channel.Disconnect());       // type 5: 16 bytes
    std::vector<unsigned char> b = FileBytes(log);
    // The three records take 16 + 5, 16 + 10 and 16 bytes, 63 in all, so the second starts at 21
    // and the third at 21 + 26 = 47.
    ASSERT_EQ(21u + 26u + 16u, b.size());
    // first record: select id big-endian, type 0, length 5, reserved 0, "peer\0"
    EXPECT_EQ(0x01, b[0]);
    EXPECT_EQ(0x04, b[3]);
    EXPECT_EQ(0u, Get16(b, 10));
    EXPECT_EQ(5u, Get16(b, 12));
    EXPECT_EQ(0u, Get16(b, 14));
    EXPECT_EQ(0, memcmp(&b[16], "peer\0", 5));
    EXPECT_EQ(1u, Get16(b, 21 + 10));
    EXPECT_EQ(10u, Get16(b, 21 + 12));
    EXPECT_EQ('x', b[21 + 16]);
    EXPECT_EQ(5u, Get16(b, 47 + 10));
    EXPECT_EQ(0u, Get16(b, 47 + 12));
    fclose(log);
}

TEST(ChannelTest, ClosedChannelRefusesWithoutTheTransport)
{
    FILE* log = TempFile();
    ASSERT_NE(nullptr, log);
    CFakeChannel channel;
    EXPECT_TRUE(channel.IsConnected());
    EXPECT_FALSE(channel.Disconnect());
    channel.SetLogFile(log);
    char buffer[4];
    EXPECT_EQ(-1, channel.Read(4, buffer));
    EXPECT_EQ(-1, channel.Write(4, buffer));
    EXPECT_EQ(0, channel.reads);
    EXPECT_FALSE(channel.Disconnect());  // already closed: no record, no close
    EXPECT_EQ(1, channel.closes);
    EXPECT_FALSE(channel.Available());
    EXPECT_FALSE(channel.CheckConnection());
    std::vector<unsigned char> b = FileBytes(log);
    // After the type 0 record, only two records with no data follow, of types 6 and 7, at offsets
    // 21 and 37.
    ASSERT_EQ(21u + 16u + 16u, b.size());
    EXPECT_EQ(6u, Get16(b, 21 + 10));
    EXPECT_EQ(7u, Get16(b, 37 + 10));
    fclose(log);
}

// The reactor thread closes the channel while a sender is inside CheckConnection: the
// check must not mark the closed channel connected again, or a later Disconnect would
// close the descriptor a second time (by then maybe another connection's).
class CClosedDuringCheckChannel : public CFakeChannel
{
protected:
    // The channel is closed inside the check, as the reactor would do, while the transport still
    // reports success.
    bool CheckConnectionImp() override
    {
        Disconnect();
        return true;
    }
};

TEST(ChannelTest, CheckNeverReopensAChannelClosedMeanwhile)
{
    CClosedDuringCheckChannel channel;
    // CheckConnection must report false and leave the channel closed, so the last Disconnect does
    // not reach DisconnectImp a second time.
    EXPECT_FALSE(channel.CheckConnection());
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_FALSE(channel.Disconnect());
    EXPECT_EQ(1, channel.closes);
}

TEST(ChannelTest, BaseAnswersAndRemoteLocationCopy)
{
    CFakeChannel channel;
    EXPECT_EQ(nullptr, channel.GetRemoteLocation());
    char text[] = "tcp://192.0.2.1:80";
    channel.SetRemoteLocation(text);
    // Changing the caller's buffer leaves the stored location as it was, so SetRemoteLocation
    // keeps its own copy.
    text[0] = 'X';
    EXPECT_STREQ("tcp://192.0.2.1:80", channel.GetRemoteLocation());
    EXPECT_STREQ("nulladdr", channel.GetLocalAddr());
    EXPECT_EQ(0, channel.GetLocalPort());
    EXPECT_EQ(nullptr, channel.GetRemoteCommonName());
    EXPECT_EQ(0x01020304, channel.GetSelectId());
}

TEST(NetworkFactoryTest, UnservedSchemeGivesNullAndClosesTheSocket)
{
    CServiceName ssl("ssl://192.0.2.10:80");
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    CConsoleCapture capturedOut;
    // ssl is not served, so each call returns null and writes one RuntimeError line on standard
    // output. The call given a descriptor also closes it.
    CChannel* onDescriptor = CNetworkFactory::GetInstance()->CreateChannel(&ssl, pair[0]);
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&ssl);
    CServerBase* server = CNetworkFactory::GetInstance()->CreateServer(&ssl);
    std::string out = capturedOut.Take();
    EXPECT_EQ(nullptr, onDescriptor);
    EXPECT_EQ(nullptr, channel);
    EXPECT_EQ(nullptr, server);
    EXPECT_EQ(0u, out.find("RuntimeError:Unknown channel in CServiceName in line "));
    EXPECT_EQ(-1, fcntl(pair[0], F_GETFD));  // closed by the chain
    close(pair[1]);
}

TEST(NetworkFactoryTest, BaseInstanceServesNothing)
{
    CServiceName tcp("tcp://127.0.0.1:1");
    CConsoleCapture capturedOut;
    CClientBase* client = g_NetworkFactory.CreateClient(&tcp);
    CClientBase* bound = g_NetworkFactory.CreateClient(&tcp, &tcp);
    std::string out = capturedOut.Take();
    EXPECT_EQ(nullptr, client);
    EXPECT_EQ(nullptr, bound);
    EXPECT_EQ(0u, out.find("RuntimeError:Unknown channel in CServiceName"));
}

}  // namespace
