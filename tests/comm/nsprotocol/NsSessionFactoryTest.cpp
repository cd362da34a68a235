#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/channelprotocol/Session.h"
#include "comm/nsprotocol/NsPackage.h"
#include "comm/nsprotocol/NsSessionFactory.h"
#include "foundation/event/SelectReactor.h"
#include "support/ConsoleCapture.h"
#include "support/ErrorLineMatch.h"
#include "support/FactoryThreads.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/ProxyProcess.h"
#include "support/RefusingPort.h"
#include "support/ScriptedStubServer.h"
#include "support/WaitFor.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

const int EV_SNAPSHOT = 0x7E01;

class CTestNsFactory : public CNsSessionFactory
{
public:
    CTestNsFactory(CReactor* reactor, bool connectFronts)
        : CNsSessionFactory(reactor, 1), m_bConnectFronts(connectFronts)
    {
    }
    // The connect thread and the reactor call the overrides below: stop them first.
    ~CTestNsFactory() override { Stop(); }

    std::atomic<bool> mode{false};
    std::atomic<int> failures{0};
    std::atomic<int> connecters{0};
    // As seen when a name-server session ended (no name-server attempt runs then).
    std::atomic<int> nameServerSessionsEnded{0};
    std::atomic<bool> nameServerConnected{false};
    // Attempts of either manager that reached nothing.
    std::atomic<int> failedAttempts{0};

    CReactor* ConnectReactor() { return &m_ConnectReactor; }

    Texts Fronts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fronts;
    }
    // Reads the factory's state on its reactor thread.
    void Snapshot() { SendEvent(EV_SNAPSHOT, 0, nullptr); }

    void RegisterFront(char* front) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fronts.push_back(front);
        }
        if (m_bConnectFronts) {
            RegisterConnecter(front);
        }
    }
    CSession* CreateSession(CChannel* channel, bool) override
    {
        return new CSession(GetReactor(), channel, 4096);
    }
    int HandleEvent(int id, unsigned int param, void* data) override
    {
        if (id == EV_SNAPSHOT) {
            mode = IsNameServerMode();
            failures = GetFailureCount();
            connecters = GetConnecterManager()->GetConnecterCount();
            return 0;
        }
        if (id == EV_CONNECT_FAILED && param == 0) {
            ++failedAttempts;
        }
        return CNsSessionFactory::HandleEvent(id, param, data);
    }
    void OnNsSessionDisconnected(int reason) override
    {
        CNsSessionFactory::OnNsSessionDisconnected(reason);
        nameServerConnected = GetNameServerManager()->GetConnectedServiceName() != nullptr;
        ++nameServerSessionsEnded;
    }

private:
    bool m_bConnectFronts;
    std::mutex m_mutex;
    Texts m_fronts;
};

// --- the reply, piece by piece (no network: the reactor does not run) ---------------

void Feed(CNsSessionFactory& factory, const Bytes& piece)
{
    CNsPackage* package = new CNsPackage();
    package->ConstructAllocate(static_cast<int>(piece.size()) + 1, 0);
    char* body = package->AllocateMax();
    memcpy(body, piece.data(), piece.size());
    package->Truncate(static_cast<int>(piece.size()));
    factory.HandlePackage(package, nullptr);
    package->Release();
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// 01 02, then 192.0.2.1 port 80 and 192.0.2.2 port 81 (ports little-endian).
const Bytes kTwoFronts = {0x01, 0x02, 0xC0, 0x00, 0x02, 0x01, 0x50,
                          0x00, 0xC0, 0x00, 0x02, 0x02, 0x51, 0x00};

class NsReplyTest : public testing::Test
{
protected:
    NsReplyTest() : m_factory(&m_reactor, false)
    {
        CConsoleCapture capturedOut;
        m_factory.RegisterNameServer("tcp://127.0.0.1:1");
        capturedOut.Take();
    }
    CSelectReactor m_reactor;  // never started
    CTestNsFactory m_factory;
};

TEST_F(NsReplyTest, TwoIPv4EntriesBecomeTwoFrontsAndEndTheExchange)
{
    ASSERT_TRUE(m_factory.IsNameServerMode());
    Feed(m_factory, kTwoFronts);
    EXPECT_EQ((Texts{"tcp://192.0.2.1:80", "tcp://192.0.2.2:81"}), m_factory.Fronts());
    EXPECT_FALSE(m_factory.IsNameServerMode());
}

TEST_F(NsReplyTest, EverySplitGivesTheSameFronts)
{
    for (size_t cut = 1; cut < kTwoFronts.size(); ++cut) {
        SCOPED_TRACE(cut);
        CSelectReactor reactor;
        CTestNsFactory factory(&reactor, false);
        factory.RegisterNameServer("tcp://127.0.0.1:1");
        Feed(factory, Bytes(kTwoFronts.begin(), kTwoFronts.begin() + cut));
        EXPECT_TRUE(factory.IsNameServerMode());
        if (cut < 8) {
            EXPECT_TRUE(factory.Fronts().empty());
        }
        Feed(factory, Bytes(kTwoFronts.begin() + cut, kTwoFronts.end()));
        EXPECT_EQ((Texts{"tcp://192.0.2.1:80", "tcp://192.0.2.2:81"}), factory.Fronts());
        EXPECT_FALSE(factory.IsNameServerMode());
    }
}

TEST_F(NsReplyTest, GroupTypesChooseTheScheme)
{
    Bytes v6 = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x90, 0x1F};
    Feed(m_factory, Cat({{0x00, 0x01, 0xC0, 0x00, 0x02, 0x01, 0x50, 0x00},
                         {0x02, 0x01, 0xC0, 0x00, 0x02, 0x03, 0x50, 0x00},
                         {0x04, 0x01},
                         v6,
                         {0x03, 0x01},
                         v6,
                         {0x01, 0x01, 0x0A, 0x00, 0x00, 0x01, 0xFF, 0xFF}}));
    EXPECT_EQ((Texts{"udp://192.0.2.1:80", "ssl://192.0.2.3:80", "ssl6://2001:db8::1:8080",
                     "tcp6://2001:db8::1:8080", "tcp://10.0.0.1:65535"}),
              m_factory.Fronts());
    EXPECT_FALSE(m_factory.IsNameServerMode());
}

TEST_F(NsReplyTest, EmptyGroupAtTheEndOfAPieceEndsTheReply)
{
    Feed(m_factory, {0x01, 0x01, 0xC0, 0x00, 0x02, 0x01, 0x50, 0x00, 0x01, 0x00});
    EXPECT_EQ((Texts{"tcp://192.0.2.1:80"}), m_factory.Fronts());
    EXPECT_FALSE(m_factory.IsNameServerMode());
}

TEST_F(NsReplyTest, HeaderAtTheEndOfAPieceWaitsForItsEntries)
{
    Feed(m_factory, {0x01, 0x01, 0xC0, 0x00, 0x02, 0x01, 0x50, 0x00, 0x03, 0x01});
    EXPECT_TRUE(m_factory.IsNameServerMode());
    Feed(m_factory, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x50, 0x00});
    EXPECT_EQ((Texts{"tcp://192.0.2.1:80", "tcp6://::1:80"}), m_factory.Fronts());
    EXPECT_FALSE(m_factory.IsNameServerMode());
}

TEST_F(NsReplyTest, SingleFirstByteKeepsWaiting)
{
    Feed(m_factory, {0x01});
    EXPECT_TRUE(m_factory.Fronts().empty());
    EXPECT_TRUE(m_factory.IsNameServerMode());
}

TEST_F(NsReplyTest, PieceLargerThanAnyBufferIsReadWithinBounds)
{
    Bytes reply;
    const int groups = 4;  // 4 x (2 + 100 x 18) = 7208 bytes in one piece
    for (int g = 0; g < groups; ++g) {
        reply.push_back(0x03);
        reply.push_back(100);
        for (int e = 0; e < 100; ++e) {
            Bytes entry(16, 0);
            entry[0] = 0xFD;
            entry[13] = static_cast<uint8_t>(g);
            entry[15] = static_cast<uint8_t>(e);
            entry.insert(entry.end(), {0x50, 0x00});
            reply.insert(reply.end(), entry.begin(), entry.end());
        }
    }
    Feed(m_factory, Bytes(reply.begin(), reply.begin() + 4101));  // mid-entry
    Feed(m_factory, Bytes(reply.begin() + 4101, reply.end()));
    Texts fronts = m_factory.Fronts();
    ASSERT_EQ(400u, fronts.size());
    EXPECT_EQ("tcp6://fd00::3:63:80", fronts.back());
    EXPECT_FALSE(m_factory.IsNameServerMode());
}

TEST(NsFactoryRegistrationTest, BadNameServerChangesNothing)
{
    CSelectReactor reactor;
    CTestNsFactory factory(&reactor, false);
    CConsoleCapture capturedOut;
    factory.RegisterNameServer("tcp:/x");
    capturedOut.Take();
    EXPECT_FALSE(factory.IsNameServerMode());
    EXPECT_EQ(0, factory.GetNameServerManager()->GetConnecterCount());
}

TEST(NsFactoryRegistrationTest, NameServerThatCannotWorkIsRefusedWithOneLineNamingIt)
{
    const struct
    {
        const char* address;
        const char* line;
        const char* fixed;  // the head of the fixed error line before it, or ""
    } cases[] = {
        {"", "Name server address \"\" refused: empty address\n",
         "DesignError:empty location for service name"},
        {"abc", "Name server address \"abc\" refused: not of the form scheme://host:port\n", ""},
        {"tcp://127.0.0.1:99999",
         "Name server address \"tcp://127.0.0.1:99999\" refused: port not a number from 1 to "
         "65535\n",
         ""},
        {"socks5://127.0.0.1:80/u:secret@127.0.0.1:0",
         "Name server address \"socks5://127.0.0.1:80/127.0.0.1:0\" refused: proxy port not a "
         "number from 1 to 65535\n",
         "RuntimeError:Invalid proxy"},
        {"ssl://127.0.0.1:80",
         "Name server address \"ssl://127.0.0.1:80\" refused: scheme not tcp, tcp6, socks4, "
         "socks4a or socks5\n",
         ""},
    };
    CSelectReactor reactor;
    CTestNsFactory factory(&reactor, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        CConsoleCapture capturedOut;
        factory.RegisterNameServer(c.address);
        ExpectErrorLineThen(c.fixed, c.line, capturedOut.Take());
    }
    EXPECT_FALSE(factory.IsNameServerMode());
    EXPECT_EQ(0, factory.GetNameServerManager()->GetConnecterCount());
    CConsoleCapture capturedOut;
    factory.RegisterNameServer("tcp://127.0.0.1:65535");
    EXPECT_EQ("", capturedOut.Take());
    EXPECT_TRUE(factory.IsNameServerMode());
}

// --- exchanges over loopback -------------------------------------------------------------

Bytes UserInfo()
{
    Bytes info(28);
    for (size_t i = 0; i < info.size(); ++i) {
        info[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return info;
}

class NsExchangeTest : public testing::Test
{
protected:
    void Make(bool connectFronts)
    {
        m_api.Create();
        m_factory.reset(new CTestNsFactory(&m_api, connectFronts));
        Bytes info = UserInfo();
        m_factory->RegisterFensUserInfo(reinterpret_cast<const char*>(info.data()),
                                        static_cast<int>(info.size()));
    }
    void TearDown() override { EndFactory(&m_api, m_factory); }

    // The factory, made, asks ns, which reads the user block and then stays silent until
    // it stops; true once the block has arrived.
    ::testing::AssertionResult AskSilentNameServer(CScriptedStubServer& ns)
    {
        ns.Expect(28).Until(&m_never);
        ns.Start();
        m_factory->RegisterNameServer(("tcp://" + ns.GetAddress()).c_str());
        m_factory->Start();
        if (!WaitFor([&] { return ns.Received().size() == 28; })) {
            return ::testing::AssertionFailure() << "the name server never received the user block";
        }
        return ::testing::AssertionSuccess();
    }

    // Never set: a server's step waiting on it stays silent until the server stops.
    const std::atomic<bool> m_never{false};
    // A front, or a name server, that refuses for the whole test (its teardown included).
    CRefusingPort m_refusing;
    CSelectReactor m_api;
    std::unique_ptr<CTestNsFactory> m_factory;
};

// The block sent is the last one registered, alone: a second registration replaces the first.
TEST_F(NsExchangeTest, UserBlockOutFrontListBack)
{
    Make(false);
    const Bytes last(28, 0x5A);
    m_factory->RegisterFensUserInfo(reinterpret_cast<const char*>(last.data()),
                                    static_cast<int>(last.size()));
    CScriptedStubServer ns;
    ns.Expect(28).Send(kTwoFronts).HoldOpen(5000);
    ns.Start();
    m_factory->RegisterNameServer(("tcp://" + ns.GetAddress()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->Fronts().size() == 2; }));
    EXPECT_EQ(last, ns.Received()) << "the name server was not sent the last block registered";
    EXPECT_EQ((Texts{"tcp://192.0.2.1:80", "tcp://192.0.2.2:81"}), m_factory->Fronts());
    ASSERT_TRUE(WaitFor([&] {
        m_factory->Snapshot();
        return !m_factory->mode.load() && m_factory->failures.load() >= 1;
    }));
}

TEST_F(NsExchangeTest, NameServerBehindAProxyGivesProxiedFronts)
{
    Make(false);
    CScriptedStubServer proxy;  // SOCKS5 with user "u" and password "p", then the name server
    proxy.Expect(4).Send({5, 2}).Expect(5).Send({1, 0}).Expect(16);
    proxy.Send({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}).Expect(28).Send(kTwoFronts).HoldOpen(5000);
    proxy.Start();
    m_factory->RegisterNameServer(("socks5://127.0.0.1:8080/u:p@" + proxy.GetAddress()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->Fronts().size() == 2; }));
    EXPECT_EQ((Texts{"socks5://192.0.2.1:80/u:p@" + proxy.GetAddress(),
                     "socks5://192.0.2.2:81/u:p@" + proxy.GetAddress()}),
              m_factory->Fronts());
}

TEST_F(NsExchangeTest, EveryThirdFailureReturnsToTheNameServer)
{
    Make(true);
    const int refused = m_refusing.Port();
    Bytes reply = {0x01,
                   0x01,
                   127,
                   0,
                   0,
                   1,
                   static_cast<uint8_t>(refused & 0xFF),
                   static_cast<uint8_t>(refused >> 8)};
    CScriptedStubServer ns;
    ns.Expect(28).Send(reply).Close();
    ns.Start(3);
    m_factory->RegisterNameServer(("tcp://" + ns.GetAddress()).c_str());
    m_factory->Start();
    // End of the exchange (1), the first front attempt that reaches nothing (2).
    ASSERT_TRUE(WaitFor([&] {
        m_factory->Snapshot();
        return m_factory->failures.load() == 2;
    }));
    EXPECT_FALSE(m_factory->mode.load());
    EXPECT_EQ(1, ns.GetAccepted());
    // The retry 5000 ms later reaches nothing either: the third failure goes back.
    CMonotonicClockTestAccess::AdvanceForTest(5001);
    ASSERT_TRUE(WaitFor([&] { return ns.GetAccepted() >= 2; }));
    ASSERT_TRUE(WaitFor([&] { return m_factory->Fronts().size() >= 2; }));
    EXPECT_EQ(m_factory->Fronts()[0], m_factory->Fronts()[1]);
    // The second reply replaced the front list instead of adding to it.
    m_factory->Snapshot();
    EXPECT_EQ(1, m_factory->connecters.load());
    // The count goes on: the second exchange's end (4) and the front's next attempt (5) stay
    // with the fronts, the retry 5000 ms later (6) goes back again.
    ASSERT_TRUE(WaitFor([&] {
        m_factory->Snapshot();
        return m_factory->failures.load() >= 5 || ns.GetAccepted() >= 3;
    }));
    EXPECT_EQ(2, ns.GetAccepted()) << "the factory went back to the name server before its "
                                      "sixth failure, the third since it last went back";
    EXPECT_FALSE(m_factory->mode.load());
    CMonotonicClockTestAccess::AdvanceForTest(5001);
    ASSERT_TRUE(WaitFor([&] { return ns.GetAccepted() == 3; }))
        << "the sixth failure did not go back to the name server";
}

// A name server that streams entries without end: one reply registers at most
// NS_REPLY_MAX_FRONTS fronts, says so on standard error and ends the exchange there.
TEST_F(NsExchangeTest, EndlessReplyIsCutAtTheFrontLimit)
{
    Make(false);
    CScriptedStubServer ns;
    Bytes stream;
    for (int g = 0; g < 40; ++g) {  // 40 groups of 100 entries (602 bytes each): 4000 fronts
        stream.insert(stream.end(), {0x01, 100});
        for (int e = 0; e < 100; ++e) {
            stream.insert(stream.end(),
                          {10, static_cast<uint8_t>(g), 0, static_cast<uint8_t>(e), 0x50, 0x00});
        }
    }
    // Streamed in pieces of 1001 bytes: no piece, nor any run of them the client may read
    // at once (at most 4096 bytes), ends where a group ends before the stream does, so
    // the reply never looks complete early.
    ns.Expect(28);
    for (size_t at = 0; at < stream.size(); at += 1001) {
        size_t end = std::min(stream.size(), at + 1001);
        ns.Send(Bytes(stream.begin() + static_cast<long>(at),
                      stream.begin() + static_cast<long>(end)))
            .Pause(1);
    }
    ns.HoldOpen(5000);
    ns.Start();
    CConsoleCapture capturedErr(CConsoleCapture::STANDARD_ERROR);
    m_factory->RegisterNameServer(("tcp://" + ns.GetAddress()).c_str());
    m_factory->Start();
    const bool ended = WaitFor([&] {
        m_factory->Snapshot();
        return !m_factory->mode.load() && m_factory->nameServerSessionsEnded.load() == 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // any later piece would show
    std::string errors = capturedErr.Take();
    ASSERT_TRUE(ended);
    Texts fronts = m_factory->Fronts();
    ASSERT_EQ(static_cast<size_t>(NS_REPLY_MAX_FRONTS), fronts.size());
    EXPECT_EQ("tcp://10.5.0.11:80", fronts.back());  // entry 512 = group 5, entry 11
    EXPECT_NE(std::string::npos, errors.find("name server reply cut at 512 fronts\n")) << errors;
}

// A factory ended while its name server has not answered yet ends the exchange with it:
// nothing of the exchange's session or connection is left (the leak check sees the
// process as it was).
TEST_F(NsExchangeTest, FactoryEndedDuringAnExchangeLeavesNothingOfIt)
{
    Make(false);
    CScriptedStubServer ns;
    ASSERT_TRUE(AskSilentNameServer(ns));
    EndFactory(&m_api, m_factory);
}

// A name server that is down is tried again only 5000 ms after each attempt, on the
// monotonic clock (held, so only the test moves it): never a storm of reconnections.
TEST_F(NsExchangeTest, NameServerThatIsDownIsRetriedAfterFiveSecondsEachTime)
{
    CMonotonicClockTestAccess::CHold hold;
    Make(false);
    m_factory->RegisterNameServer(("tcp://" + m_refusing.Address()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->failedAttempts.load() == 1; }));
    for (int next = 2; next <= 4; ++next) {
        SCOPED_TRACE(next);
        CMonotonicClockTestAccess::AdvanceForTest(4999);
        // Both threads have seen the clock as it now stands, and an attempt that the
        // timer started has ended.
        ASSERT_TRUE(m_api.WaitForPasses(2, TestTimeLeftMs()))
            << "the API's reactor made no pass after the clock moved";
        ASSERT_TRUE(m_factory->ConnectReactor()->WaitForPasses(2, TestTimeLeftMs()))
            << "the connect reactor made no pass after the clock moved";
        ASSERT_TRUE(m_api.WaitForPasses(2, TestTimeLeftMs()))
            << "the API's reactor made no pass after the connect reactor's";
        EXPECT_EQ(next - 1, m_factory->failedAttempts.load())
            << "an attempt at the name server came 4999 ms after the last";
        CMonotonicClockTestAccess::AdvanceForTest(1);
        ASSERT_TRUE(WaitFor([&] { return m_factory->failedAttempts.load() == next; }))
            << "attempt " << next << " at the name server never came 5000 ms after the last";
    }
    m_factory->Snapshot();
    EXPECT_TRUE(m_factory->mode.load());
    EXPECT_TRUE(m_factory->Fronts().empty());
}

// A reply that stops part way (a group of two entries, one sent) is waited for three seconds
// from its last piece, on the reply timer set again at each piece, on a clock only the test
// moves: the exchange still runs 2999 ms after the piece and has ended at 3000 ms, the
// front of the piece registered.
TEST_F(NsExchangeTest, ReplyThatStopsPartWayIsLeftThreeSecondsAfterItsLastPiece)
{
    CMonotonicClockTestAccess::CHold hold;
    Make(false);
    const std::atomic<bool> never{false};  // outlives the server, which stays silent until Stop
    CScriptedStubServer ns;
    ns.Expect(28).Send({0x01, 0x02, 0xC0, 0x00, 0x02, 0x01, 0x50, 0x00}).Until(&never);
    ns.Start();
    m_factory->RegisterNameServer(("tcp://" + ns.GetAddress()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->Fronts().size() == 1; }))
        << "the first entry of the reply was never registered";
    CMonotonicClockTestAccess::AdvanceForTest(2999);
    ASSERT_TRUE(m_api.WaitForPasses(2, TestTimeLeftMs()))
        << "the API's reactor made no pass after the clock moved 2999 ms";
    EXPECT_EQ(0, m_factory->nameServerSessionsEnded.load())
        << "the exchange ended 2999 ms after the reply's last piece, before its 3 s";
    CMonotonicClockTestAccess::AdvanceForTest(1);
    ASSERT_TRUE(WaitFor([&] { return m_factory->nameServerSessionsEnded.load() == 1; }))
        << "the exchange did not end 3000 ms after the reply's last piece";
    m_factory->Snapshot();
    EXPECT_FALSE(m_factory->mode.load()) << "the part reply did not leave name-server mode";
    EXPECT_EQ(Texts{"tcp://192.0.2.1:80"}, m_factory->Fronts());
}

// On a clock only the test moves, the reply timer set when the name server is reached: the
// exchange still runs 2999 ms after the request and has ended at 3000 ms.
TEST_F(NsExchangeTest, SilentNameServerIsLeftAfterThreeSeconds)
{
    CMonotonicClockTestAccess::CHold hold;
    Make(false);
    CScriptedStubServer ns;
    ASSERT_TRUE(AskSilentNameServer(ns));
    CMonotonicClockTestAccess::AdvanceForTest(2999);
    ASSERT_TRUE(m_api.WaitForPasses(2, TestTimeLeftMs()))
        << "the API's reactor made no pass after the clock moved 2999 ms";
    EXPECT_EQ(0, m_factory->nameServerSessionsEnded.load())
        << "the silent name server was left 2999 ms after it was reached, before its 3 s";
    CMonotonicClockTestAccess::AdvanceForTest(1);
    ASSERT_TRUE(WaitFor([&] {
        m_factory->Snapshot();
        return m_factory->mode.load() && m_factory->failures.load() == 0 &&
               m_factory->nameServerSessionsEnded.load() == 1;
    })) << "the silent name server was not left 3000 ms after it was reached";
    EXPECT_FALSE(m_factory->nameServerConnected.load());
    EXPECT_TRUE(m_factory->Fronts().empty());
}

// Once a reply has ended on its timer, the factory stays with the fronts it read: its front
// is connected at once, and over the next ten seconds of a clock only the test moves, a
// second at a time, it counts no further failure, stays out of name-server mode and never
// asks the name server again.
TEST_F(NsExchangeTest, ReplyEndedByItsTimerLeavesTheFactoryWithItsFronts)
{
    CMonotonicClockTestAccess::CHold hold;
    Make(true);
    const std::atomic<bool> never{false};  // outlives both servers, silent until Stop
    CScriptedStubServer front;
    front.Until(&never);
    front.Start();
    const int port = front.GetPort();
    CScriptedStubServer ns;
    // A group of two entries, the first of them the front: the second never comes.
    ns.Expect(28)
        .Send({0x01, 0x02, 127, 0, 0, 1, static_cast<uint8_t>(port & 0xFF),
               static_cast<uint8_t>(port >> 8)})
        .Until(&never);
    ns.Start(2);
    m_factory->RegisterNameServer(("tcp://" + ns.GetAddress()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->Fronts().size() == 1; }))
        << "the first entry of the reply was never registered";
    // The connect thread is idle once the name server's session exists.
    auto step = [&](int ms) {
        CMonotonicClockTestAccess::AdvanceForTest(static_cast<uint64_t>(ms));
        return m_api.WaitForPasses(2, TestTimeLeftMs()) &&
               m_factory->ConnectReactor()->WaitForPasses(2, TestTimeLeftMs()) &&
               m_api.WaitForPasses(2, TestTimeLeftMs());
    };
    ASSERT_TRUE(step(3000)) << "a reactor made no pass after the clock moved";
    ASSERT_TRUE(WaitFor([&] {
        m_factory->Snapshot();
        return m_factory->nameServerSessionsEnded.load() == 1 && m_factory->failures.load() == 1;
    })) << "the part reply did not end, as one failure, 3000 ms after its piece";
    ASSERT_TRUE(WaitFor([&] { return front.GetAccepted() == 1; }))
        << "the front of the reply was not connected once the exchange ended";
    for (int second = 1; second <= 10; ++second) {
        SCOPED_TRACE(second);
        ASSERT_TRUE(step(1000)) << "a reactor made no pass after the clock moved";
        m_factory->Snapshot();
        EXPECT_EQ(1, m_factory->failures.load())
            << "a failure counted after the exchange's end, the front connected " << second
            << " s before";
        EXPECT_FALSE(m_factory->mode.load()) << "the factory went back to name-server mode";
        EXPECT_EQ(1, ns.GetAccepted()) << "the name server was asked again";
        EXPECT_EQ(1, front.GetAccepted()) << "the front was connected again";
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
