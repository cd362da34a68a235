// The order in which the UDP receiver stops: its factory first (the connect thread joined,
// so no channel arrives any more, and every session disconnected on the receiver's own
// thread while that still runs), then the receiver's thread. The receiver's reactor notes,
// on its thread as that ends, whether the connect thread still runs and how many sessions
// are left; the receiver notes the thread of every session callback. With a session and
// without one, stopped by StopThread (and again) before Release, or by Release alone.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "comm/ptopudpchannelprotocol/PTOPUdpConnecterManager.h"
#include "foundation/event/SelectReactor.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"

namespace {

// What the receiver's threads saw; kept by the test, since Release deletes the reactor and
// the receiver.
struct TStopSeen
{
    std::atomic<bool> threadEnded{false};
    // At the end of the receiver's thread: its factory's connect thread still ran, and the
    // sessions it still had.
    std::atomic<bool> connectThreadAtEnd{false};
    std::atomic<int> sessionsAtEnd{-1};
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    // Session callbacks made on another thread than the receiver's own.
    std::atomic<int> elsewhere{0};
};

// The receiver's reactor, which looks at its receiver on its own thread once the loop has
// ended (ExitInstance, before the thread's last step).
class CEndWatchingReactor : public CSelectReactor
{
public:
    explicit CEndWatchingReactor(TStopSeen* seen) : m_pSeen(seen) {}
    // Before Init.
    void Watch(CUdpMDUserApiImplBase* receiver) { m_pReceiver = receiver; }
    void ExitInstance() override
    {
        CPTOPUdpConnecterManager* manager = m_pReceiver->GetConnecterManager();
        m_pSeen->connectThreadAtEnd = manager != nullptr && manager->IsStarted();
        m_pSeen->sessionsAtEnd = m_pReceiver->GetSessionCount();
        m_pSeen->threadEnded = true;
        CSelectReactor::ExitInstance();
    }

private:
    TStopSeen* m_pSeen;
    CUdpMDUserApiImplBase* m_pReceiver = nullptr;
};

// A receiver that counts its session callbacks and those made off its own thread.
class CThreadNotingReceiver : public CUdpMDUserApiImplBase
{
public:
    CThreadNotingReceiver(CSelectReactor* reactor, TStopSeen* seen)
        : CUdpMDUserApiImplBase(reactor), m_pSeen(seen)
    {
    }
    void OnSessionConnected(CPTOPUdpSession* session) override
    {
        Note(&m_pSeen->connected);
        CUdpMDUserApiImplBase::OnSessionConnected(session);
    }
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override
    {
        Note(&m_pSeen->disconnected);
        CUdpMDUserApiImplBase::OnSessionDisconnected(session, reason);
    }

private:
    void Note(std::atomic<int>* count)
    {
        ++*count;
        if (!IsOwnThread()) {
            ++m_pSeen->elsewhere;
        }
    }

    TStopSeen* m_pSeen;
};

TEST(UdpMDReceiverStop, ConnectThreadAndSessionsEndBeforeTheReceiversThread)
{
    const struct
    {
        bool withFront;
        bool stopFirst;
        const char* name;
    } cases[] = {
        {true, true, "a session, StopThread twice, then Release"},
        {true, false, "a session, Release alone"},
        {false, true, "no front, StopThread twice, then Release"},
        {false, false, "no front, Release alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLoopbackUdp front;
        ASSERT_TRUE(front.Bound());
        TStopSeen seen;
        auto* reactor = new CEndWatchingReactor(&seen);
        auto* receiver = new CThreadNotingReceiver(reactor, &seen);
        // Released by the case below; on an early return, before what its threads note in.
        CReleaseAtExit<CThreadNotingReceiver> releaseAtExit(receiver);
        reactor->Watch(receiver);
        if (c.withFront) {
            std::string address = "udpp://127.0.0.1:" + std::to_string(front.Port());
            receiver->RegisterFront(&address[0]);
        }
        receiver->Init();
        if (c.withFront) {
            ASSERT_TRUE(WaitFor([&] {
                return CMarketDataReceiverTestAccess::GetSessionIDForTest(receiver) != 0;
            })) << "the receiver never made its UDP session with the front 127.0.0.1:"
                << front.Port();
        }
        if (c.stopFirst) {
            receiver->StopThread();
            EXPECT_TRUE(seen.threadEnded.load());
            EXPECT_FALSE(CMarketDataReceiverTestAccess::IsThreadStartedForTest(receiver));
            // Again: nothing more to do.
            receiver->StopThread();
        }
        releaseAtExit.ReleaseNow();
        const int sessions = c.withFront ? 1 : 0;
        EXPECT_TRUE(seen.threadEnded.load());
        EXPECT_FALSE(seen.connectThreadAtEnd.load());
        EXPECT_EQ(0, seen.sessionsAtEnd.load());
        EXPECT_EQ(sessions, seen.connected.load());
        EXPECT_EQ(sessions, seen.disconnected.load());
        EXPECT_EQ(0, seen.elsewhere.load());
    }
}

}  // namespace
