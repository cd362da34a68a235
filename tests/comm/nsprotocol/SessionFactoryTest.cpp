/*
 * Tests of the session factory and its connecter manager over loopback TCP: priority-ordered
 * connect passes retried after a wait on a clock the test holds, a listener limited by the session
 * maximum or disabled, synchronous connecters, event-monitor reports, shuffled connect order, and
 * Try_Connect reaching a host or its proxy. A factory subclass records each created session's mark
 * and ID under a mutex and counts connects and disconnects in atomics, which test threads poll
 * with WaitFor while the reactor thread updates them. Tests that move the clock wait for passes of
 * both the factory's reactor and the connect reactor before checking that nothing happened early.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/channelprotocol/Session.h"
#include "comm/network/Channel.h"
#include "comm/network/ServiceName.h"
#include "comm/nsprotocol/ConnecterManager.h"
#include "comm/nsprotocol/SessionFactory.h"
#include "foundation/event/SelectReactor.h"
#include "foundation/utility/MonitorIndex.h"
#include "support/LoopbackTcp.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/WaitFor.h"

namespace {

// A loopback TCP socket on an ephemeral port: listening (connections complete in its
// backlog) or only bound (connections are refused at once).
struct CLoopbackPort
{
    explicit CLoopbackPort(bool listening)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        port = BindLoopbackTcp(fd, listening ? 8 : -1);
    }
    ~CLoopbackPort() { close(fd); }
    std::string Location() const { return "tcp://127.0.0.1:" + std::to_string(port); }
    int fd;
    int port;
};

// Returns the socket whatever connect gave; callers judge the connection only by what the factory
// then does with it.
int ConnectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    return fd;
}

// True when the peer closed the connection (recv gives 0) by the test's deadline.
bool PeerClosed(int fd)
{
    struct pollfd wait = {fd, POLLIN, 0};
    // Any result but 1 (a timeout gives 0, an error -1) counts as not closed, so the test fails
    // instead of hanging.
    if (poll(&wait, 1, TestTimeLeftMs()) != 1) {
        return false;
    }
    char byte;
    // A readable socket that holds data returns 1 here and counts as not closed; only end of
    // stream gives true.
    return recv(fd, &byte, 1, 0) == 0;
}

// Records the mark each session was created with and the ID it was given under one mutex, and
// counts connects and disconnects atomically so a waiting test thread can read them while the
// reactor thread changes them.
class CTestSessionFactory : public CSessionFactory
{
public:
    CTestSessionFactory(CReactor* reactor, int maxSessions) : CSessionFactory(reactor, maxSessions)
    {
        // Off here, so the first test sees priority 1 tried before priority 2 although it was
        // registered later; only the shuffle test turns it on.
        SetConnectMode(false);
    }
    // Stops the factory before the mutex and vectors that the overrides use are destroyed.
    ~CTestSessionFactory() override { Stop(); }

    CSession* CreateSession(CChannel* channel, unsigned int mark) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_marks.push_back(mark);
        CSession* session = new CSession(GetReactor(), channel, 4096);
        m_ids.push_back(session->GetSessionID());
        return session;
    }
    void OnSessionConnected(CSession* session) override
    {
        // The base runs first, so once a waiting test sees the count rise, the factory has already
        // handled the session.
        CSessionFactory::OnSessionConnected(session);
        ++connected;
    }
    void OnSessionDisconnected(CSession* session, int reason) override
    {
        CSessionFactory::OnSessionDisconnected(session, reason);
        ++disconnected;
    }
    std::vector<unsigned int> Marks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_marks;
    }
    std::vector<unsigned int> SessionIds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }

    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};

private:
    std::mutex m_mutex;
    std::vector<unsigned int> m_marks;
    std::vector<unsigned int> m_ids;
};

// The factory's reactor runs on its own thread. A test ends by stopping the factory
// while the reactor runs, then the reactor; the factory is destroyed after that.
class SessionFactoryTest : public ::testing::Test
{
protected:
    SessionFactoryTest() { reactor.Create(); }
    ~SessionFactoryTest() override { StopReactor(); }
    void StopAll(CSessionFactory& factory)
    {
        factory.Stop();
        StopReactor();
    }
    void StopReactor()
    {
        if (reactor.IsRunning()) {
            reactor.Stop(0);
        }
        reactor.Join();
    }
    CSelectReactor reactor;
};

}  // namespace

// The wait before the next pass is timed on a clock only the test moves (held before the
// factory's threads run): no pass at 4999 ms, one at 5000.
TEST_F(SessionFactoryTest, PassTriesPrioritiesInOrderAndReconnectsAfterTheWait)
{
    CMonotonicClockTestAccess::CHold hold;
    CLoopbackPort refusing(false);
    CLoopbackPort live(true);
    CLoopbackPort later(true);
    CTestSessionFactory factory(&reactor, 1);
    factory.RegisterConnecter(later.Location().c_str(), 3, 33);
    factory.RegisterConnecter(live.Location().c_str(), 2, 22);
    factory.RegisterConnecter(refusing.Location().c_str(), 1, 11);
    // Not counted: the count below expects only the three tcp locations out of four registrations.
    factory.RegisterConnecter("socks://192.0.2.10:80/192.0.2.20:81", 0, 99);
    EXPECT_EQ(3, factory.GetConnecterManager()->GetConnecterCount());

    factory.Start();
    // Priority 1 refuses at once, so the pass goes on to priority 2 and records mark 22; with one
    // session allowed, no mark 33 follows.
    ASSERT_TRUE(WaitFor([&] { return factory.connected == 1; }));
    EXPECT_EQ(std::vector<unsigned int>{22}, factory.Marks());

    // The peer ends the session: its connecter is free again, and the next pass comes
    // only after the 5000 ms wait.
    int accepted = accept(live.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    close(accepted);
    ASSERT_TRUE(WaitFor([&] { return factory.disconnected == 1; }));
    // Lets the reactor finish with the ended session before the clock moves, so the 5000 ms wait
    // starts from the held time.
    ASSERT_TRUE(reactor.WaitForPasses(3, TestTimeLeftMs()))
        << "the reactor made no pass after the session ended";
    EXPECT_EQ(1, factory.connected);
    CMonotonicClockTestAccess::AdvanceForTest(4999);
    ASSERT_TRUE(reactor.WaitForPasses(2, TestTimeLeftMs()))
        << "the reactor made no pass after the clock moved 4999 ms";
    // Each thread must have passed with the clock at 4999 ms, so a timer due by then would have
    // fired; the reactor's second wait catches a connect that the connect thread started.
    ASSERT_TRUE(factory.GetConnecterManager()->GetReactor()->WaitForPasses(2, TestTimeLeftMs()))
        << "the connect thread made no pass after the clock moved 4999 ms";
    ASSERT_TRUE(reactor.WaitForPasses(2, TestTimeLeftMs()))
        << "the reactor made no pass after the connect thread's";
    EXPECT_EQ(1, factory.connected) << "a pass came 4999 ms after the session ended";
    CMonotonicClockTestAccess::AdvanceForTest(1);
    ASSERT_TRUE(WaitFor([&] { return factory.connected == 2; }))
        << "no pass came 5000 ms after the session ended";
    // The second pass again stops at priority 2: the refusing port still refuses, and the same
    // connecter repeats mark 22.
    EXPECT_EQ((std::vector<unsigned int>{22, 22}), factory.Marks());
    StopAll(factory);
    // Stopping the factory ends the second session, the second disconnect counted.
    EXPECT_EQ(2, factory.disconnected);
}

TEST_F(SessionFactoryTest, ListenerAcceptsWhileSessionsAreBelowTheMaximum)
{
    int port = 0;
    {
        // Binds a probe socket only to learn a free port, then closes it so the listener can bind
        // that port.
        CLoopbackPort probe(false);
        port = probe.port;
    }
    CTestSessionFactory factory(&reactor, 1);
    // No Start call: the registered listener alone makes the first connection a session with mark
    // 7.
    factory.RegisterListener(("tcp://127.0.0.1:" + std::to_string(port)).c_str(), 7);

    int first = ConnectTo(port);
    ASSERT_TRUE(WaitFor([&] { return factory.connected == 1; }));
    EXPECT_EQ(std::vector<unsigned int>{7}, factory.Marks());

    // One session is the maximum: the next connection is closed, not made a session.
    int second = ConnectTo(port);
    EXPECT_TRUE(PeerClosed(second));
    EXPECT_EQ(1, factory.connected);
    StopAll(factory);
    // Stopping the factory closed the session's socket, which the client reads as end of stream.
    EXPECT_TRUE(PeerClosed(first));
    close(first);
    close(second);
}

TEST_F(SessionFactoryTest, SyncConnecterConnectsOnTheCallingThread)
{
    CLoopbackPort refusing(false);
    CLoopbackPort live(true);
    CTestSessionFactory factory(&reactor, 4);
    // The proxy is the refusing port: a fixed port could be served on the machine.
    const std::string noProxy = refusing.Location();
    const struct
    {
        std::string location;
        const char* proxy;
        bool session;
    } cases[] = {
        {live.Location(), nullptr, true},
        {refusing.Location(), nullptr, false},
        {live.Location(), noProxy.c_str(), false},
    };
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location + (c.proxy != nullptr ? " through a proxy" : ""));
        // Returns the session on success or null; through a proxy that refuses, no session is made
        // although the target listens.
        CSession* session = c.proxy != nullptr
                                ? factory.RegisterSyncConnecter(c.location.c_str(), c.proxy)
                                : factory.RegisterSyncConnecter(c.location.c_str());
        EXPECT_EQ(c.session, session != nullptr);
        expected += c.session ? 1 : 0;
        EXPECT_EQ(expected, factory.connected);
    }
    // Only the first case made a session; synchronous registration passes no mark, and the session
    // was created with mark 0.
    EXPECT_EQ(std::vector<unsigned int>{0}, factory.Marks());
    StopAll(factory);
    // Stopping the factory ends that one session.
    EXPECT_EQ(1, factory.disconnected);
}

namespace {

// Collects the event monitor's texts while installed; restores the monitor's state.
class CMonitorCapture : public CProbeLogger
{
public:
    // Saves the static probe logger and log level, then raises the level to 6 and installs itself;
    // the destructor restores both, so captures must end in the reverse order they began.
    CMonitorCapture()
        : m_pSaved(CMonitorIndex::m_probeLogger), m_nSavedLevel(CMonitorIndex::m_logLevel)
    {
        CMonitorIndex::m_logLevel = 6;
        CMonitorIndex::m_probeLogger = this;
    }
    ~CMonitorCapture() override
    {
        CMonitorIndex::m_probeLogger = m_pSaved;
        CMonitorIndex::m_logLevel = m_nSavedLevel;
    }
    void SendProbeMessageImpl(const char*, int, const char* parameter, const char* value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each text is parameter=value; the expected lines in the monitor test all start with
        // event=.
        m_texts.push_back(std::string(parameter != nullptr ? parameter : "") + "=" + value);
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

private:
    CProbeLogger* m_pSaved;
    int m_nSavedLevel;
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Writes the ID as eight hex digits after 0x, so ID 26 gives "event=Connect 5 Session 0x0000001a "
// followed by rest; snprintf cuts anything past 127 characters.
std::string SessionText(unsigned int id, const char* rest)
{
    char text[128];
    snprintf(text, sizeof(text), "event=Connect 5 Session 0x%08x %s", id, rest);
    return text;
}

}  // namespace

TEST_F(SessionFactoryTest, ConnectsAndSessionsAreReportedToTheEventMonitor)
{
    CLoopbackPort refusing(false);
    CLoopbackPort live(true);
    CMonitorCapture monitor;
    CTestSessionFactory factory(&reactor, 1);
    factory.RegisterConnecter(refusing.Location().c_str(), 1, 11);
    factory.RegisterConnecter(live.Location().c_str(), 2, 22);
    factory.Start();
    ASSERT_TRUE(WaitFor([&] { return factory.connected == 1; }));
    // The one session the live port gave; its ID appears in both of the session's reports.
    const unsigned int id = factory.SessionIds()[0];
    int accepted = accept(live.fd, nullptr, nullptr);
    close(accepted);
    ASSERT_TRUE(WaitFor([&] { return factory.disconnected == 1; }));
    StopAll(factory);

    const std::vector<std::string> expected = {
        "event=Connect 5 Connect to 127.0.0.1:" + std::to_string(refusing.port) + " Error",
        "event=Connect 5 Connect to 127.0.0.1:" + std::to_string(live.port),
        SessionText(id, "Connected, IP=127.0.0.1"),
    };
    std::vector<std::string> texts = monitor.Texts();
    // Four reports in order: the refused attempt, the attempt on the live port, the session's
    // connect and then its end.
    ASSERT_EQ(4u, texts.size());
    // The session's channel is already closed when its end is reported, so the address
    // after "IP=" may be gone.
    const std::string ended = SessionText(id, "Disconnected, reason = [0x00001001], IP=");
    EXPECT_EQ(ended, texts.back().substr(0, ended.size()));
    texts.pop_back();
    EXPECT_EQ(expected, texts);
}

TEST_F(SessionFactoryTest, ShuffledPassStartsAfterRotatingEachGroupToTheRight)
{
    // Rotating [1, 2, 3] right by r places puts 1, 3 or 2 first.
    const unsigned int firstMark[3] = {1, 3, 2};
    CLoopbackPort ports[3] = {CLoopbackPort(true), CLoopbackPort(true), CLoopbackPort(true)};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        unsigned int seed = 1;
        // Tries seeds 1, 2, … until the first rand() % 3 after seeding equals r; reseeding with
        // that seed before Start makes the factory's first draw give r, the rotation the expected
        // marks assume.
        for (srand(seed); rand() % 3 != r; srand(++seed)) {
        }
        CSelectReactor own;
        own.Create();
        {
            CTestSessionFactory factory(&own, 1);
            factory.SetConnectMode(true);
            for (unsigned int mark = 1; mark <= 3; ++mark) {
                // All three share priority 4, so they form one group that the shuffle rotates.
                factory.RegisterConnecter(ports[mark - 1].Location().c_str(), 4, mark);
            }
            srand(seed);
            factory.Start();
            ASSERT_TRUE(WaitFor([&] { return factory.connected == 1; }));
            EXPECT_EQ(std::vector<unsigned int>{firstMark[r]}, factory.Marks());
            factory.Stop();
            own.Stop(0);
            own.Join();
        }
        // Accepts and closes any connection left in a port's backlog, so the next round starts
        // with empty backlogs; poll with timeout 0 keeps accept from blocking.
        for (CLoopbackPort& port : ports) {
            struct pollfd wait = {port.fd, POLLIN, 0};
            if (poll(&wait, 1, 0) == 1) {
                close(accept(port.fd, nullptr, nullptr));
            }
        }
    }
}

TEST_F(SessionFactoryTest, DisabledListenerClosesWhatItAccepts)
{
    int port = 0;
    {
        CLoopbackPort probe(false);
        port = probe.port;
    }
    CTestSessionFactory factory(&reactor, 4);
    factory.RegisterListener(("tcp://127.0.0.1:" + std::to_string(port)).c_str(), 7);
    // Disabled, the listener still accepts but closes each connection at once, so the client reads
    // end of stream rather than a refusal.
    factory.EnableListener(false);
    int refused = ConnectTo(port);
    EXPECT_TRUE(PeerClosed(refused));
    EXPECT_EQ(0, factory.connected);
    // Enabling it again makes the next connection a session.
    factory.EnableListener(true);
    int taken = ConnectTo(port);
    ASSERT_TRUE(WaitFor([&] { return factory.connected == 1; }));
    StopAll(factory);
    close(refused);
    close(taken);
}

TEST(ConnecterManagerTest, TryConnectStartsAConnectToTheHostOrItsProxy)
{
    CLoopbackPort target(true);
    CLoopbackPort proxy(true);
    CSelectReactor connectReactor;
    CConnecterManager manager(&connectReactor, nullptr);
    const struct
    {
        std::string location;
        CLoopbackPort* reached;
    } cases[] = {
        {target.Location(), &target},
        {"socks5://192.0.2.10:80/127.0.0.1:" + std::to_string(proxy.port), &proxy},
        {"tcp://127.0.0.1:0", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        CServiceName name(c.location.c_str());
        int fd = manager.Try_Connect(&name);
        if (c.reached == nullptr) {
            EXPECT_EQ(-1, fd);
            continue;
        }
        ASSERT_GE(fd, 0);
        // Writable means the connect has finished; the pending connection on the listening side
        // then shows which port was reached.
        struct pollfd wait = {fd, POLLOUT, 0};
        ASSERT_EQ(1, poll(&wait, 1, TestTimeLeftMs()));
        struct pollfd pending = {c.reached->fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&pending, 1, TestTimeLeftMs()));
        int accepted = accept(c.reached->fd, nullptr, nullptr);
        EXPECT_GE(accepted, 0);
        close(accepted);
        close(fd);
    }
}
