#include <gtest/gtest.h>

#include <vector>

#include "comm/xmpprotocol/XMPPackage.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "comm/xmpprotocol/XMPSession.h"
#include "foundation/event/SelectReactor.h"
#include "support/MemoryChannel.h"
#include "support/MonotonicClockTestAccess.h"

namespace {

typedef CMemoryChannel::Bytes Bytes;

class CFrame : public CXMPPackage
{
public:
    explicit CFrame(const Bytes& bytes)
    {
        ConstructAllocate(static_cast<int>(bytes.size()), 0);
        char* p = AllocateMax();
        for (size_t i = 0; i < bytes.size(); i++) {
            p[i] = static_cast<char>(bytes[i]);
        }
    }
};

Bytes Header(int type, int extension, int content)
{
    return {static_cast<uint8_t>(type), static_cast<uint8_t>(extension),
            static_cast<uint8_t>(content >> 8), static_cast<uint8_t>(content)};
}

Bytes Frame(int type, int extension, int content)
{
    Bytes bytes = Header(type, extension, content);
    if (extension >= 2) {
        bytes.push_back(9);
        bytes.push_back(static_cast<uint8_t>(extension - 2));
    }
    bytes.resize(4 + extension + content, 0x5A);
    return bytes;
}

Bytes WithoutLast(Bytes bytes)
{
    bytes.pop_back();
    return bytes;
}

class COwner : public CSessionCallback
{
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int r) override { reasons.push_back(r); }
    void OnSessionWarning(CSession*, int, int) override {}
    std::vector<int> reasons;
};

// Takes what the XMP layer hands to active id 2.
class CUpper : public CProtocol
{
public:
    explicit CUpper(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        received.push_back(Bytes(package->Address(), package->Address() + package->Length()));
        return 0;
    }
    std::vector<Bytes> received;
};

class XMPSessionTest : public ::testing::Test
{
protected:
    XMPSessionTest() : channel(new CMemoryChannel()), session(&reactor, channel), upper(&reactor)
    {
        session.SetCallback(&owner);
        upper.AttachLower(session.GetXMPProtocol(), 2);
    }
    // Moves every reader of the monotonic clock forward; the reactor picks it up.
    void Advance(unsigned int seconds)
    {
        CMonotonicClockTestAccess::AdvanceForTest(seconds * 1000ULL);
        reactor.SyncTime();
    }
    // The reactor's own timers, fired at the clock the last Advance left: the layer's look
    // comes only through the timer it set (its id, its interval), once per call at most.
    void Tick() { reactor.CheckTimer(); }

    // First, so that every reading of the clock, the session's first included, stands
    // where the test puts it: whole seconds counted never gain one from the time the test
    // itself takes.
    CMonotonicClockTestAccess::CHold hold;
    CSelectReactor reactor;
    COwner owner;
    CMemoryChannel* channel;
    CXMPSession session;
    CUpper upper;
};

}  // namespace

TEST(XMPPackageTest, LengthLimits)
{
    struct Case
    {
        Bytes bytes;
        int expected;
    };
    const Case cases[] = {
        {Frame(2, 0, 4096), 4100},
        {Header(2, 0, 4097), XMP_BAD_CONTENT_LENGTH},
        {Frame(0, 2, 0), 6},
        {Frame(0, 127, 0), 131},
        {Header(0, 1, 0), XMP_BAD_EXTENSION_LENGTH},
        {Header(0, 128, 0), XMP_BAD_EXTENSION_LENGTH},
        // Data lengths claiming more than the extension holds: whole frames all the same.
        {{0x00, 0x04, 0x00, 0x00, 0x07, 0x03, 0x01, 0x02}, 8},
        {{0x00, 0x02, 0x00, 0x00, 0x05, 0x05}, 6},
        {{0x02, 0x00, 0x00}, -1},
        {Frame(2, 0, 10), 14},
        {WithoutLast(Frame(2, 0, 10)), -1},
        {WithoutLast(Frame(0, 6, 0)), -1},
    };
    for (const Case& c : cases) {
        CFrame frame(c.bytes);
        EXPECT_EQ(c.expected, frame.ValidPackage()) << c.bytes.size();
    }
}

TEST(XMPPackageTest, ReadsTheExtensionAndCutsTheWindowToTheContent)
{
    CFrame frame({0x00, 0x06, 0x00, 0x02, 0x07, 0x04, 0x00, 0x00, 0x00, 0x0A, 0xAA, 0xBB, 0xCC});
    EXPECT_EQ(12, frame.ValidPackage());
    EXPECT_EQ(7, frame.GetExtTag());
    EXPECT_EQ(4, frame.GetExtDataLength());
    EXPECT_EQ(0x0A, frame.GetExtData()[3]);
    EXPECT_TRUE(frame.ExtDataFits());
    EXPECT_EQ(Bytes({0xAA, 0xBB}), Bytes(frame.Address(), frame.Address() + frame.Length()));
}

TEST(XMPPackageTest, DataLengthBeyondTheExtensionIsKeptButNothingBeyondIsRead)
{
    // A frame of a 6-byte extension claiming 5 data bytes, then one claiming 255 in 4
    // bytes of room: the second leaves none of the first's bytes behind.
    CFrame first({0x00, 0x06, 0x00, 0x00, 0x09, 0x05, 0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(10, first.ValidPackage());
    EXPECT_FALSE(first.ExtDataFits());
    CFrame second({0x00, 0x04, 0x00, 0x01, 0x07, 0xFF, 0x55, 0x66, 0x77});
    EXPECT_EQ(9, second.ValidPackage());
    EXPECT_EQ(7, second.GetExtTag());
    EXPECT_EQ(0xFF, second.GetExtDataLength());
    EXPECT_FALSE(second.ExtDataFits());
    EXPECT_EQ(Bytes({0x55, 0x66, 0x00, 0x00}), Bytes(second.GetExtData(), second.GetExtData() + 4));
    EXPECT_EQ(Bytes({0x77}), Bytes(second.Address(), second.Address() + second.Length()));
}

TEST_F(XMPSessionTest, TellsTheFrontItsWriteTimeoutFirst)
{
    session.SetHeartbeatTimeout(120);
    EXPECT_EQ(Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x27}),
              channel->TakeWritten());
    EXPECT_EQ(120u, session.GetXMPProtocol()->GetReadTimeout());
    EXPECT_EQ(60u, session.GetXMPProtocol()->GetWarningTimeout());

    session.SetHeartbeatTimeout(3);
    EXPECT_EQ(Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x01}),
              channel->TakeWritten());
    EXPECT_EQ(4u, session.GetXMPProtocol()->GetReadTimeout());
    EXPECT_EQ(1u, session.GetXMPProtocol()->GetWarningTimeout());
}

TEST_F(XMPSessionTest, UnchangedTimeoutSendsNothing)
{
    session.SetHeartbeatTimeout(30);
    EXPECT_TRUE(channel->Written().empty());
}

TEST_F(XMPSessionTest, SendsAHeartbeatAfterFifteenQuietSeconds)
{
    Advance(14);
    Tick();
    EXPECT_TRUE(channel->Written().empty()) << "a heartbeat after 14 quiet seconds";
    Advance(1);
    Tick();
    EXPECT_EQ(Bytes({0x00, 0x02, 0x00, 0x00, 0x05, 0x00}), channel->TakeWritten())
        << "no heartbeat at the layer's look after 15 quiet seconds";
}

TEST_F(XMPSessionTest, PeerWriteTimeoutSetsTheIntervalOnly)
{
    channel->AddInput({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x0A});
    session.HandleInput();
    EXPECT_EQ(10u, session.GetXMPProtocol()->GetHeartbeatInterval());
    EXPECT_EQ(30u, session.GetXMPProtocol()->GetReadTimeout());
    EXPECT_TRUE(channel->Written().empty());
    EXPECT_TRUE(upper.received.empty());
}

TEST_F(XMPSessionTest, FramesSplitAcrossReadsAreHandedUpWhole)
{
    channel->AddInput({0x02, 0x00, 0x00, 0x03, 0x41});
    session.HandleInput();
    EXPECT_TRUE(upper.received.empty());
    channel->AddInput(
        {0x42, 0x43, 0x02, 0x00, 0x00, 0x01, 0x44, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00});
    session.HandleInput();
    EXPECT_EQ((std::vector<Bytes>{{0x41, 0x42, 0x43}, {0x44}}), upper.received);
    EXPECT_TRUE(owner.reasons.empty());
}

TEST_F(XMPSessionTest, MalformedFrameEndsTheSession)
{
    channel->AddInput({0x02, 0x00, 0x00, 0x01, 0x41, 0x02, 0x01, 0x00, 0x00});
    session.HandleInput();
    EXPECT_EQ(std::vector<Bytes>{{0x41}}, upper.received);
    EXPECT_EQ(std::vector<int>{EV_XMP_BAD_PACKAGE}, owner.reasons);
}

TEST_F(XMPSessionTest, PushedPackagesCarryTheUppersId)
{
    CXMPPackage package;
    package.ConstructAllocate(2, XMP_LAYER_HEADER_SIZE);
    char* p = package.AllocateMax();
    p[0] = 0x61;
    p[1] = 0x62;
    EXPECT_EQ(0, session.GetXMPProtocol()->Push(&package, &upper));
    EXPECT_EQ(Bytes({0x02, 0x00, 0x00, 0x02, 0x61, 0x62}), channel->TakeWritten());
}

TEST_F(XMPSessionTest, InAnsweringModeThePeersFigureSetsTheReadTimeoutAndIsAnswered)
{
    session.SetHeartbeatMode(true);
    channel->AddInput({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x0A});
    session.HandleInput();
    // 3 * 10 + 4 = 34 seconds to read, 17 to warn; the peer is told (34 - 1) / 3 = 11.
    EXPECT_EQ(34u, session.GetXMPProtocol()->GetReadTimeout());
    EXPECT_EQ(17u, session.GetXMPProtocol()->GetWarningTimeout());
    EXPECT_EQ(Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x0B}),
              channel->TakeWritten());
}

TEST_F(XMPSessionTest, WriteTimeoutOfAnotherDataLengthIsIgnoredButCountsAsTraffic)
{
    Advance(25);
    channel->AddInput({0x00, 0x04, 0x00, 0x00, 0x07, 0x02, 0x00, 0x0A});
    session.HandleInput();
    EXPECT_EQ(15u, session.GetXMPProtocol()->GetHeartbeatInterval());
    Advance(10);  // 35 s since the layer was made, 10 since the frame
    Tick();
    EXPECT_TRUE(owner.reasons.empty());
}

TEST_F(XMPSessionTest, ControlFrameClaimingMoreDataThanItsExtensionIsIgnoredButCountsAsTraffic)
{
    const Bytes frames[] = {
        {0x00, 0x02, 0x00, 0x00, 0x05, 0x05},              // heartbeat claiming 5 bytes
        {0x00, 0x04, 0x00, 0x00, 0x07, 0x04, 0x00, 0x0A},  // write timeout with 2 of 4 bytes
        {0x00, 0x06, 0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x00, 0x0A},  // claims 255 in 4 bytes
    };
    for (const Bytes& frame : frames) {
        SCOPED_TRACE(frame.size());
        upper.received.clear();
        Advance(25);
        channel->AddInput(frame);
        session.HandleInput();
        EXPECT_EQ(15u, session.GetXMPProtocol()->GetHeartbeatInterval());
        EXPECT_TRUE(upper.received.empty());
        // 35 s since the last frame before it: only this one keeps the session.
        Advance(10);
        Tick();
        EXPECT_TRUE(owner.reasons.empty());
        channel->AddInput({0x02, 0x00, 0x00, 0x01, 0x41});
        session.HandleInput();
        EXPECT_EQ(std::vector<Bytes>{{0x41}}, upper.received);
    }
}

// A session that only receives (a market-data session, a trading session under pushed
// returns) still tells the peer it lives: the heartbeat is timed from this side's last
// write, whatever arrives meanwhile. The peer sends a frame every second; this side sends
// nothing else; its heartbeat (00 02 00 00 05 00) goes out every 15 seconds.
TEST_F(XMPSessionTest, HeartbeatGoesOutEveryIntervalWhileOnlyThePeerSends)
{
    const Bytes heartbeat = {0x00, 0x02, 0x00, 0x00, 0x05, 0x00};
    const struct
    {
        const char* name;
        Bytes frame;
    } peers[] = {
        {"the peer's heartbeat", heartbeat},
        {"a package for the upper", {0x02, 0x00, 0x00, 0x01, 0x41}},
    };
    for (const auto& peer : peers) {
        SCOPED_TRACE(peer.name);
        channel->TakeWritten();
        std::vector<int> heartbeatSeconds;
        for (int second = 1; second <= 45; ++second) {
            Advance(1);
            channel->AddInput(peer.frame);
            session.HandleInput();
            Tick();
            const Bytes written = channel->TakeWritten();
            if (!written.empty()) {
                EXPECT_EQ(heartbeat, written) << "written at second " << second;
                heartbeatSeconds.push_back(second);
            }
        }
        EXPECT_EQ((std::vector<int>{15, 30, 45}), heartbeatSeconds)
            << "seconds at which this side's heartbeat went out while the peer sent every second";
        EXPECT_TRUE(owner.reasons.empty());
    }
}

// The other way round: this side sends every second and the peer is silent; the read
// timeout (30 s) still ends the session, after the 31st second without a frame.
TEST_F(XMPSessionTest, ReadTimeoutEndsTheSessionWhileOnlyThisSideSends)
{
    int endedAt = 0;
    for (int second = 1; second <= 31 && endedAt == 0; ++second) {
        Advance(1);
        CXMPPackage package;
        package.ConstructAllocate(1, XMP_LAYER_HEADER_SIZE);
        package.AllocateMax()[0] = 0x61;
        ASSERT_EQ(0, session.GetXMPProtocol()->Push(&package, &upper));
        Tick();
        if (!owner.reasons.empty()) {
            endedAt = second;
        }
    }
    EXPECT_EQ(31, endedAt) << "second at which the read timeout ended the session (0: never)";
    EXPECT_EQ(std::vector<int>{EV_XMP_READ_TIMEOUT}, owner.reasons);
}
