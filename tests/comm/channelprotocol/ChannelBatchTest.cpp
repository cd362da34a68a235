// The writes of the channel layer. A batch: its packages reach the channel in as few
// writes as the socket takes, every byte once and in push order, the bytes a batch has
// not offered yet never make the layer busy, what the socket does not take waits for the
// next flush, a failed write leaves an exact prefix on the wire, and nothing is written
// once the channel is closed. A lone package with nothing queued (ChannelWriteTest): the
// same bytes in the same order, what the socket does not take left whole before any later
// package with a wake of the reactor, at most 8 writes per push, a failed write shown at
// the next flush. The reactor's flushes while a request thread holds the send lock
// (ChannelSendLockTest): nothing written, and the queue sent once the holder has let go
// and woken the reactor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/channelprotocol/Session.h"
#include "support/HandDrivenReactor.h"
#include "support/MemoryChannel.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/StepThread.h"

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

// A session's channel layer over a memory channel, with a reactor driven by hand.
struct CLayerOnMemory
{
    CLayerOnMemory() : channel(new CMemoryChannel()), session(&reactor, channel, 4358) {}

    CChannelProtocol* Layer() { return session.GetChannelProtocol(); }
    // Pushes text as one package; a fatal failure when the layer refuses it.
    void Push(const std::string& text)
    {
        CText package(text);
        ASSERT_EQ(0, Layer()->Push(&package, nullptr));
    }

    CHandDrivenReactor reactor;
    CMemoryChannel* channel;  // owned by the session
    CSession session;
};

class ChannelBatchTest : public ::testing::Test, protected CLayerOnMemory
{
};

typedef ChannelBatchTest ChannelWriteTest;
typedef ChannelBatchTest ChannelSendLockTest;

// The same layer on a clock that only the test moves, held from before the reactor is made:
// the layer's flush timer comes due at the millisecond the test steps the clock to.
class ChannelFlushTimerTest : public ::testing::Test
{
protected:
    // ms on the test's clock, then the reactor's own timers at the new time.
    void Step(unsigned int ms)
    {
        CMonotonicClockTestAccess::AdvanceForTest(ms);
        on.reactor.CheckTimer();
    }

    CMonotonicClockTestAccess::CHold hold;  // first: held before the reactor reads the clock
    CLayerOnMemory on;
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
            ASSERT_NO_FATAL_FAILURE(Push(p));
            EXPECT_FALSE(Layer()->IsWriteBusy());
        }
        EXPECT_EQ(calls, channel->WriteCalls()) << "written before the batch's end";
        Layer()->EndBatch();
        EXPECT_EQ(calls + 1, channel->WriteCalls());
        EXPECT_EQ(Of(c.wire), channel->TakeWritten());
        EXPECT_FALSE(Layer()->IsWriteBusy());
    }
    // Outside a batch every push is written at once.
    ASSERT_NO_FATAL_FAILURE(Push("ab"));
    ASSERT_NO_FATAL_FAILURE(Push("cd"));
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
        ASSERT_NO_FATAL_FAILURE(Push(package));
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
    ASSERT_NO_FATAL_FAILURE(Push("ABC"));
    ASSERT_NO_FATAL_FAILURE(Push("DEFG"));
    ASSERT_NO_FATAL_FAILURE(Push("HI"));
    Layer()->EndBatch();
    // One write of what the socket took; the rest is queued, offered and busy.
    EXPECT_EQ(1, channel->WriteCalls());
    EXPECT_EQ(Of("ABCD"), channel->Written());
    EXPECT_TRUE(Layer()->IsWriteBusy());
    // A batch pushed behind bytes the socket refused leaves after them.
    Layer()->BeginBatch();
    ASSERT_NO_FATAL_FAILURE(Push("JK"));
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
    ASSERT_NO_FATAL_FAILURE(Push(std::string(5000, 'a')));
    ASSERT_NO_FATAL_FAILURE(Push(std::string(5000, 'b')));
    channel->FailWrites(true);
    ASSERT_NO_FATAL_FAILURE(Push("c"));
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
    ASSERT_NO_FATAL_FAILURE(Push("before"));
    Layer()->CloseChannel();
    ASSERT_NO_FATAL_FAILURE(Push(std::string(9000, 'x')));  // past the write threshold
    Layer()->EndBatch();
    EXPECT_EQ(0, channel->WriteCalls());
    EXPECT_TRUE(channel->Written().empty());
}

TEST_F(ChannelBatchTest, NestedBatchesWriteAtTheOutermostEnd)
{
    Layer()->BeginBatch();
    ASSERT_NO_FATAL_FAILURE(Push("A"));
    Layer()->BeginBatch();
    ASSERT_NO_FATAL_FAILURE(Push("B"));
    Layer()->EndBatch();
    EXPECT_EQ(0, channel->WriteCalls());
    ASSERT_NO_FATAL_FAILURE(Push("C"));
    Layer()->EndBatch();
    EXPECT_EQ(1, channel->WriteCalls());
    EXPECT_EQ(Of("ABC"), channel->Written());
}

TEST_F(ChannelWriteTest, WhatTheSocketDoesNotTakeOfALonePackageLeavesWholeBeforeAnyLaterOne)
{
    const struct
    {
        int limit;  // of the first write; negative: none
        std::string firstWrite;
    } cases[] = {
        {-1, "ABCDEF"},  // all taken: nothing waits, no wake
        {4, "ABCD"},     // a partial write
        {1, "A"},
        {0, ""},  // a full socket
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        channel->SetWriteLimit(c.limit);
        reactor.TakeWakeForTest();
        const int before = channel->WriteCalls();
        ASSERT_NO_FATAL_FAILURE(Push("ABCDEF"));
        EXPECT_EQ(before + 1, channel->WriteCalls());
        EXPECT_EQ(Of(c.firstWrite), channel->Written());
        const bool left = c.firstWrite.size() < 6;
        EXPECT_EQ(left, Layer()->IsWriteBusy());
        EXPECT_EQ(left, reactor.TakeWakeForTest()) << "the reactor must watch for writability";
        // The socket now takes everything: the rest of the first package still leaves
        // before the second.
        channel->SetWriteLimit(-1);
        ASSERT_NO_FATAL_FAILURE(Push("GH"));
        EXPECT_EQ(0, Layer()->Flush());
        EXPECT_EQ(Of("ABCDEFGH"), channel->TakeWritten());
        EXPECT_FALSE(Layer()->IsWriteBusy());
        EXPECT_EQ(0, Layer()->Flush());
        EXPECT_TRUE(channel->TakeWritten().empty()) << "a byte written twice";
        // Back to the direct road: one write of the whole package.
        const int calls = channel->WriteCalls();
        ASSERT_NO_FATAL_FAILURE(Push("IJ"));
        EXPECT_EQ(calls + 1, channel->WriteCalls());
        EXPECT_EQ(Of("IJ"), channel->TakeWritten());
    }
}

TEST_F(ChannelWriteTest, ALonePackageTakesAtMostEightWritesOfEightKilobytesPerPush)
{
    const struct
    {
        int length;
        int writes;
        int left;
    } cases[] = {
        {8192, 1, 0},
        {8193, 2, 0},
        {8 * 8192, 8, 0},      // the bound
        {8 * 8192 + 1, 8, 1},  // one past it: its last byte waits for a flush
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        reactor.TakeWakeForTest();
        std::string package;
        for (int i = 0; i < c.length; i++) {
            package += static_cast<char>('a' + i % 26);
        }
        const int calls = channel->WriteCalls();
        ASSERT_NO_FATAL_FAILURE(Push(package));
        EXPECT_EQ(calls + c.writes, channel->WriteCalls());
        EXPECT_EQ(static_cast<size_t>(c.length - c.left), channel->Written().size());
        EXPECT_EQ(c.left > 0, Layer()->IsWriteBusy());
        EXPECT_EQ(c.left > 0, reactor.TakeWakeForTest());
        EXPECT_EQ(0, Layer()->Flush());
        EXPECT_EQ(Of(package), channel->TakeWritten());
    }
}

TEST(ChannelWriteFailureTest, AFailedWriteOfALonePackageShowsAtTheNextFlushAndNothingLeavesAfter)
{
    const struct
    {
        int limit;  // of the writes before the failure; negative: none
        std::string prefix;
    } cases[] = {
        {-1, ""},   // the package's own write fails
        {2, "AB"},  // a partial write; the flush of the rest fails
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        CLayerOnMemory setup;
        setup.channel->SetWriteLimit(c.limit);
        setup.channel->FailWrites(c.prefix.empty());
        ASSERT_NO_FATAL_FAILURE(setup.Push("ABCDEF"));
        EXPECT_EQ(Of(c.prefix), setup.channel->Written());
        EXPECT_TRUE(setup.Layer()->IsWriteBusy());
        EXPECT_TRUE(setup.reactor.TakeWakeForTest());
        setup.channel->FailWrites(true);
        EXPECT_LT(setup.Layer()->Flush(), 0);
        EXPECT_FALSE(setup.channel->IsConnected()) << "the failure ends the session";
        setup.channel->FailWrites(false);
        setup.channel->SetWriteLimit(-1);
        const int calls = setup.channel->WriteCalls();
        ASSERT_NO_FATAL_FAILURE(setup.Push("late"));
        setup.Layer()->Flush();
        EXPECT_EQ(calls, setup.channel->WriteCalls());
        EXPECT_EQ(Of(c.prefix), setup.channel->Written());
    }
}

TEST_F(ChannelWriteTest, NothingIsWrittenOnceTheChannelIsClosed)
{
    channel->SetWriteLimit(2);
    ASSERT_NO_FATAL_FAILURE(Push("ABCDEF"));
    Layer()->CloseChannel();  // between a partial write and the flush of the rest
    channel->SetWriteLimit(-1);
    Layer()->Flush();
    ASSERT_NO_FATAL_FAILURE(Push("GH"));
    Layer()->Flush();
    EXPECT_EQ(1, channel->WriteCalls());
    EXPECT_EQ(Of("AB"), channel->Written());
    // A lone package pushed once the channel is closed is never offered.
    CLayerOnMemory closed;
    closed.Layer()->CloseChannel();
    ASSERT_NO_FATAL_FAILURE(closed.Push("XY"));
    EXPECT_EQ(0, closed.channel->WriteCalls());
}

// A request thread holds the send lock mid-call (it has pushed a package behind bytes the
// socket did not take) when the socket takes bytes again. Each of the reactor's roads to
// the queue (output readiness, the flush timer, a flush of its own, the write id of its
// poll) leaves the queue to the holder: nothing is written, nothing interleaves with the
// call's packages. Once the holder lets go, the reactor is woken, asks to write, and its
// flush sends the queue whole, in push order.
TEST_F(ChannelSendLockTest, TheReactorWritesNothingWhileARequestThreadHoldsTheSendLock)
{
    CSendLock* lock = Layer()->GetSendLock();
    ASSERT_NE(nullptr, lock);
    CStepThread caller;
    const char* const kRoads[] = {"HandleOutput", "OnTimer", "FlushFromReactor", "GetIds"};
    for (int road = 0; road < 4; road++) {
        SCOPED_TRACE(kRoads[road]);
        channel->SetWriteLimit(0);
        ASSERT_NO_FATAL_FAILURE(Push("queued"));
        ASSERT_NO_FATAL_FAILURE(caller.Run([&] {
            lock->lock();
            CText call("call");
            EXPECT_EQ(0, Layer()->Push(&call, nullptr));
        }));
        channel->SetWriteLimit(-1);
        reactor.TakeWakeForTest();
        const int calls = channel->WriteCalls();
        int readId = 0;
        int writeId = 0;
        switch (road) {
        case 0:
            EXPECT_EQ(0, Layer()->HandleOutput());
            break;
        case 1:
            Layer()->OnTimer(CProtocol::TIMER_LAYER);
            break;
        case 2:
            EXPECT_EQ(0, Layer()->FlushFromReactor());
            break;
        default:
            Layer()->GetIds(&readId, &writeId);
            EXPECT_NE(0, readId);
            EXPECT_EQ(0, writeId) << "asked to write a queue the holder owns";
            break;
        }
        EXPECT_EQ(calls, channel->WriteCalls()) << "the reactor wrote under another thread's hold";
        EXPECT_TRUE(channel->Written().empty());
        EXPECT_FALSE(reactor.TakeWakeForTest()) << "woken before the holder let go";

        ASSERT_NO_FATAL_FAILURE(caller.Run([&] { lock->unlock(); }));
        EXPECT_TRUE(reactor.TakeWakeForTest()) << "the holder's release did not wake the reactor";
        EXPECT_EQ(calls, channel->WriteCalls()) << "written before the woken reactor's flush";
        Layer()->GetIds(&readId, &writeId);
        EXPECT_NE(0, writeId) << "the woken reactor does not ask to write the queue";
        EXPECT_EQ(0, Layer()->HandleOutput());
        EXPECT_EQ(calls + 1, channel->WriteCalls());
        EXPECT_EQ(Of("queuedcall"), channel->TakeWritten());
        EXPECT_FALSE(Layer()->IsWriteBusy());
        EXPECT_FALSE(reactor.TakeWakeForTest());
    }
}

// What the socket did not take also leaves on the layer's timer, once a second, without a
// readiness of the socket: not 999 ms after the layer was made (or after the last flush),
// at the second.
TEST_F(ChannelFlushTimerTest, WhatTheSocketDidNotTakeIsFlushedEverySecond)
{
    for (int second = 1; second <= 3; ++second) {
        SCOPED_TRACE(second);
        on.channel->SetWriteLimit(0);
        ASSERT_NO_FATAL_FAILURE(on.Push("queued"));
        on.channel->SetWriteLimit(-1);
        ASSERT_TRUE(on.Layer()->IsWriteBusy()) << "the refused package was not kept to flush";
        Step(999);
        EXPECT_TRUE(on.channel->TakeWritten().empty())
            << "flushed 999 ms into second " << second << ", before the layer's timer was due";
        Step(1);
        EXPECT_EQ(Of("queued"), on.channel->TakeWritten())
            << "the layer's timer did not flush what waited when second " << second << " ended";
    }
}
