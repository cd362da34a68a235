/*
 * Tests the peer-to-peer UDP heartbeat layer: the two-byte heartbeat package, and a heartbeat
 * session whose protocol sits between a channel to a local peer and an upper sink attached with
 * active id 1. Incoming two-byte datagrams never reach the upper layer; they refresh the layer's
 * last-traffic time, and once a default handler is set, one goes to that handler instead. Outgoing
 * heartbeats come from the timer check, called directly through OnTimer or by a running reactor,
 * against a held monotonic clock the test advances, so silent seconds are counted exactly. Failure
 * events and refused heartbeats must leave the session standing, and heartbeats must keep no heap
 * memory.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/network/ServiceName.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpChannelProtocol.h"
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatPackage.h"
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatProtocol.h"
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatSession.h"
#include "comm/ptopudpnetwork/UdpPeer.h"
#include "foundation/event/SelectReactor.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/TestDeadline.h"

namespace {

// The bytes each sent heartbeat is compared with, the same two the package test checks.
const std::string kHeartbeat("\x60\x7E", 2);

class CRecordingOwner : public CPTOPUdpSessionCallback
{
public:
    void OnSessionConnected(CPTOPUdpSession*) override {}
    // Stays empty in every test here; the failure-event test relies on that to show the session
    // was not ended.
    void OnSessionDisconnected(CPTOPUdpSession*, int reason) override { reasons.push_back(reason); }
    void OnSessionWarning(CPTOPUdpSession*, int, int) override {}
    std::vector<int> reasons;
};

// Stands for the market-data layer (active id 1) or a default handler.
class CSink : public CProtocol
{
public:
    explicit CSink(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        packages.push_back(std::string(package->Address(), package->Length()));
        package->Pop(package->Length());
        return 0;
    }
    std::vector<std::string> packages;
};

TEST(PTOPUdpHeartBeatPackageTest, HeartbeatIsTheTwoBytes60And7E)
{
    CPTOPUdpHeartBeatPackage package;
    package.ConstructAllocate(1024, 0);
    // The maker writes the two bytes and returns their count. The package then carries active id
    // 1, and a later MakePackage returns 0 and leaves the length at 2.
    EXPECT_EQ(2, package.MakePTOPUdpHeartBeatPackage());
    ASSERT_EQ(2, package.Length());
    EXPECT_EQ(0x60, static_cast<unsigned char>(package.Address()[0]));
    EXPECT_EQ(0x7E, static_cast<unsigned char>(package.Address()[1]));
    EXPECT_EQ(1, package.GetActiveID());
    EXPECT_EQ(0, package.MakePackage());
    EXPECT_EQ(2, package.Length());
}

class PTOPUdpHeartBeatSessionTest : public ::testing::Test
{
protected:
    // name reads peer's location, so peer must be declared before name; hold comes before both.
    PTOPUdpHeartBeatSessionTest()
        : name(peer.Location().c_str()), upper(&reactor), defaultHandler(&reactor)
    {
    }
    ~PTOPUdpHeartBeatSessionTest() override
    {
        // A reactor started by a test runs on its own thread; it is stopped and joined before the
        // session is deleted, so no pass can reach a freed session.
        if (reactor.IsStarted()) {
            reactor.Stop(0);
            reactor.Join();
        }
        if (session != nullptr) {
            // The sink drops its pointer to the layer before the session it came from is deleted.
            upper.DetachLower(layer);
            delete session;
        }
    }
    // The session's channel goes to the peer: made only once the peer is bound.
    void SetUp() override
    {
        ASSERT_TRUE(peer.Bound());
        CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name);
        session = new CPTOPUdpHeartBeatSession(&reactor, channel);
        session->SetCallback(&owner);
        layer = session->GetHeartBeatProtocol();
        // Active id 1, the same id the heartbeat package carries.
        upper.AttachLower(layer, 1);
        reactor.RegisterIO(session);
    }
    // Gives the channel's socket a port the peer can answer (one data datagram down).
    void Introduce()
    {
        CPackage bytes;
        bytes.ConstructAllocate(1, 0);
        bytes.AllocateMax()[0] = 'i';
        // The upper sink is named as the sender, the layer it was attached to.
        ASSERT_EQ(0, layer->Push(&bytes, &upper));
        std::string got;
        ASSERT_TRUE(peer.Receive(&got, TestTimeLeftMs()));
        ASSERT_EQ("i", got);
    }
    void InputWhenReady()
    {
        WaitReadable(session->GetChannel()->GetSelectId(), TestTimeLeftMs());
        session->HandleInput();
    }
    // Whatever the peer has received by now (loopback sends arrive at once).
    std::vector<std::string> Received()
    {
        std::vector<std::string> all;
        std::string one;
        // A zero wait returns at once, so the loop drains what has already arrived and stops at
        // the first empty poll.
        while (peer.Receive(&one, 0)) {
            all.push_back(one);
        }
        return all;
    }

    // First, so that every reading of the clock, the session's first included, stands
    // where the test puts it: whole seconds counted never gain one from the time the test
    // itself takes.
    CMonotonicClockTestAccess::CHold hold;
    CSelectReactor reactor;
    CUdpPeer peer;
    CServiceName name;
    CRecordingOwner owner;
    CSink upper;
    CSink defaultHandler;
    CPTOPUdpHeartBeatSession* session = nullptr;
    CPTOPUdpHeartBeatProtocol* layer = nullptr;
};

TEST_F(PTOPUdpHeartBeatSessionTest, TwoByteDatagramsAreHeartbeatsOthersGoToTheUpperLayer)
{
    ASSERT_NO_FATAL_FAILURE(Introduce());
    // "AB" and the heartbeat bytes go nowhere while no default handler is set; "x" and "xyz" reach
    // the upper sink.
    const char* sent[] = {"AB", "x", "xyz", "\x60\x7E"};
    for (const char* bytes : sent) {
        ASSERT_TRUE(peer.Reply(bytes));
        InputWhenReady();
    }
    EXPECT_EQ((std::vector<std::string>{"x", "xyz"}), upper.packages);
    layer->SetDefaultHandler(&defaultHandler);
    ASSERT_TRUE(peer.Reply("CD"));
    InputWhenReady();
    // After SetDefaultHandler, the two-byte "CD" reaches the default handler, and the upper sink
    // stays at two packages.
    EXPECT_EQ(std::vector<std::string>{"CD"}, defaultHandler.packages);
    EXPECT_EQ(2u, upper.packages.size());
}

TEST_F(PTOPUdpHeartBeatSessionTest, ReceivedHeartbeatRefreshesTheTrafficTime)
{
    ASSERT_NO_FATAL_FAILURE(Introduce());
    // A 3 s advance with a sync makes the reactor time differ from the traffic time set by
    // Introduce, so equality afterwards can come only from the "hb" reply.
    CMonotonicClockTestAccess::AdvanceForTest(3000);
    reactor.SyncTime();
    ASSERT_NE(reactor.Time(), layer->GetLastTraffic());
    ASSERT_TRUE(peer.Reply("hb"));
    InputWhenReady();
    EXPECT_EQ(reactor.Time(), layer->GetLastTraffic());
}

TEST_F(PTOPUdpHeartBeatSessionTest, CheckSendsAHeartbeatOnlyAfterMoreThanFourSilentSeconds)
{
    layer->EnableHeartbeat(true);
    // Exactly 4 s of silence is not enough: the check sends nothing.
    CMonotonicClockTestAccess::AdvanceForTest(4000);
    reactor.SyncTime();
    layer->OnTimer(TIMER_PTOP_HEARTBEAT);
    EXPECT_TRUE(Received().empty());
    // At 5 s of silence, one heartbeat is sent.
    CMonotonicClockTestAccess::AdvanceForTest(1000);
    reactor.SyncTime();
    layer->OnTimer(TIMER_PTOP_HEARTBEAT);
    EXPECT_EQ(std::vector<std::string>{kHeartbeat}, Received());
    // The heartbeat itself is traffic.
    layer->OnTimer(TIMER_PTOP_HEARTBEAT);
    EXPECT_TRUE(Received().empty());
}

TEST_F(PTOPUdpHeartBeatSessionTest, EnabledTimerSendsOneHeartbeatPerSilentCheck)
{
    layer->EnableHeartbeat(true);
    ASSERT_TRUE(reactor.Create());
    for (int check = 0; check < 2; ++check) {
        // Each 5 s advance makes the check due again; waiting for two passes means at least one
        // pass ran after the move, and one heartbeat arrives each round.
        CMonotonicClockTestAccess::AdvanceForTest(5000);
        ASSERT_TRUE(reactor.WaitForPasses(2, TestTimeLeftMs()))
            << "the reactor made no pass after the clock moved 5 s (check " << check << ")";
        std::string got;
        ASSERT_TRUE(peer.Receive(&got, TestTimeLeftMs()));
        EXPECT_EQ(kHeartbeat, got);
    }
}

TEST_F(PTOPUdpHeartBeatSessionTest, SwitchedOffLayerSendsNothing)
{
    layer->EnableHeartbeat(false);
    EXPECT_FALSE(layer->IsHeartbeatEnabled());
    // Turning heartbeats on and then off leaves them off: 10 s of silence under a running reactor
    // sends nothing.
    layer->EnableHeartbeat(true);
    layer->EnableHeartbeat(false);
    ASSERT_TRUE(reactor.Create());
    CMonotonicClockTestAccess::AdvanceForTest(10000);
    ASSERT_TRUE(reactor.WaitForPasses(2, TestTimeLeftMs()))
        << "the reactor made no pass after the clock moved 10 s";
    EXPECT_TRUE(Received().empty());
}

TEST_F(PTOPUdpHeartBeatSessionTest, FailedHeartbeatAndBadPackageEventsLeaveTheSession)
{
    session->GetChannel()->Disconnect();
    // With the channel disconnected, SendHeartBeat returns a negative value; neither event
    // afterwards ends the session or reaches the owner.
    EXPECT_LT(layer->SendHeartBeat(), 0);
    EXPECT_EQ(0, session->HandleEvent(EV_PTOP_BAD_PACKAGE, 0, nullptr));
    EXPECT_EQ(0, session->HandleEvent(EV_PTOP_HEARTBEAT_TIMEOUT, 0, nullptr));
    EXPECT_TRUE(owner.reasons.empty());
}

// A heartbeat's package belongs to the call that makes it: whether the channel takes it or
// refuses it, a thousand more heartbeats leave the heap's bytes in use where they were (a
// package kept per call would hold a hundred bytes or more each).
TEST_F(PTOPUdpHeartBeatSessionTest, HeartbeatsTakenOrRefusedKeepNoMemory)
{
    ASSERT_NO_FATAL_FAILURE(Introduce());
    const struct
    {
        const char* name;
        bool refused;
    } cases[] = {{"taken by the channel", false}, {"refused by the closed channel", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused) {
            session->GetChannel()->Disconnect();
        }
        // Whatever a first heartbeat makes once is made before the count.
        const bool firstRefused = layer->SendHeartBeat() < 0;
        ASSERT_EQ(c.refused, firstRefused) << "the heartbeat was not " << c.name;
        // uordblks is the heap's bytes in use; growth under 1000 across 1000 sends is less than
        // one byte per heartbeat.
        const size_t before = mallinfo2().uordblks;
        for (int i = 0; i < 1000; ++i) {
            layer->SendHeartBeat();
        }
        const size_t after = mallinfo2().uordblks;
        EXPECT_LT(after, before + 1000)
            << "a thousand heartbeats left " << (after - before) << " more heap bytes in use";
        // Drains what the peer received so the next case starts from an empty queue.
        Received();
    }
}

}  // namespace
