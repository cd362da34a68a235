// A batch of the channel layer: its packages reach the channel in as few writes as the
// socket takes, every byte once and in push order, the bytes a batch has not offered yet
// never make the layer busy, what the socket does not take waits for the next flush, a
// failed write leaves an exact prefix on the wire, and nothing is written once the
// channel is closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/channelprotocol/Session.h"
#include "foundation/event/SelectReactor.h"
#include "support/MemoryChannel.h"

namespace {

typedef CMemoryChannel::Bytes Bytes;

class CText : public CPackage
{
public:
    explicit CText(const std::string& text)
    {
        ConstructAllocate(static_cast<int>(text.size()), 0);
        char* p = AllocateMax();
        text.copy(p, text.size());
    }
};

Bytes Of(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

class ChannelBatchTest : public ::testing::Test
{
protected:
    ChannelBatchTest() : channel(new CMemoryChannel()), session(&reactor, channel, 4358) {}

    CChannelProtocol* Layer() { return session.GetChannelProtocol(); }
    void Push(const std::string& text)
    {
        CText package(text);
        ASSERT_EQ(0, Layer()->Push(&package, nullptr));
    }

    CSelectReactor reactor;
    CMemoryChannel* channel;  // owned by the session
    CSession session;
};

}  // namespace

TEST_F(ChannelBatchTest, ABatchIsWrittenInOneWriteAtItsEndAndALonePackageToo)
{
    const struct
    {
        std::vector<std::string> packages;
        std::string wire;
    } cases[] = {
        {{"A"}, "A"},
        {{"AB", "CDE", "F"}, "ABCDEF"},
        {{"0123456789", "", "xyz"}, "0123456789xyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        const int calls = channel->WriteCalls();
        Layer()->BeginBatch();
        for (const std::string& p : c.packages) {
            Push(p);
            EXPECT_FALSE(Layer()->IsWriteBusy());
        }
        EXPECT_EQ(calls, channel->WriteCalls()) << "written before the batch's end";
        Layer()->EndBatch();
        EXPECT_EQ(calls + 1, channel->WriteCalls());
        EXPECT_EQ(Of(c.wire), channel->TakeWritten());
        EXPECT_FALSE(Layer()->IsWriteBusy());
    }
    // Outside a batch every push is written at once.
    Push("ab");
    Push("cd");
    EXPECT_EQ(Of("abcd"), channel->TakeWritten());
}

TEST_F(ChannelBatchTest, ABatchWritesOnceEightKilobytesWaitAndTheRestAtItsEnd)
{
    // 2000-byte packages: the fifth brings the unoffered bytes to 10000 (>= 8192), written
    // in runs of at most 8192; the sixth and seventh wait for the end.
    std::string wire;
    Layer()->BeginBatch();
    for (int i = 0; i < 7; i++) {
        std::string package(2000, static_cast<char>('a' + i));
        Push(package);
        wire += package;
        const int expectCalls = i < 4 ? 0 : 2;
        EXPECT_EQ(expectCalls, channel->WriteCalls()) << "after package " << i;
    }
    EXPECT_EQ(10000u, channel->Written().size());
    Layer()->EndBatch();
    EXPECT_EQ(3, channel->WriteCalls());
    EXPECT_EQ(Of(wire), channel->TakeWritten());
}

TEST_F(ChannelBatchTest, WhatTheSocketDoesNotTakeWaitsInOrderAndMakesTheLayerBusy)
{
    channel->SetWriteLimit(4);
    Layer()->BeginBatch();
    Push("ABC");
    Push("DEFG");
    Push("HI");
    Layer()->EndBatch();
    // One write of what the socket took; the rest is queued, offered and busy.
    EXPECT_EQ(1, channel->WriteCalls());
    EXPECT_EQ(Of("ABCD"), channel->Written());
    EXPECT_TRUE(Layer()->IsWriteBusy());
    // A batch pushed behind bytes the socket refused leaves after them.
    Layer()->BeginBatch();
    Push("JK");
    EXPECT_TRUE(Layer()->IsWriteBusy());
    Layer()->EndBatch();
    channel->SetWriteLimit(-1);
    EXPECT_EQ(0, Layer()->Flush());
    EXPECT_EQ(Of("ABCDEFGHIJK"), channel->TakeWritten());
    EXPECT_FALSE(Layer()->IsWriteBusy());
}

TEST_F(ChannelBatchTest, AWriteFailingMidBatchLeavesAnExactPrefixAndEndsTheSession)
{
    // The socket takes 3000 bytes of the write at 10000 unoffered, then fails.
    channel->SetWriteLimit(3000);
    Layer()->BeginBatch();
    Push(std::string(5000, 'a'));
    Push(std::string(5000, 'b'));
    channel->FailWrites(true);
    Push("c");
    Layer()->EndBatch();
    EXPECT_EQ(Bytes(3000, 'a'), channel->Written());
    EXPECT_TRUE(Layer()->IsWriteBusy());
    // The failure shows at the next flush, which ends the session: nothing more leaves.
    EXPECT_LT(Layer()->Flush(), 0);
    EXPECT_FALSE(channel->IsConnected());
    channel->FailWrites(false);
    channel->SetWriteLimit(-1);
    Layer()->Flush();
    EXPECT_EQ(Bytes(3000, 'a'), channel->Written());
}

TEST_F(ChannelBatchTest, NothingIsWrittenOnceTheChannelIsClosedMidBatch)
{
    Layer()->BeginBatch();
    Push("before");
    Layer()->CloseChannel();
    Push(std::string(9000, 'x'));  // past the write threshold
    Layer()->EndBatch();
    EXPECT_EQ(0, channel->WriteCalls());
    EXPECT_TRUE(channel->Written().empty());
}

TEST_F(ChannelBatchTest, NestedBatchesWriteAtTheOutermostEnd)
{
    Layer()->BeginBatch();
    Push("A");
    Layer()->BeginBatch();
    Push("B");
    Layer()->EndBatch();
    EXPECT_EQ(0, channel->WriteCalls());
    Push("C");
    Layer()->EndBatch();
    EXPECT_EQ(1, channel->WriteCalls());
    EXPECT_EQ(Of("ABC"), channel->Written());
}
