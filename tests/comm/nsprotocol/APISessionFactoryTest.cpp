#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/channelprotocol/Session.h"
#include "comm/network/Channel.h"
#include "comm/nsprotocol/APISessionConnecter.h"
#include "comm/nsprotocol/APISessionFactory.h"
#include "foundation/event/SelectReactor.h"
#include "support/APIConnecterManagerTestAccess.h"
#include "support/ConsoleCapture.h"
#include "support/ErrorLineMatch.h"
#include "support/FactoryThreads.h"
#include "support/FullListener.h"
#include "support/LoopbackTcp.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/ProcessResources.h"
#include "support/ProxyProcess.h"
#include "support/RefusingPort.h"
#include "support/ScriptedStubServer.h"
#include "support/WaitFor.h"

namespace {

// Counts its own deletions.
class CCountedSession : public CSession
{
public:
    CCountedSession(CReactor* reactor, CChannel* channel, std::atomic<int>* deleted)
        : CSession(reactor, channel, 4096), m_deleted(deleted)
    {
    }
    ~CCountedSession() override { ++*m_deleted; }

private:
    std::atomic<int>* m_deleted;
};

class CTestFactory : public CAPISessionFactory
{
public:
    CTestFactory(CReactor* reactor) : CAPISessionFactory(reactor, 1) {}
    // The connect thread and the reactor call the overrides below: stop them first.
    ~CTestFactory() override { Stop(); }

    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> failedAttempts{0};
    std::atomic<int> deleted{0};
    // When set, CreateSession makes no session for a connected channel.
    std::atomic<bool> refuseSessions{false};
    // What IsSessionEstablished answers.
    std::atomic<bool> established{true};
    std::atomic<int> refusedSessions{0};

    CReactor* ConnectReactor() { return &m_ConnectReactor; }

    std::vector<std::string> Locations()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_locations;
    }

    CSession* CreateSession(CChannel* channel, bool) override
    {
        if (refuseSessions) {
            ++refusedSessions;
            return nullptr;
        }
        return new CCountedSession(GetReactor(), channel, &deleted);
    }
    void OnSessionConnected(CSession* session) override
    {
        CAPISessionFactory::OnSessionConnected(session);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_locations.push_back(session->GetChannel()->GetRemoteLocation());
        }
        ++connected;
    }
    void OnSessionDisconnected(CSession* session, int reason) override
    {
        CAPISessionFactory::OnSessionDisconnected(session, reason);
        ++disconnected;
    }
    bool IsSessionEstablished(CSession*) override { return established; }
    int HandleEvent(int id, unsigned int param, void* data) override
    {
        if (id == EV_CONNECT_FAILED && param == 0) {
            ++failedAttempts;
        }
        return CAPISessionFactory::HandleEvent(id, param, data);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_locations;
};

std::string Tcp(int port)
{
    return "tcp://127.0.0.1:" + std::to_string(port);
}

class APISessionFactoryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = CAPIConnecterManager::GetAttemptTimeoutMs();
        m_api.Create();
        m_factory.reset(new CTestFactory(&m_api));
    }
    void TearDown() override
    {
        EndFactory(&m_api, m_factory);
        CAPIConnecterManagerTestAccess::SetAttemptTimeoutMs(m_saved);
    }

    int m_saved = 0;
    // Fronts that refuse, for the whole test (its teardown included).
    CRefusingPort m_refusing[2];
    CSelectReactor m_api;
    std::unique_ptr<CTestFactory> m_factory;
};

TEST_F(APISessionFactoryTest, EmptyFrontListOnlyReportsFailedAttempts)
{
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->failedAttempts.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, m_factory->failedAttempts.load());  // the next comes after 5000 ms
    EXPECT_EQ(0, m_factory->connected.load());
}

// An attempt that reaches no front, or whose channel becomes no session, is followed by
// the next one only 5000 ms later on the monotonic clock, every time: a front that is
// down never sees a storm of reconnections. The clock is held, so only the test moves it.
TEST(APISessionFactoryRetryTest, FailedAttemptIsRetriedAfterFiveSecondsEachTime)
{
    struct Case
    {
        const char* what;
        bool frontListens;  // false: the front's port refuses
    };
    const Case cases[] = {{"front down", false}, {"session refused", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMonotonicClockTestAccess::CHold hold;
        CScriptedStubServer front;
        front.Start(8);
        CRefusingPort refusing;
        CSelectReactor api;
        api.Create();
        std::unique_ptr<CTestFactory> made(new CTestFactory(&api));
        CEndFactoryAtExit<CTestFactory> end(&api, made);
        CTestFactory& factory = *made;
        factory.refuseSessions = true;
        factory.RegisterConnecter(Tcp(c.frontListens ? front.GetPort() : refusing.Port()).c_str());
        auto attempts = [&] { return factory.failedAttempts + factory.refusedSessions; };
        // Every pass of the API thread and the connect thread has seen the clock as it
        // now stands, and an attempt that a timer started has ended. False when a pass
        // never came.
        auto settled = [&] {
            return api.WaitForPasses(2, TestTimeLeftMs()) &&
                   factory.ConnectReactor()->WaitForPasses(2, TestTimeLeftMs()) &&
                   api.WaitForPasses(2, TestTimeLeftMs());
        };
        // Each failed attempt writes its line on standard error, captured: the driving
        // asserts nothing, it notes the step that failed and stops there.
        std::string failure;
        std::vector<int> beforeRetry;  // the attempts made 4999 ms after each
        std::string lines;
        {
            CConsoleCapture errors(CConsoleCapture::STANDARD_ERROR);
            factory.Start();
            if (!WaitFor([&] { return attempts() == 1; })) {
                failure = "no first attempt";
            }
            for (int next = 2; next <= 4 && failure.empty(); ++next) {
                CMonotonicClockTestAccess::AdvanceForTest(4999);
                if (!settled()) {
                    failure = "no reactor pass before attempt " + std::to_string(next);
                    break;
                }
                beforeRetry.push_back(attempts());
                CMonotonicClockTestAccess::AdvanceForTest(1);
                if (!WaitFor([&] { return attempts() == next; })) {
                    failure =
                        "attempt " + std::to_string(next) + " never came 5000 ms after the last";
                }
            }
            lines = errors.Take();
        }
        ASSERT_EQ("", failure) << attempts() << " attempts";
        for (size_t i = 0; i < beforeRetry.size(); i++) {
            EXPECT_EQ(static_cast<int>(i) + 1, beforeRetry[i]) << "4999 ms after attempt " << i + 1;
        }
        EXPECT_EQ(0, factory.connected.load());
        EXPECT_EQ(c.frontListens ? 0 : 4, factory.failedAttempts.load());
        EXPECT_EQ(c.frontListens ? 0 : 4, std::count(lines.begin(), lines.end(), '\n')) << lines;
    }
}

TEST_F(APISessionFactoryTest, AttemptLeavesTheApplicationsRandomSequenceAlone)
{
    srand(7);
    int expected = rand();
    srand(7);
    m_factory->RegisterConnecter(Tcp(m_refusing[0].Port()).c_str());
    m_factory->RegisterConnecter(Tcp(m_refusing[1].Port()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->failedAttempts.load() == 1; }));
    EXPECT_EQ(expected, rand());
}

// A refused address: the text registered, the form its line shows it in (proxy
// credentials cut out), the reason the line gives, and the fixed error line before it
// ("<kind>:<fault>", without its " in line <n> of file <file>" tail) for the five faults
// of the address grammar, empty for a text that grammar takes.
struct TRefusedFront
{
    std::string address;
    std::string shown;
    std::string reason;
    std::string fixed;
};

const char kInvalidLocation[] = "RuntimeError:Invalid location";
const char kInvalidProxyType[] = "RuntimeError:Invalid proxy type";
const char kInvalidProxy[] = "RuntimeError:Invalid proxy";
const char kEmptyLocation[] = "DesignError:empty location for service name";
const char kInvalidIPv6[] = "DesignError:Invalid ipv6 service name";

const char kBadPort[] = "port not a number from 1 to 65535";
const char kBadProxyPort[] = "proxy port not a number from 1 to 65535";
const char kBadScheme[] = "scheme not tcp, tcp6, socks4, socks4a or socks5";
const char kBracketedHost[] = "IPv6 host in brackets (tcp6:// takes it without)";

// Addresses that cannot work. Those with a port are written so that the port, read by
// another rule or cut to 16 bits, would be that of the listening stub at port; the
// schemes that no front connection opens name the stub too.
std::vector<TRefusedFront> RefusedFronts(int port)
{
    const std::string wrapped = std::to_string(port + 65536);
    const std::string stub = "127.0.0.1:" + std::to_string(port);
    const std::string longText(256, 'x');
    auto same = [](const std::string& address, const char* reason, const char* fixed = "") {
        return TRefusedFront{address, address, reason, fixed};
    };
    return {
        same("", "empty address", kEmptyLocation),
        same("abc", "not of the form scheme://host:port"),
        same("tcp:" + stub, "not of the form scheme://host:port", kInvalidLocation),
        same("tcp:/" + stub, "not of the form scheme://host:port", kInvalidLocation),
        same("tcp6://" + std::to_string(port), "not of the form scheme://host:port", kInvalidIPv6),
        same("ssl6://" + std::to_string(port), "not of the form scheme://host:port", kInvalidIPv6),
        same("tcp://", "no host"),
        same("tcp://[::1]:" + std::to_string(port), kBracketedHost),
        same("tcp6://[::1]:" + std::to_string(port), kBracketedHost),
        same("tcp://127.0.0.1", kBadPort),
        same("tcp://127.0.0.1:abc", kBadPort),
        same("tcp://127.0.0.1:0", kBadPort),
        same("tcp://127.0.0.1: " + std::to_string(port), kBadPort),
        same("tcp://127.0.0.1:+" + std::to_string(port), kBadPort),
        same("tcp://127.0.0.1:" + wrapped, kBadPort),
        same("tcp://127.0.0.1:" + std::to_string(port + 4294967296LL), kBadPort),
        same("tcp://127.0.0.1:-" + std::to_string(65536 - port), kBadPort),
        same("tcp6://::1:" + wrapped, kBadPort),
        same("socks5://127.0.0.1:70000/" + stub, kBadPort),
        same("socks5://127.0.0.1:80/127.0.0.1:" + wrapped, kBadProxyPort),
        {"socks5://127.0.0.1:80/ann:secret@127.0.0.1:" + wrapped,
         "socks5://127.0.0.1:80/127.0.0.1:" + wrapped, kBadProxyPort, ""},
        same("socks4://127.0.0.1:80/127.0.0.1", kBadProxyPort, kInvalidProxy),
        same("socks4a://127.0.0.1:80/127.0.0.1:000", kBadProxyPort, kInvalidProxy),
        same("socks5://127.0.0.1:80/127.0.0.1:x" + std::to_string(port), kBadProxyPort,
             kInvalidProxy),
        {"socks5://127.0.0.1:80/ann:secret@127.0.0.1/" + std::to_string(port),
         "socks5://127.0.0.1:80/127.0.0.1/" + std::to_string(port), kBadProxyPort, kInvalidProxy},
        // The target's port is not the grammar's affair, the proxy's is.
        same("socks5://127.0.0.1/127.0.0.1:0", kBadPort, kInvalidProxy),
        same("socks6://127.0.0.1:80/" + stub, "proxy type not socks4, socks4a or socks5",
             kInvalidProxyType),
        same("socks://127.0.0.1:80/" + stub, "proxy type not socks4, socks4a or socks5",
             kInvalidProxyType),
        same("socks5a://127.0.0.1:80/" + stub, "proxy type not socks4, socks4a or socks5",
             kInvalidProxyType),
        {"socks5://127.0.0.1:80/" + longText + ":secret@" + stub, "socks5://127.0.0.1:80/" + stub,
         "SOCKS5 user longer than 255 bytes", ""},
        {"socks5://127.0.0.1:80/ann:" + longText + "@" + stub, "socks5://127.0.0.1:80/" + stub,
         "SOCKS5 password longer than 255 bytes", ""},
        same("foo://" + stub, kBadScheme),
        same("udp://" + stub, kBadScheme),
        same("TCP://" + stub, kBadScheme),
        same("ssl://" + stub, kBadScheme),
        same("ssl6://::1:" + std::to_string(port), kBadScheme),
        same("udpp://" + stub, kBadScheme),
    };
}

TEST_F(APISessionFactoryTest, AddressThatCannotWorkIsRefusedOnceWithOneLineNamingIt)
{
    CScriptedStubServer stub;  // a front or a proxy, if anything reached it
    stub.HoldOpen(5000);
    stub.Start();
    for (const TRefusedFront& c : RefusedFronts(stub.GetPort())) {
        SCOPED_TRACE(c.address);
        CConsoleCapture capturedOut;
        bool registered = m_factory->RegisterConnecter(c.address.c_str());
        std::string out = capturedOut.Take();
        EXPECT_FALSE(registered);
        ExpectErrorLineThen(c.fixed,
                            "Front address \"" + c.shown + "\" refused: " + c.reason + "\n", out);
    }
    EXPECT_EQ(0, m_factory->GetConnecterManager()->GetConnecterCount());
    // Nothing is tried and nothing more is written.
    CConsoleCapture capturedOut;
    CConsoleCapture capturedErr(CConsoleCapture::STANDARD_ERROR);
    m_factory->Start();
    bool attempted = WaitFor([&] { return m_factory->failedAttempts.load() == 1; });
    EXPECT_EQ("", capturedErr.Take());
    EXPECT_EQ("", capturedOut.Take());
    ASSERT_TRUE(attempted);
    EXPECT_EQ(0, stub.GetAccepted());
    EXPECT_EQ(0, m_factory->connected.load());
}

TEST_F(APISessionFactoryTest, EveryAddressThatCanWorkIsRegisteredWithoutALine)
{
    const char* accepted[] = {
        "tcp://127.0.0.1:1",
        "tcp://127.0.0.1:65535",
        "tcp://127.0.0.1:080",
        "tcp://127.0.0.1:17001\r",
        "tcp://front.example:41205/rest",
        "tcp6://::1:41205",
        "tcp6://2001:db8::1:8080",
        "socks4://192.0.2.10:80/192.0.2.20:1080",
        "socks4://192.0.2.10:80/bob@192.0.2.20:1080",
        "socks4a://front.example:80/bob:s3cret@proxy.example:1080",
        "socks5://192.0.2.10:80/192.0.2.20:81",
        "socks5://192.0.2.10:80/ann:secret@192.0.2.20:65535",
        "socks5://192.0.2.10:80/:@192.0.2.20:81",  // a name server's proxied front
    };
    int count = 0;
    for (const char* address : accepted) {
        SCOPED_TRACE(address);
        CConsoleCapture capturedOut;
        const bool registered = m_factory->RegisterConnecter(address);
        EXPECT_EQ("", capturedOut.Take());
        EXPECT_TRUE(registered);
        EXPECT_EQ(++count, m_factory->GetConnecterManager()->GetConnecterCount());
    }
}

// The port is read from its leading digits: an address read from a file with Windows
// line ends, or with anything after the port, reaches the front at that port.
TEST(APISessionFactoryPortTest, PortIsReadFromItsLeadingDigits)
{
    const struct
    {
        const char* before;  // the port's digits come between
        const char* after;
    } forms[] = {{"", "\r"}, {"", "\r\n"}, {"0", "x"}, {"", "/rest"}};
    for (const auto& form : forms) {
        CScriptedStubServer front;
        front.HoldOpen(5000);
        front.Start();
        const std::string address = "tcp://127.0.0.1:" + std::string(form.before) +
                                    std::to_string(front.GetPort()) + form.after;
        SCOPED_TRACE(address);
        CSelectReactor api;
        api.Create();
        std::unique_ptr<CTestFactory> factory(new CTestFactory(&api));
        CEndFactoryAtExit<CTestFactory> end(&api, factory);
        ASSERT_TRUE(factory->RegisterConnecter(address.c_str()));
        factory->Start();
        ASSERT_TRUE(WaitFor([&] { return factory->connected.load() == 1; }))
            << "no session for the front";
        ASSERT_TRUE(WaitFor([&] { return front.GetAccepted() == 1; }))
            << "the front accepted no connection";
    }
}

// A front that an attempt fails to reach says so on standard error: one line naming the
// front (without proxy credentials) and the reason.
TEST(APISessionFactoryConsoleTest, FailingFrontWritesOneLineNamingItAndTheReason)
{
    CScriptedStubServer proxy;  // refuses the password
    proxy.Expect(4).Send({5, 2}).Expect(12).Send({1, 1});
    proxy.Start();
    CRefusingPort refusingFront;
    CRefusingPort refusingProxy;
    const std::string refused = Tcp(refusingFront.Port());
    const std::string downProxy = refusingProxy.Address();
    const struct
    {
        std::string address;
        std::string line;  // the whole line, or its start when open
        bool open;
        const char* within;  // a text the rest holds
        std::string fixed;   // a fixed line before it
    } cases[] = {
        {refused, "Front " + refused + " not reached: Connection refused\n", false, "", ""},
        {"socks5://127.0.0.1:80/" + downProxy,
         "Front socks5://127.0.0.1:80/" + downProxy + " not reached: proxy " + downProxy +
             ": Connection refused\n",
         false, "", ""},
        {"socks5://127.0.0.1:80/ann:secret@" + proxy.GetAddress(),
         "Front socks5://127.0.0.1:80/" + proxy.GetAddress() +
             " not reached: Proxy connect failed, rtn=2, ",
         true, "User was rejected by the SOCKS5 server (1 1).", ""},
        // A host name with a blank is refused by the resolver without asking a server.
        // The fixed line of the lookup comes first (perror, with the system error nearest
        // the resolver's reason).
        {"tcp://bad host:80", "Front tcp://bad host:80 not reached: host bad host not found: ",
         true, gai_strerror(EAI_NONAME), "Can not find host by name: No such device or address\n"},
        {"tcp6://bad host:80", "Front tcp6://bad host:80 not reached: host bad host not found: ",
         true, gai_strerror(EAI_NONAME), "Failed getaddrinfo: No such device or address\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        CSelectReactor api;
        api.Create();
        std::unique_ptr<CTestFactory> factory(new CTestFactory(&api));
        CEndFactoryAtExit<CTestFactory> end(&api, factory);
        ASSERT_TRUE(factory->RegisterConnecter(c.address.c_str()));
        CConsoleCapture capturedErr(CConsoleCapture::STANDARD_ERROR);
        factory->Start();
        bool attempted = WaitFor([&] { return factory->failedAttempts.load() == 1; });
        EndFactory(&api, factory);
        std::string out = capturedErr.Take();
        ASSERT_TRUE(attempted);
        EXPECT_EQ(std::string::npos, out.find("secret"));
        if (!c.fixed.empty()) {
            size_t end = out.find('\n');
            ASSERT_NE(std::string::npos, end) << out;
            EXPECT_EQ(c.fixed, out.substr(0, end + 1));
            out = out.substr(end + 1);
        }
        EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
        if (!c.open) {
            EXPECT_EQ(c.line, out);
            continue;
        }
        EXPECT_EQ(c.line, out.substr(0, c.line.size()));
        EXPECT_NE(std::string::npos, out.find(c.within, c.line.size())) << out;
    }
}

// The connect step writes the fixed line of a port 0 (the proxy's, through a proxy) on
// standard error through perror, with EINVAL's text; an IPv6 address has no such check.
// Nothing else is written; the reason comes back to the caller.
TEST(APIConnecterManagerTest, PortZeroWritesTheFixedLineOfTheConnectStep)
{
    const struct
    {
        const char* location;
        const char* line;
        const char* failure;
    } cases[] = {
        {"tcp://127.0.0.1:0", "Invalid port: Invalid argument\n", kBadPort},
        {"tcp://127.0.0.1", "Invalid port: Invalid argument\n", kBadPort},
        {"socks5://192.0.2.10:80/127.0.0.1", "Invalid port: Invalid argument\n", kBadProxyPort},
        {"socks5://192.0.2.10:80/127.0.0.1:0", "Invalid port: Invalid argument\n", kBadProxyPort},
        {"tcp6://::1:0", "", kBadPort},
    };
    CSelectReactor connect;
    CAPIConnecterManager manager(&connect, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        CServiceName name(c.location);
        std::string failure;
        CConsoleCapture capturedErr(CConsoleCapture::STANDARD_ERROR);
        int fd = manager.Try_Connect(&name, &failure);
        EXPECT_EQ(c.line, capturedErr.Take());
        EXPECT_EQ(-1, fd);
        EXPECT_EQ(c.failure, failure);
    }
}

// A failing front is reported at most once every 5000 ms, whatever the attempts.
TEST(APISessionConnecterTest, FailureLinesAreAtLeastFiveSecondsApart)
{
    CMonotonicClockTestAccess::CHold hold;
    CAPISessionConnecter front("socks5://192.0.2.10:80/ann:secret@192.0.2.20:1080");
    CAPISessionConnecter other("tcp://192.0.2.30:80");
    const struct
    {
        uint64_t advance;
        CAPISessionConnecter* connecter;
        bool written;
    } steps[] = {{0, &front, true}, {0, &front, false}, {0, &other, true},   {4999, &front, false},
                 {1, &front, true}, {1, &front, false}, {4999, &front, true}};
    for (const auto& step : steps) {
        CMonotonicClockTestAccess::AdvanceForTest(step.advance);
        CConsoleCapture capturedErr(CConsoleCapture::STANDARD_ERROR);
        bool written = step.connecter->ReportFailure("Front", "why");
        std::string out = capturedErr.Take();
        EXPECT_EQ(step.written, written);
        std::string line = std::string("Front ") +
                           step.connecter->GetServiceName()->GetDisplayLocation() +
                           " not reached: why\n";
        EXPECT_EQ(step.written ? line : "", out);
    }
}

TEST_F(APISessionFactoryTest, OnlyTheListeningFrontOfThreeIsConnected)
{
    CScriptedStubServer front;
    front.HoldOpen(5000);
    front.Start();
    std::string second = Tcp(front.GetPort());
    m_factory->RegisterConnecter(Tcp(m_refusing[0].Port()).c_str());
    m_factory->RegisterConnecter(second.c_str());
    m_factory->RegisterConnecter(Tcp(m_refusing[1].Port()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->connected.load() == 1; }));
    EXPECT_EQ(std::vector<std::string>{second}, m_factory->Locations());
    EXPECT_EQ(0, m_factory->failedAttempts.load());
}

TEST_F(APISessionFactoryTest, OneOfTwoListeningFrontsWins)
{
    CScriptedStubServer a;
    CScriptedStubServer b;
    a.HoldOpen(5000);
    b.HoldOpen(5000);
    a.Start();
    b.Start();
    m_factory->RegisterConnecter(Tcp(a.GetPort()).c_str());
    m_factory->RegisterConnecter(Tcp(b.GetPort()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->connected.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, m_factory->connected.load());
    // The connecters belong to the reactor thread: look once it has ended.
    StopFactoryThreads(m_factory->ConnectReactor(), &m_api);
    EXPECT_EQ(1, m_factory->GetConnecterManager()->GetConnectedServiceName() != nullptr);
}

TEST_F(APISessionFactoryTest, FastFailingFrontDoesNotBeatASlowHealthyOne)
{
    CFullListener slow;
    std::string healthy = Tcp(slow.port);
    m_factory->RegisterConnecter(Tcp(m_refusing[0].Port()).c_str());  // refused at once
    m_factory->RegisterConnecter(healthy.c_str());
    m_factory->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, m_factory->connected.load());
    slow.Release();
    ASSERT_TRUE(WaitFor([&] { return m_factory->connected.load() == 1; }));
    EXPECT_EQ(std::vector<std::string>{healthy}, m_factory->Locations());
    EXPECT_EQ(0, m_factory->failedAttempts.load());
}

// The attempt's deadline is real time (100 ms here); the retry waits 5000 ms on the
// monotonic clock, held here: once the one failed attempt has been seen and both threads
// have made a pass since, a second can only be a retry that did not wait, whatever the
// time the test takes.
TEST_F(APISessionFactoryTest, AttemptEndsAtItsDeadlineAndIsRetriedLater)
{
    CMonotonicClockTestAccess::CHold hold;
    CAPIConnecterManagerTestAccess::SetAttemptTimeoutMs(100);
    CFullListener slow;
    m_factory->RegisterConnecter(Tcp(slow.port).c_str());
    bool attempted = false;
    bool settled = false;
    int attemptsHeld = 0;  // once both threads have passed after the first
    bool retried = false;  // once the clock has moved 5000 ms
    std::string out;
    {
        CConsoleCapture errors(CConsoleCapture::STANDARD_ERROR);
        m_factory->Start();
        attempted = WaitFor([&] { return m_factory->failedAttempts.load() >= 1; });
        settled = attempted && m_api.WaitForPasses(2, TestTimeLeftMs()) &&
                  m_factory->ConnectReactor()->WaitForPasses(2, TestTimeLeftMs()) &&
                  m_api.WaitForPasses(2, TestTimeLeftMs());
        attemptsHeld = m_factory->failedAttempts.load();
        out = errors.Take();
        if (settled) {
            // Only now (its line is not part of the output checked) the retry is let come.
            errors.Start();
            CMonotonicClockTestAccess::AdvanceForTest(5000);
            retried = WaitFor([&] { return m_factory->failedAttempts.load() >= 2; });
        }
    }
    ASSERT_TRUE(attempted) << "no attempt ended";
    ASSERT_TRUE(settled) << "no reactor pass after the first attempt";
    EXPECT_EQ(1, attemptsHeld) << "attempts before the held clock moved";
    EXPECT_EQ(0, m_factory->connected.load());
    EXPECT_EQ("Front " + Tcp(slow.port) + " not reached: no connection within 100 ms\n", out);
    EXPECT_TRUE(retried) << "no attempt once the clock had moved 5000 ms";
}

TEST_F(APISessionFactoryTest, DirectFrontsComeBeforeProxiedOnes)
{
    CScriptedStubServer proxy;  // would grant anything
    proxy.Expect(3).Send({5, 0}).Expect(10).Send({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});
    proxy.Start();
    CScriptedStubServer front;
    front.HoldOpen(5000);
    front.Start();
    std::string direct = Tcp(front.GetPort());
    m_factory->RegisterConnecter(("socks5://127.0.0.1:80/" + proxy.GetAddress()).c_str());
    m_factory->RegisterConnecter(direct.c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->connected.load() == 1; }));
    EXPECT_EQ(std::vector<std::string>{direct}, m_factory->Locations());
    EXPECT_EQ(0, proxy.GetAccepted());
}

TEST_F(APISessionFactoryTest, ProxiedFrontIsUsedWhenNoDirectOneAnswers)
{
    CScriptedStubServer proxy;
    proxy.Expect(4).Send({5, 2}).Expect(12).Send({1, 0}).Expect(16);
    proxy.Send({5, 0, 0, 1, 127, 0, 0, 1, 0, 80}).HoldOpen(5000);
    proxy.Start();
    m_factory->RegisterConnecter(Tcp(m_refusing[0].Port()).c_str());
    m_factory->RegisterConnecter(
        ("socks5://127.0.0.1:80/ann:secret@" + proxy.GetAddress()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->connected.load() == 1; }));
    // The channel's remote location keeps the proxy but never its credentials.
    EXPECT_EQ(std::vector<std::string>{"socks5://127.0.0.1:80/" + proxy.GetAddress()},
              m_factory->Locations());
}

// A lost session that was established is replaced at once; one lost before it was
// established is a failed attempt: the next comes 5000 ms later on the monotonic
// clock, every time, however fast the front drops its connections. The clock is held.
TEST(APISessionFactoryReconnectTest, OnlyAnEstablishedSessionIsReplacedAtOnce)
{
    for (bool established : {true, false}) {
        SCOPED_TRACE(established ? "established" : "lost before it was established");
        CMonotonicClockTestAccess::CHold hold;
        CScriptedStubServer front;  // accepts, then drops each connection
        front.Close();
        front.Start(8);
        CSelectReactor api;
        api.Create();
        std::unique_ptr<CTestFactory> made(new CTestFactory(&api));
        CEndFactoryAtExit<CTestFactory> end(&api, made);
        CTestFactory& factory = *made;
        factory.established = established;
        factory.RegisterConnecter(Tcp(front.GetPort()).c_str());
        // False when a pass of either thread never came.
        auto settled = [&] {
            return api.WaitForPasses(2, TestTimeLeftMs()) &&
                   factory.ConnectReactor()->WaitForPasses(2, TestTimeLeftMs()) &&
                   api.WaitForPasses(2, TestTimeLeftMs());
        };
        // A loss before the session was established names the front on standard error,
        // once for each such loss; an established one is no failure and writes nothing.
        const std::string lost = "Front " + Tcp(front.GetPort()) +
                                 " not reached: closed before the handshake completed\n";
        // What each loss showed, checked once standard error is no longer captured; the
        // driving stops at the first wait that failed.
        struct TLoss
        {
            bool disconnected = false;
            bool settled = false;
            std::string written;
            int connected = 0;
            int accepted = 0;
            int acceptedBeforeRetry = 0;  // 4999 ms later
            bool retried = false;         // 1 ms more
        };
        std::vector<TLoss> losses;
        bool replaced = false;  // established: four sessions without the clock moving
        // Read before the factory goes (within the capture).
        int connected = 0;
        int failedAttempts = 0;
        std::string out;
        {
            CConsoleCapture errors(CConsoleCapture::STANDARD_ERROR);
            factory.Start();
            if (established) {
                replaced = WaitFor([&] { return factory.connected.load() >= 4; });
            }
            for (int next = 1; next <= 3 && !established; ++next) {
                TLoss loss;
                loss.disconnected = WaitFor([&] { return factory.disconnected.load() == next; });
                loss.settled = loss.disconnected && settled();
                loss.written = errors.Take();
                loss.connected = factory.connected.load();
                loss.accepted = front.GetAccepted();
                if (loss.settled) {
                    CMonotonicClockTestAccess::AdvanceForTest(4999);
                    loss.settled = settled();
                    loss.acceptedBeforeRetry = front.GetAccepted();
                }
                errors.Start();
                if (loss.settled) {
                    CMonotonicClockTestAccess::AdvanceForTest(1);
                    loss.retried = WaitFor([&] { return factory.connected.load() == next + 1; });
                }
                losses.push_back(loss);
                if (!loss.retried) {
                    break;
                }
            }
            StopFactoryThreads(factory.ConnectReactor(), &api);
            connected = factory.connected.load();
            failedAttempts = factory.failedAttempts.load();
            EndFactory(&api, made);
            out = errors.Take();
        }
        if (established) {
            ASSERT_TRUE(replaced) << connected << " of 4 sessions";
            EXPECT_EQ(0, failedAttempts);
            EXPECT_EQ("", out);
        }
        for (size_t i = 0; i < losses.size(); i++) {
            const int next = static_cast<int>(i) + 1;
            SCOPED_TRACE(next);
            const TLoss& loss = losses[i];
            ASSERT_TRUE(loss.disconnected) << "the front's close never reached the factory";
            ASSERT_TRUE(loss.settled) << "a reactor pass never came";
            EXPECT_EQ(lost, loss.written);
            EXPECT_EQ(next, loss.connected);
            EXPECT_EQ(next, loss.accepted);
            EXPECT_EQ(next, loss.acceptedBeforeRetry);
            ASSERT_TRUE(loss.retried) << "no new connection 5000 ms after the loss";
        }
        if (!established) {
            ASSERT_EQ(3u, losses.size());
        }
        // A case that failed ends the test: the next would wait on what this one broke.
        if (HasFailure()) {
            return;
        }
    }
}

TEST_F(APISessionFactoryTest, StopEndsTheConnectThreadAndEverySession)
{
    CScriptedStubServer front;
    front.HoldOpen(5000);
    front.Start();
    m_factory->RegisterConnecter(Tcp(front.GetPort()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->connected.load() == 1; }));
    m_factory->Stop();
    EXPECT_EQ(1, m_factory->disconnected.load());
    EXPECT_EQ(0, m_factory->GetSessionCount());
}

TEST_F(APISessionFactoryTest, StopAfterTheApiReactorEndedDeletesEverySession)
{
    CScriptedStubServer front;
    front.HoldOpen(5000);
    front.Start();
    m_factory->RegisterConnecter(Tcp(front.GetPort()).c_str());
    m_factory->Start();
    ASSERT_TRUE(WaitFor([&] { return m_factory->connected.load() == 1; }));
    StopFactoryThreads(m_factory->ConnectReactor(), &m_api);
    // No loop delivers a session's own deletion any more.
    m_factory->Stop();
    EXPECT_EQ(1, m_factory->disconnected.load());
    EXPECT_EQ(0, m_factory->GetSessionCount());
    EXPECT_EQ(1, m_factory->deleted.load());
}

// Two API objects in one process: each factory's connect thread runs its own SOCKS
// handshakes, here at the same time through one real proxy whose targets refuse (the
// failure path writes and reads the handshake's outcome text and error code). Meant
// to be run under the thread sanitizer as well.
TEST(APISessionFactoryProxyTest, TwoFactoriesHandshakeThroughOneProxyAtOnce)
{
    if (!CProxyProcess::HaveMicrosocks()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    CProxyProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks()) << "microsocks did not start: " << proxy.Failure();
    const std::string via = "/127.0.0.1:" + std::to_string(proxy.GetPort());
    CSelectReactor api[2];
    std::unique_ptr<CTestFactory> factories[2];
    CRefusingPort targets[2];
    CEndFactoryAtExit<CTestFactory> end0(&api[0], factories[0]);
    CEndFactoryAtExit<CTestFactory> end1(&api[1], factories[1]);
    for (int i = 0; i < 2; ++i) {
        api[i].Create();
        factories[i].reset(new CTestFactory(&api[i]));
        factories[i]->RegisterConnecter(
            ("socks5://127.0.0.1:" + std::to_string(targets[i].Port()) + via).c_str());
    }
    factories[0]->Start();
    factories[1]->Start();
    ASSERT_TRUE(WaitFor([&] {
        return factories[0]->failedAttempts.load() >= 1 && factories[1]->failedAttempts.load() >= 1;
    })) << factories[0]->failedAttempts.load()
        << " and " << factories[1]->failedAttempts.load() << " failed attempts";
}

// Takes the channels an attempt hands over (reactors not running: events run inline).
class CChannelTaker : public CEventHandler
{
public:
    explicit CChannelTaker(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, unsigned int, void* data) override
    {
        if (id == EV_CHANNEL_CONNECTED) {
            channels.push_back(static_cast<CChannel*>(data));
        }
        return 0;
    }
    std::vector<CChannel*> channels;
};

TEST(APIConnecterManagerTest, DescriptorZeroIsConnectedLikeAnyOther)
{
    CScriptedStubServer front;
    front.HoldOpen(2000);
    front.Start();
    CSelectReactor connectReactor;
    CSelectReactor apiReactor;
    CChannelTaker taker(&apiReactor);
    CAPIConnecterManager manager(&connectReactor, &taker);
    manager.AppendConnecter(new CAPISessionConnecter(Tcp(front.GetPort()).c_str()));
    int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    close(0);  // the attempt's socket becomes descriptor 0
    const bool reached = manager.Connect_Server(1u);
    // The front's thread takes a descriptor when it accepts: once descriptor 0 is closed
    // below it would take 0, and the standard input put back would be lost to it.
    const bool accepted = WaitFor([&] { return front.GetAccepted() == 1; });
    std::vector<int> selectIds;
    for (CChannel* channel : taker.channels) {
        selectIds.push_back(channel->GetSelectId());
        channel->Disconnect();
        delete channel;
    }
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_TRUE(reached);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(std::vector<int>{0}, selectIds);
}

// Each attempt starts at a random front of the list. Four fronts that all accept: the
// attempt makes its sockets in list order from its start and takes the completed one
// with the lowest descriptor, which on the loopback interface is the socket of the front
// it started with. Over 64 attempts each front is taken at least once (a front left out
// by a uniform start has a chance below 1e-7).
TEST(APIConnecterManagerTest, AttemptsStartAtARandomFront)
{
    const int kFronts = 4;
    int listeners[kFronts];
    CSelectReactor connectReactor;
    CSelectReactor apiReactor;
    CChannelTaker taker(&apiReactor);
    CAPIConnecterManager manager(&connectReactor, &taker);
    for (int& listener : listeners) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        const int port = BindLoopbackTcp(listener, 128);
        ASSERT_NE(0, port);
        manager.AppendConnecter(new CAPISessionConnecter(Tcp(port).c_str()));
    }
    std::vector<int> taken(kFronts, 0);
    for (int attempt = 0; attempt < 64; ++attempt) {
        ASSERT_TRUE(manager.Connect_Server(1u));
        ASSERT_EQ(1u, taker.channels.size());
        CAPISessionConnecter* winner = manager.GetConnectedServiceName();
        for (int i = 0; i < kFronts; ++i) {
            taken[i] += manager.GetConnecter(i) == winner ? 1 : 0;
        }
        CChannel* channel = taker.channels.back();
        taker.channels.clear();
        manager.ReleaseChannel(channel);
        channel->Disconnect();
        delete channel;
    }
    for (int listener : listeners) {
        close(listener);
    }
    for (int i = 0; i < kFronts; ++i) {
        EXPECT_LT(0, taken[i]) << "front " << i;
    }
}

// An application registers several fronts for redundancy: each attempt connects to every
// one of them at once and keeps one connection. Once the attempt has handed it over, the
// process holds no other socket of the attempt (its descriptors are those from before and
// the connection's, by number and target), and every other front sees its connection
// closed. Four fronts; 32 connections, each lost before the next attempt reconnects.
TEST(APIConnecterManagerTest, AttemptKeepsNoSocketToTheOtherFronts)
{
    const int kFronts = 4;
    CSelectReactor connectReactor;
    CSelectReactor apiReactor;
    CChannelTaker taker(&apiReactor);
    CAPIConnecterManager manager(&connectReactor, &taker);
    // The fronts' sockets, listening and accepted, and the channel handed over: closed
    // however the test ends.
    struct TSockets
    {
        std::vector<int> listeners;
        std::vector<int> accepted;
        CChannelTaker& taker;
        void CloseAccepted()
        {
            for (int fd : accepted) {
                close(fd);
            }
            accepted.clear();
        }
        void DeleteChannels()
        {
            for (CChannel* channel : taker.channels) {
                channel->Disconnect();
                delete channel;
            }
            taker.channels.clear();
        }
        ~TSockets()
        {
            DeleteChannels();
            CloseAccepted();
            for (int fd : listeners) {
                close(fd);
            }
        }
    } sockets{{}, {}, taker};
    for (int i = 0; i < kFronts; ++i) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_LE(0, listener);
        sockets.listeners.push_back(listener);
        const int port = BindLoopbackTcp(listener, 128);
        ASSERT_NE(0, port);
        manager.AppendConnecter(new CAPISessionConnecter(Tcp(port).c_str()));
    }
    auto sameAddress = [](const sockaddr_in& a, const sockaddr_in& b) {
        return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
    };
    for (int attempt = 1; attempt <= 32; ++attempt) {
        SCOPED_TRACE("connection " + std::to_string(attempt));
        const std::map<std::string, std::string> before = ProcessDescriptors();
        ASSERT_FALSE(before.empty()) << "/proc/self/fd cannot be read";
        ASSERT_TRUE(manager.Connect_Server(1u)) << "no front was connected";
        ASSERT_EQ(1u, taker.channels.size());
        CChannel* channel = taker.channels[0];
        std::map<std::string, std::string> after = ProcessDescriptors();
        const std::string fd = std::to_string(channel->GetSelectId());
        ASSERT_EQ(fd + " (" + after[fd] + ")", NewEntries(before, after))
            << "descriptors the attempt left open beside its connection (" << fd << ")";
        ASSERT_EQ(0u, after[fd].find("socket:[")) << after[fd];

        // The fronts' side: the connection kept is the one the channel's front accepted from
        // the channel's own address (an earlier attempt's connection, still queued at another
        // front, may come from the same port); every other connection reads its end.
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        ASSERT_EQ(
            0, getsockname(channel->GetSelectId(), reinterpret_cast<sockaddr*>(&local), &length));
        sockaddr_in remote{};
        length = sizeof(remote);
        ASSERT_EQ(
            0, getpeername(channel->GetSelectId(), reinterpret_cast<sockaddr*>(&remote), &length));
        std::vector<int> others;
        int kept = -1;
        auto ended = [](int connection) {
            pollfd entry{connection, POLLIN, 0};
            if (poll(&entry, 1, kWaitSliceMs) != 1) {
                return false;
            }
            char byte;
            return recv(connection, &byte, 1, MSG_DONTWAIT) <= 0;
        };
        auto acceptQueued = [&] {
            for (int listener : sockets.listeners) {
                sockaddr_in front{};
                socklen_t frontLength = sizeof(front);
                getsockname(listener, reinterpret_cast<sockaddr*>(&front), &frontLength);
                sockaddr_in peer{};
                socklen_t peerLength = sizeof(peer);
                int connection;
                while ((connection = accept(listener, reinterpret_cast<sockaddr*>(&peer),
                                            &peerLength)) >= 0) {
                    sockets.accepted.push_back(connection);
                    if (sameAddress(peer, local) && sameAddress(front, remote)) {
                        kept = connection;
                    } else {
                        others.push_back(connection);
                    }
                    peerLength = sizeof(peer);
                }
            }
            return kept >= 0;
        };
        ASSERT_TRUE(WaitFor("the kept connection at its front", acceptQueued));
        for (int other : others) {
            EXPECT_TRUE(WaitFor("another front's connection to end", [&] { return ended(other); }))
                << "a front not kept still holds its connection";
        }
        pollfd keptEntry{kept, POLLIN, 0};
        EXPECT_EQ(0, poll(&keptEntry, 1, 0)) << "the kept connection ended or carried bytes";

        // The session is lost: its channel goes, and with it the last socket of the attempt.
        manager.ReleaseChannel(channel);
        sockets.DeleteChannels();
        EXPECT_TRUE(WaitFor("the kept connection to end", [&] { return ended(kept); }))
            << "the front kept still holds its connection once the channel has gone";
        sockets.CloseAccepted();
        EXPECT_EQ("", NewEntries(before, ProcessDescriptors()))
            << "descriptors left open once the connection was closed";
        if (HasFailure()) {
            return;
        }
    }
}

TEST(APISessionFactoryPlainTest, StopBeforeStartDoesNothing)
{
    CSelectReactor api;
    CTestFactory factory(&api);
    factory.Stop();
    EXPECT_EQ(0, factory.GetSessionCount());
}

}  // namespace
