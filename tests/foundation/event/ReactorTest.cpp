#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/event/EventHandler.h"
#include "foundation/event/SelectReactor.h"
#include "foundation/event/TimerHeap.h"
#include "foundation/platform/MonotonicClock.h"
#include "support/JoiningThreads.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/WaitFor.h"

namespace {

// Starts a reactor and stops and joins it at the end of the test.
class CRunningReactor
{
public:
    CRunningReactor() { EXPECT_TRUE(m_reactor.Create()); }
    ~CRunningReactor() { StopAndJoin(); }
    // Stops and joins the reactor, once.
    void StopAndJoin()
    {
        if (m_reactor.IsStarted()) {
            m_reactor.Stop(255);
            m_reactor.Join();
        }
    }
    CSelectReactor* operator->() { return &m_reactor; }
    CSelectReactor* get() { return &m_reactor; }

private:
    CSelectReactor m_reactor;
};

// Declared after the handlers of a running reactor: stops and joins it before they are
// destroyed, since a handler leaves its reactor (timers, I/O list) on the reactor's thread
// or once that reactor no longer runs.
class CStopBeforeHandlers
{
public:
    explicit CStopBeforeHandlers(CRunningReactor& reactor) : m_reactor(reactor) {}
    ~CStopBeforeHandlers() { m_reactor.StopAndJoin(); }

private:
    CRunningReactor& m_reactor;
};

// A handler whose work is driven from the test thread through SendEvent, so that timers
// are set and killed on the reactor's thread, as timers must be.
class CTimerClient : public CEventHandler
{
public:
    enum
    {
        SET = 100,
        KILL,
        COUNT,
        NODES
    };
    explicit CTimerClient(CReactor* reactor) : CEventHandler(reactor) {}

    void OnTimer(int id) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_fired.push_back(id);
        if (id == m_killOnFire) KillTimer(id);
    }
    int HandleEvent(int id, unsigned int param, void* data) override
    {
        if (id == SET)
            SetTimer(static_cast<int>(param), static_cast<int>(reinterpret_cast<intptr_t>(data)));
        if (id == KILL) KillTimer(static_cast<int>(param));
        if (id == NODES) {
            int nodes = 0;
            for (const CTimerHeapNode& node :
                 static_cast<CTimerHeap*>(m_reactor->GetTimerQueue())->GetNodes()) {
                nodes += node.handler == this && node.id == static_cast<int>(param) ? 1 : 0;
            }
            return nodes;
        }
        if (id == COUNT) {
            std::lock_guard<std::mutex> guard(m_lock);
            int count = 0;
            for (int fired : m_fired) count += fired == static_cast<int>(param) ? 1 : 0;
            return count;
        }
        return 0;
    }
    void Set(int id, int interval)
    {
        SendEvent(SET, static_cast<unsigned int>(id),
                  reinterpret_cast<void*>(static_cast<intptr_t>(interval)));
    }
    int Count(int id) { return SendEvent(COUNT, static_cast<unsigned int>(id), nullptr); }
    // The same count read on the calling thread: it waits for nothing, so a wait may poll it.
    int Fired(int id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int count = 0;
        for (int fired : m_fired) count += fired == id ? 1 : 0;
        return count;
    }

    std::mutex m_lock;
    std::vector<int> m_fired;
    int m_killOnFire = -1;
};

// Advances the reactor's clock through the test seam and waits (until the test's deadline)
// until it has acted on it. Asserts: callers wrap it in ASSERT_NO_FATAL_FAILURE.
void Advance(CReactor* reactor, uint64_t ms)
{
    CMonotonicClockTestAccess::AdvanceForTest(ms);
    ASSERT_TRUE(reactor->WaitForPasses(2, TestTimeLeftMs()))
        << "the reactor made no pass after its clock moved " << ms << " ms";
}

}  // namespace

TEST(ReactorTimerTest, PeriodicTimerFiresEachIntervalOfTheReactorClock)
{
    CRunningReactor reactor;
    CTimerClient client(reactor.get());
    CStopBeforeHandlers stopFirst(reactor);
    client.Set(1, 60000);  // long enough that real time does not reach it
    ASSERT_NO_FATAL_FAILURE(Advance(reactor.get(), 59000));
    EXPECT_EQ(0, client.Count(1));
    ASSERT_NO_FATAL_FAILURE(Advance(reactor.get(), 1000));
    EXPECT_EQ(1, client.Count(1));
    ASSERT_NO_FATAL_FAILURE(Advance(reactor.get(), 60000));
    EXPECT_EQ(2, client.Count(1));
    // A jump of many intervals fires once, not once per interval missed.
    ASSERT_NO_FATAL_FAILURE(Advance(reactor.get(), 600000));
    EXPECT_EQ(3, client.Count(1));
}

TEST(ReactorTimerTest, SetTimerWithTheSameIdReplacesTheFirst)
{
    CRunningReactor reactor;
    CTimerClient client(reactor.get());
    CStopBeforeHandlers stopFirst(reactor);
    client.Set(5, 100000);
    client.Set(5, 100000);
    EXPECT_EQ(1, client.SendEvent(CTimerClient::NODES, 5, nullptr));
    ASSERT_NO_FATAL_FAILURE(Advance(reactor.get(), 100000));
    EXPECT_EQ(1, client.Count(5));
}

TEST(ReactorTimerTest, KillInsideOnTimerStopsOnlyThatTimer)
{
    CRunningReactor reactor;
    CTimerClient client(reactor.get());
    CStopBeforeHandlers stopFirst(reactor);
    client.m_killOnFire = 2;
    client.Set(2, 100000);
    client.Set(3, 100000);
    ASSERT_NO_FATAL_FAILURE(Advance(reactor.get(), 100000));
    ASSERT_NO_FATAL_FAILURE(Advance(reactor.get(), 100000));
    EXPECT_EQ(1, client.Count(2));
    EXPECT_EQ(2, client.Count(3));
}

TEST(ReactorTimerTest, IdZeroKillsAndReplacesEveryTimerOfTheHandler)
{
    CRunningReactor reactor;
    CTimerClient client(reactor.get());
    CStopBeforeHandlers stopFirst(reactor);
    client.Set(1, 100000);
    client.Set(2, 100000);
    client.SendEvent(CTimerClient::KILL, 0, nullptr);
    ASSERT_NO_FATAL_FAILURE(Advance(reactor.get(), 100000));
    EXPECT_EQ(0, client.Count(1));
    EXPECT_EQ(0, client.Count(2));

    client.Set(1, 100000);
    client.Set(2, 100000);
    client.Set(0, 100000);  // SetTimer(0, ...) first removes all of the handler's timers
    ASSERT_NO_FATAL_FAILURE(Advance(reactor.get(), 100000));
    EXPECT_EQ(0, client.Count(1));
    EXPECT_EQ(0, client.Count(2));
    EXPECT_EQ(1, client.Count(0));
}

TEST(ReactorTimerTest, DestroyedHandlerTimersNeverFire)
{
    CSelectReactor reactor;
    {
        CTimerClient client(&reactor);
        client.Set(1, 100000);  // set up before the reactor runs, as the owner may
    }
    ASSERT_TRUE(reactor.Create());
    ASSERT_NO_FATAL_FAILURE(
        Advance(&reactor, 100000));  // would call a destroyed handler if not removed
    reactor.Stop(255);
    ASSERT_TRUE(reactor.Join());
}

namespace {

// Records the order in which its events arrive; event 1 blocks until released.
class COrderRecorder : public CEventHandler
{
public:
    explicit COrderRecorder(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, unsigned int param, void*) override
    {
        if (id == 1) {
            std::unique_lock<std::mutex> lock(m_lock);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        std::lock_guard<std::mutex> guard(m_orderLock);
        m_order.push_back(id);
        m_onReactorThread = m_onReactorThread && m_reactor->IsCurrentThread();
        return static_cast<int>(param);
    }
    // False when the reactor had not entered event 1 by the test's deadline.
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_until(lock, WaitEnd(), [this] { return m_entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
    std::mutex m_orderLock;
    std::vector<int> m_order;
    bool m_onReactorThread = true;
};

}  // namespace

TEST(ReactorEventTest, SynchronousEventsRunBeforeWaitingPostedOnes)
{
    CRunningReactor reactor;
    COrderRecorder recorder(reactor.get());
    CStopBeforeHandlers stopFirst(reactor);
    // Lets event 1 go whichever way the test ends, before the reactor is stopped and joined.
    struct TReleaseFirst
    {
        COrderRecorder& recorder;
        ~TReleaseFirst() { recorder.Release(); }
    } releaseFirst{recorder};
    ASSERT_TRUE(recorder.PostEvent(1, 0, nullptr));
    // The reactor is now inside event 1.
    ASSERT_TRUE(recorder.WaitEntered()) << "the reactor never handled the posted event 1";
    ASSERT_TRUE(recorder.PostEvent(2, 0, nullptr));
    ASSERT_TRUE(recorder.PostEvent(3, 0, nullptr));
    int result = 0;
    // The sent event is handled once the reactor leaves event 1.
    CJoiningThreads sender([&recorder] { recorder.Release(); });
    sender.Start([&] { result = recorder.SendEvent(4, 44, nullptr); });
    ASSERT_TRUE(WaitFor([&] { return reactor->GetEventQueue()->SyncCount() != 0; }))
        << "the sent event never reached the queue";
    ASSERT_TRUE(recorder.PostEvent(5, 0, nullptr));
    sender.JoinAll();
    EXPECT_EQ(44, result);
    ASSERT_TRUE(reactor->WaitForPasses(2, TestTimeLeftMs())) << "the reactor made no pass";
    std::lock_guard<std::mutex> guard(recorder.m_orderLock);
    EXPECT_EQ((std::vector<int>{1, 4, 2, 3, 5}), recorder.m_order);
    EXPECT_TRUE(recorder.m_onReactorThread);
}

TEST(ReactorEventTest, SendEventRightAfterCreateRunsOnTheReactorThread)
{
    for (int round = 0; round < 200; ++round) {
        CSelectReactor reactor;
        COrderRecorder recorder(&reactor);
        ASSERT_TRUE(reactor.Create());
        EXPECT_EQ(round, recorder.SendEvent(2, static_cast<unsigned int>(round), nullptr));
        reactor.Stop(255);
        ASSERT_TRUE(reactor.Join());
        ASSERT_TRUE(recorder.m_onReactorThread) << "round " << round;
    }
}

TEST(ReactorEventTest, SendEventOnTheReactorThreadOrBeforeCreateRunsAtOnce)
{
    class CNested : public CEventHandler
    {
    public:
        explicit CNested(CReactor* reactor) : CEventHandler(reactor) {}
        int HandleEvent(int id, unsigned int, void*) override
        {
            m_thread = pthread_self();
            if (id == 1) return SendEvent(2, 0, nullptr) + 1;  // nested, same thread
            return 41;
        }
        pthread_t m_thread{};
    };
    CSelectReactor reactor;
    CNested nested(&reactor);
    EXPECT_EQ(41, nested.SendEvent(2, 0, nullptr));  // not running: on this thread
    EXPECT_TRUE(pthread_equal(pthread_self(), nested.m_thread));
    ASSERT_TRUE(reactor.Create());
    EXPECT_EQ(42, nested.SendEvent(1, 0, nullptr));
    EXPECT_TRUE(pthread_equal(reactor.GetOwnThreadId(), nested.m_thread));
    reactor.Stop(255);
    reactor.Join();
}

namespace {

class CCountingReactor : public CSelectReactor
{
public:
    int HandleEvent(int id, unsigned int param, void* data) override
    {
        if (id != 1) m_ids.push_back(id);
        return CSelectReactor::HandleEvent(id, param, data);
    }
    std::vector<int> m_ids;
};

class CCounter : public CEventHandler
{
public:
    explicit CCounter(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int, unsigned int, void*) override { return ++m_count; }
    int m_count = 0;
};

}  // namespace

TEST(ReactorEventTest, EventOfADestroyedHandlerReachesTheDispatcher)
{
    CCountingReactor reactor;
    {
        CCounter counter(&reactor);
        counter.PostEvent(77, 0, nullptr);
    }
    ASSERT_TRUE(reactor.Create());
    reactor.Stop(255);
    ASSERT_TRUE(reactor.Join());
    EXPECT_EQ(std::vector<int>{77}, reactor.m_ids);
}

TEST(ReactorStopTest, StopBeforeCreateEndsTheLoopAfterItsFirstPass)
{
    CSelectReactor reactor;
    EXPECT_EQ(1, reactor.Stop(255));
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(reactor.Join());
    EXPECT_EQ(1u, reactor.GetPassCount());
    EXPECT_FALSE(reactor.IsRunning());
}

TEST(ReactorStopTest, StopIsNotLostWhenTheRingIsFullAndComesAfterQueuedEvents)
{
    CSelectReactor reactor;
    CCounter counter(&reactor);
    for (int i = 0; i < 2047; ++i) ASSERT_TRUE(counter.PostEvent(5, 0, nullptr));
    ASSERT_FALSE(counter.PostEvent(5, 0, nullptr));
    EXPECT_EQ(1, reactor.Stop(255));
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(reactor.Join());  // would hang if the stop were lost
    EXPECT_EQ(2047, counter.m_count);
}

TEST(ReactorStopTest, SecondCreateOfARunningReactorIsRefusedAndKeepsItRunning)
{
    CSelectReactor reactor;
    ASSERT_TRUE(reactor.Create());
    EXPECT_FALSE(reactor.Create());
    EXPECT_TRUE(reactor.IsRunning());
    reactor.Stop(255);
    ASSERT_TRUE(reactor.Join());
}

TEST(ReactorStopTest, StopWithAnotherCodeWaitsForTheReactor)
{
    CSelectReactor reactor;
    ASSERT_TRUE(reactor.Create());
    EXPECT_EQ(0, reactor.Stop(0));
    EXPECT_FALSE(reactor.IsRunning());
    ASSERT_TRUE(reactor.Join());
    EXPECT_EQ(0u, reactor.GetExitCode());
}

namespace {

// Reads one descriptor; optionally removes itself on input, or watches a writer.
class CPipeHandler : public CEventHandler
{
public:
    CPipeHandler(CReactor* reactor, int readFd, int writeFd)
        : CEventHandler(reactor), m_readFd(readFd), m_writeFd(writeFd)
    {
    }
    void GetIds(int* readId, int* writeId) override
    {
        *readId = m_readFd;
        *writeId = m_writeFd;
    }
    int HandleInput() override
    {
        char buffer[64];
        ssize_t n = read(m_readFd, buffer, sizeof(buffer));
        if (n > 0) m_bytes += static_cast<int>(n);
        m_inputOnReactor = m_inputOnReactor && m_reactor->IsCurrentThread();
        if (m_removeOnInput) m_reactor->RemoveIO(this);
        return 0;
    }
    int HandleOutput() override
    {
        ++m_outputs;
        m_writeFd = 0;  // one write readiness is enough
        return 0;
    }
    int m_readFd;
    int m_writeFd;
    std::atomic<int> m_bytes{0};
    std::atomic<int> m_outputs{0};
    bool m_inputOnReactor = true;
    bool m_removeOnInput = false;
};

int MoveAbove(int fd, int floor)
{
    int high = fcntl(fd, F_DUPFD, floor);
    close(fd);
    return high;
}

}  // namespace

TEST(SelectReactorTest, ServesDescriptorsAtOrAbove1024)
{
    rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_cur < 2100) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2100) {
            GTEST_SKIP() << "hard descriptor limit below 2100";
        }
        limit.rlim_cur = 2100;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    }
    int lowPipe[2];
    int highPipe[2];
    ASSERT_EQ(0, pipe(lowPipe));
    ASSERT_EQ(0, pipe(highPipe));
    int highReadFd = MoveAbove(highPipe[0], 2000);
    int highWrite = MoveAbove(highPipe[1], 1500);
    ASSERT_GE(highReadFd, 2000);
    ASSERT_GE(highWrite, 1500);

    CSelectReactor reactor;
    CPipeHandler low(&reactor, lowPipe[0], 0);
    CPipeHandler high(&reactor, highReadFd, 0);
    CPipeHandler writer(&reactor, 0, highWrite);
    reactor.RegisterIO(&low);
    reactor.RegisterIO(&high);
    reactor.RegisterIO(&writer);
    // Written before the reactor runs: nothing returns early while it runs beside the
    // handlers.
    ASSERT_EQ(3, write(highWrite, "abc", 3));
    ASSERT_EQ(2, write(lowPipe[1], "de", 2));
    ASSERT_TRUE(reactor.Create());

    const bool highRead = WaitFor([&] { return high.m_bytes.load() == 3; });
    const bool lowRead = highRead && WaitFor([&] { return low.m_bytes.load() == 2; });
    const bool written = lowRead && WaitFor([&] { return writer.m_outputs.load() == 1; });
    reactor.Stop(255);
    const bool joined = reactor.Join();
    reactor.RemoveIO(&low);
    reactor.RemoveIO(&high);
    reactor.RemoveIO(&writer);
    for (int fd : {lowPipe[0], lowPipe[1], highReadFd, highWrite}) close(fd);
    ASSERT_TRUE(joined);
    ASSERT_TRUE(highRead) << high.m_bytes.load() << " of 3 bytes read from descriptor "
                          << highReadFd;
    ASSERT_TRUE(lowRead) << low.m_bytes.load() << " of 2 bytes read from the low descriptor";
    ASSERT_TRUE(written) << "descriptor " << highWrite << " never reported ready to write";
    EXPECT_TRUE(high.m_inputOnReactor);
}

TEST(SelectReactorTest, HandlerRemovingItselfOnInputGetsNoOutputAndLeavesTheList)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    CSelectReactor reactor;
    CPipeHandler handler(&reactor, fds[0], fds[1]);  // the write end is always ready
    handler.m_removeOnInput = true;
    reactor.RegisterIO(&handler);
    ASSERT_EQ(1, write(fds[1], "x", 1));
    ASSERT_TRUE(reactor.Create());
    ASSERT_TRUE(WaitFor([&] { return handler.m_bytes.load() == 1; })) << "the byte was never read";
    ASSERT_TRUE(reactor.WaitForPasses(2, TestTimeLeftMs())) << "the reactor made no pass";
    EXPECT_EQ(0, handler.m_outputs.load());
    EXPECT_EQ(0, reactor.SendEvent(nullptr, 0, 0, nullptr));
    reactor.Stop(255);
    ASSERT_TRUE(reactor.Join());
    EXPECT_EQ(0, reactor.GetIOCount());
    close(fds[0]);
    close(fds[1]);
}

// An idle reactor sleeps: with no handler and no timer it makes no pass until it is
// woken; a posted event then reaches its handler at once.
TEST(SelectReactorTest, IdleReactorWaitsUntilWoken)
{
    CSelectReactor reactor;
    CTimerClient client(&reactor);
    ASSERT_TRUE(reactor.Create());
    unsigned long before = reactor.GetPassCount();
    usleep(100 * 1000);
    EXPECT_LE(reactor.GetPassCount(), before + 2);  // a 1 ms poll would have made ~100
    uint64_t start = CMonotonicClock::NowUs();
    EXPECT_EQ(0, client.Count(1));  // a synchronous event wakes it
    EXPECT_LT(CMonotonicClock::NowUs() - start, 1000u * 1000u);
    reactor.Stop(255);
    ASSERT_TRUE(reactor.Join());
}

// With a timer the wait lasts until it is due: the timer fires on time and the reactor
// makes about one pass per firing. The bound leaves room for a pass that wakes a little
// early and for the firing event and stragglers, not for a reactor that wakes every 2 ms
// (ten passes per firing) or polls without waiting.
TEST(SelectReactorTest, WaitLastsUntilTheNextTimerIsDue)
{
    CRunningReactor reactor;
    CTimerClient client(reactor.get());
    CStopBeforeHandlers stopFirst(reactor);
    client.Set(1, 20);
    unsigned long before = reactor->GetPassCount();
    ASSERT_TRUE(WaitFor([&] { return client.Fired(1) >= 5; }))
        << client.Fired(1) << " of 5 firings of a 20 ms timer";
    // The passes first: firings counted after them can only loosen the bound.
    const unsigned long passes = reactor->GetPassCount() - before;
    const unsigned long fired = static_cast<unsigned long>(client.Fired(1));
    EXPECT_LE(passes, 2 * fired + 3)
        << passes << " passes of the reactor for " << fired
        << " firings of a 20 ms timer: it woke before the timer was due";
}

// Wakes are never lost: events posted one at a time from another thread, each awaited,
// all reach the handler although the reactor goes back to sleep between them.
TEST(SelectReactorTest, PostedEventsAlwaysWakeTheReactor)
{
    CRunningReactor reactor;
    struct CCountingHandler : CEventHandler
    {
        explicit CCountingHandler(CReactor* r) : CEventHandler(r) {}
        int HandleEvent(int, unsigned int, void*) override
        {
            m_count.fetch_add(1);
            return 0;
        }
        std::atomic<int> m_count{0};
    } handler(reactor.get());
    CStopBeforeHandlers stopFirst(reactor);
    for (int i = 1; i <= 500; i++) {
        ASSERT_TRUE(handler.PostEvent(1, 0, nullptr));
        ASSERT_TRUE(WaitFor([&] { return handler.m_count.load() == i; })) << "event " << i;
    }
}

// Events posted from two threads at once, never awaited, while the reactor takes them: each
// arrives once, and each poster's in the order posted. A full ring refuses a post, which the
// poster tries again once the reactor has made room.
TEST(SelectReactorTest, EventsPostedFromTwoThreadsAtOnceArriveEachOnceInOrder)
{
    constexpr int kPerPoster = 20000;
    CRunningReactor reactor;
    struct CRecordingHandler : CEventHandler
    {
        explicit CRecordingHandler(CReactor* r) : CEventHandler(r) {}
        int HandleEvent(int id, unsigned int param, void*) override
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_seen[static_cast<size_t>(id)].push_back(static_cast<int>(param));
            ++m_count;
            return 0;
        }
        int Count()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_count;
        }
        std::mutex m_lock;
        std::vector<int> m_seen[2];
        int m_count = 0;
    } handler(reactor.get());
    CStopBeforeHandlers stopFirst(reactor);
    std::atomic<bool> stop{false};
    {
        CJoiningThreads posters([&stop] { stop.store(true); });
        for (int poster = 0; poster < 2; ++poster) {
            posters.Start([&handler, &stop, poster] {
                for (int i = 0; i < kPerPoster && !stop.load(); ++i) {
                    while (!handler.PostEvent(poster, static_cast<unsigned int>(i), nullptr) &&
                           !stop.load()) {
                        std::this_thread::yield();
                    }
                }
            });
        }
        ASSERT_TRUE(WaitFor([&] { return handler.Count() >= 2 * kPerPoster; }))
            << "only " << handler.Count() << " of the " << 2 * kPerPoster
            << " posted events reached the handler";
    }
    ASSERT_TRUE(reactor->WaitForPasses(2, TestTimeLeftMs())) << "the reactor made no pass";
    std::lock_guard<std::mutex> guard(handler.m_lock);
    EXPECT_EQ(2 * kPerPoster, handler.m_count)
        << "events reached the handler more often than they were posted";
    for (int poster = 0; poster < 2; ++poster) {
        const std::vector<int>& seen = handler.m_seen[poster];
        ASSERT_EQ(static_cast<size_t>(kPerPoster), seen.size())
            << "poster " << poster << ": not every event arrived exactly once";
        for (int i = 0; i < kPerPoster; ++i) {
            ASSERT_EQ(i, seen[static_cast<size_t>(i)])
                << "poster " << poster << ": event " << i << " lost, repeated or out of order";
        }
    }
}
