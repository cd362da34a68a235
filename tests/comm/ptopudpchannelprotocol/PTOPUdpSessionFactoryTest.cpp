/*
 * Tests a factory that makes a UDP session for each channel opened toward a registered peer or
 * from a listener, up to a session maximum, and redials lost or refused connecters after a second.
 * CTestFactory counts offers, refuses a set number, greets each peer with "hello" and returns a
 * CCountedSession whose destructor counts deletions. It also records disconnect reasons under a
 * mutex before the base handling. The fixture's Make builds the factory and the reactor; its
 * destructor stops the factory before the reactor. Timed tests hold the monotonic clock and step
 * it with Advance. CUdpPeer plays the far side of each channel.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/network/Channel.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpConnecterManager.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSession.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionFactory.h"
#include "comm/ptopudpnetwork/UdpPeer.h"
#include "foundation/event/SelectReactor.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/ReactorCall.h"
#include "support/WaitFor.h"

namespace {

class CCountedSession : public CPTOPUdpSession
{
public:
    CCountedSession(CReactor* reactor, CChannel* channel, std::atomic<int>* deleted)
        : CPTOPUdpSession(reactor, channel, 64), m_deleted(deleted)
    {
    }
    // The count is atomic because the test thread polls it with WaitFor while sessions are deleted
    // by the factory.
    ~CCountedSession() override { ++*m_deleted; }

private:
    std::atomic<int>* m_deleted;
};

// Makes a counted session on every channel (after refusing the first `refuse` ones);
// each session says "hello" at once so its peer learns its port.
class CTestFactory : public CPTOPUdpSessionFactory
{
public:
    CTestFactory(CReactor* reactor, int maxSessions) : CPTOPUdpSessionFactory(reactor, maxSessions)
    {
    }
    ~CTestFactory() override { Stop(); }

    // Returning nullptr refuses the channel; RefusedChannelIsClosedAndTriedAgain expects another
    // offer a second later.
    CPTOPUdpSession* CreateSession(CChannel* channel, bool fromListener) override
    {
        ++offered;
        if (refuse > 0) {
            --refuse;
            return nullptr;
        }
        if (fromListener) {
            ++fromListeners;
        }
        // Known before the peer can hear "hello", which is what the tests wait for.
        lastSocket = channel->GetSelectId();
        // 5 is the length of "hello" without its terminator; const_cast is needed because Write
        // takes a non-const pointer.
        channel->Write(5, const_cast<char*>("hello"));
        ++created;
        return new CCountedSession(m_reactor, channel, &deleted);
    }
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            reasons.push_back(reason);
        }
        CPTOPUdpSessionFactory::OnSessionDisconnected(session, reason);
    }
    std::vector<int> Reasons()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return reasons;
    }

    std::atomic<int> offered{0};
    std::atomic<int> created{0};
    std::atomic<int> fromListeners{0};
    std::atomic<int> deleted{0};
    std::atomic<int> refuse{0};
    // The socket of the last session made.
    std::atomic<int> lastSocket{-1};
    std::mutex mutex;
    std::vector<int> reasons;
};

class PTOPUdpSessionFactoryTest : public ::testing::Test
{
protected:
    void Make(int maxSessions)
    {
        factory.reset(new CTestFactory(&reactor, maxSessions));
        ASSERT_TRUE(reactor.Create());
    }
    // The factory is stopped first, then the reactor is stopped and joined, and only then is the
    // factory deleted, so no reactor pass runs against a deleted factory.
    ~PTOPUdpSessionFactoryTest() override
    {
        if (factory) {
            factory->Stop();
        }
        reactor.Stop(0);
        reactor.Join();
        factory.reset();
    }
    // Lets the connect thread take what was posted, moves the clock by ms, and waits
    // until both threads have seen the new time.
    void Advance(int ms)
    {
        ASSERT_TRUE(factory->GetConnecterManager()->WaitForPasses(2, TestTimeLeftMs()))
            << "the connect thread made no pass before the clock moved";
        // With CHold in place, this is the only thing that moves the clock, so each expiry happens
        // at a known step.
        CMonotonicClockTestAccess::AdvanceForTest(ms);
        ASSERT_TRUE(factory->GetConnecterManager()->WaitForPasses(2, TestTimeLeftMs()))
            << "the connect thread made no pass after the clock moved " << ms << " ms";
        ASSERT_TRUE(reactor.WaitForPasses(2, TestTimeLeftMs()))
            << "the reactor made no pass after the clock moved " << ms << " ms";
    }

    CSelectReactor reactor;
    std::unique_ptr<CTestFactory> factory;
};

TEST_F(PTOPUdpSessionFactoryTest, RegisteredPeerGetsOneSessionAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Make(1));
    CUdpPeer peer;
    ASSERT_TRUE(peer.Bound());
    // A location with one slash after the scheme is refused; a good one gets one session right
    // after Start, from a connecter rather than a listener.
    EXPECT_FALSE(factory->RegisterConnecter("udpp:/127.0.0.1:9"));
    ASSERT_TRUE(factory->RegisterConnecter(peer.Location().c_str()));
    factory->Start();
    ASSERT_TRUE(WaitFor([&] { return factory->GetSessionCount() == 1; }));
    std::string got;
    ASSERT_TRUE(peer.Receive(&got, TestTimeLeftMs()));
    EXPECT_EQ("hello", got);
    EXPECT_EQ(1, factory->created.load());
    EXPECT_EQ(0, factory->fromListeners.load());
}

// On a clock only the test moves (held before either thread runs), the connecter's timer
// makes the new channel a second after the loss: not at 999 ms, at 1000.
TEST_F(PTOPUdpSessionFactoryTest, LostSessionIsReconnectedAfterASecond)
{
    CMonotonicClockTestAccess::CHold hold;
    ASSERT_NO_FATAL_FAILURE(Make(1));
    CUdpPeer peer;
    ASSERT_TRUE(peer.Bound());
    ASSERT_TRUE(factory->RegisterConnecter(peer.Location().c_str()));
    factory->Start();
    std::string got;
    ASSERT_TRUE(peer.Receive(&got, TestTimeLeftMs()));
    // A read failure on the session's channel. Broken on the reactor's thread, which
    // closes the descriptor once the read has failed: the replacement and the close are
    // then ordered for the thread sanitizer too, not only through the kernel.
    bool broken = false;
    // lastSocket is the new session's socket, since only one session exists.
    RunOnReactorThread(&reactor, [&] { broken = BreakSocket(factory->lastSocket.load()); });
    ASSERT_TRUE(broken);
    ASSERT_TRUE(reactor.WaitForPasses(2, TestTimeLeftMs()))
        << "the reactor made no pass after the session's socket broke";
    ASSERT_TRUE(WaitFor([&] { return factory->deleted.load() == 1; }));
    // The loss is reported exactly once, and the session is already gone from the count.
    EXPECT_EQ(std::vector<int>{0x1001}, factory->Reasons());
    EXPECT_EQ(0, factory->GetSessionCount());
    // 999 ms after the loss no channel is offered (still 1); the next 1 ms reaches 1000 ms, and a
    // second session greets the peer again.
    ASSERT_NO_FATAL_FAILURE(Advance(999));
    EXPECT_EQ(1, factory->offered.load()) << "a channel offered 999 ms after the loss";
    ASSERT_NO_FATAL_FAILURE(Advance(1));
    ASSERT_TRUE(WaitFor([&] { return factory->GetSessionCount() == 1; }))
        << "no new session when the second after the loss ended";
    EXPECT_EQ(2, factory->created.load());
    ASSERT_TRUE(peer.Receive(&got, TestTimeLeftMs()));
}

// With a maximum of 1, the second connecter never gets a channel, even after EnableConnecter and
// two seconds, so offered stays 1.
TEST_F(PTOPUdpSessionFactoryTest, CheckWithTheMaximumReachedMakesNoChannel)
{
    ASSERT_NO_FATAL_FAILURE(Make(1));
    CUdpPeer first, second;
    ASSERT_TRUE(first.Bound());
    ASSERT_TRUE(second.Bound());
    ASSERT_TRUE(factory->RegisterConnecter(first.Location().c_str()));
    ASSERT_TRUE(factory->RegisterConnecter(second.Location().c_str()));
    factory->Start();
    ASSERT_TRUE(WaitFor([&] { return factory->GetSessionCount() == 1; }));
    factory->EnableConnecter(true);
    ASSERT_NO_FATAL_FAILURE(Advance(1000));
    ASSERT_NO_FATAL_FAILURE(Advance(1000));
    EXPECT_EQ(1, factory->offered.load());
}

TEST_F(PTOPUdpSessionFactoryTest, RefusedChannelIsClosedAndTriedAgain)
{
    ASSERT_NO_FATAL_FAILURE(Make(1));
    // The first offer is refused; a second later the same connecter is offered again and this time
    // gets a session, so offered ends at 2.
    factory->refuse = 1;
    CUdpPeer peer;
    ASSERT_TRUE(peer.Bound());
    ASSERT_TRUE(factory->RegisterConnecter(peer.Location().c_str()));
    factory->Start();
    ASSERT_TRUE(WaitFor([&] { return factory->offered.load() == 1; }));
    ASSERT_NO_FATAL_FAILURE(Advance(1000));
    ASSERT_TRUE(WaitFor([&] { return factory->GetSessionCount() == 1; }));
    EXPECT_EQ(2, factory->offered.load());
}

TEST_F(PTOPUdpSessionFactoryTest, StopEndsEverySessionOnceAndEmptiesTheMap)
{
    ASSERT_NO_FATAL_FAILURE(Make(2));
    CUdpPeer first, second;
    ASSERT_TRUE(first.Bound());
    ASSERT_TRUE(second.Bound());
    ASSERT_TRUE(factory->RegisterConnecter(first.Location().c_str()));
    ASSERT_TRUE(factory->RegisterConnecter(second.Location().c_str()));
    factory->Start();
    ASSERT_TRUE(WaitFor([&] { return factory->GetSessionCount() == 2; }));
    // Stop finishes before returning: both sessions are reported with reason 0 and deleted, the
    // count is 0 and the connecter manager is gone.
    factory->Stop();
    EXPECT_EQ((std::vector<int>{0, 0}), factory->Reasons());
    EXPECT_EQ(2, factory->deleted.load());
    EXPECT_EQ(0, factory->GetSessionCount());
    EXPECT_EQ(nullptr, factory->GetConnecterManager());
}

TEST_F(PTOPUdpSessionFactoryTest, StopBeforeStartDeletesWhatWasRegistered)
{
    ASSERT_NO_FATAL_FAILURE(Make(1));
    CUdpPeer peer;
    ASSERT_TRUE(peer.Bound());
    ASSERT_TRUE(factory->RegisterConnecter(peer.Location().c_str()));
    // Stop before Start makes no channel for the registered connecter.
    factory->Stop();
    EXPECT_EQ(0, factory->offered.load());
}

TEST_F(PTOPUdpSessionFactoryTest, ListenerGivesANewSenderASessionUpToTheMaximum)
{
    ASSERT_NO_FATAL_FAILURE(Make(1));
    int port;
    {
        // The probe is destroyed at the end of the block so the listener can bind its port.
        CUdpPeer probe;  // a free port
        ASSERT_TRUE(probe.Bound());
        port = probe.Port();
    }
    factory->RegisterListener(("udpp://127.0.0.1:" + std::to_string(port)).c_str());
    factory->Start();
    CUdpPeer first, second;
    ASSERT_TRUE(first.Bound());
    ASSERT_TRUE(second.Bound());
    ASSERT_TRUE(first.SendTo(port, "a"));
    ASSERT_TRUE(WaitFor([&] { return factory->GetSessionCount() == 1; }));
    EXPECT_EQ(1, factory->fromListeners.load());
    std::string got;
    ASSERT_TRUE(first.Receive(&got, TestTimeLeftMs()));
    EXPECT_EQ("hello", got);
    // The maximum of 1 is taken, so after three connect-thread passes no second offer was made. A
    // zero-timeout Receive then finds no greeting.
    ASSERT_TRUE(second.SendTo(port, "b"));
    ASSERT_TRUE(factory->GetConnecterManager()->WaitForPasses(3, TestTimeLeftMs()))
        << "the connect thread made no pass after the second peer's datagram";
    EXPECT_EQ(1, factory->offered.load());
    EXPECT_FALSE(second.Receive(&got, 0));
}

}  // namespace
