#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/channelprotocol/Session.h"
#include "comm/tcpnetwork/TcpChannel.h"
#include "foundation/event/SelectReactor.h"
#include "support/JoiningThreads.h"
#include "support/MemoryChannel.h"
#include "support/ProcessResources.h"
#include "support/TempDir.h"
#include "support/ThreadState.h"
#include "support/WaitFor.h"

namespace {

typedef CMemoryChannel::Bytes Bytes;

class CRecordingOwner : public CSessionCallback
{
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession* session, int reason) override
    {
        disconnects.push_back(std::make_pair(session, reason));
    }
    void OnSessionWarning(CSession*, int, int) override {}
    std::vector<std::pair<CSession*, int>> disconnects;
};

// Takes every byte the channel layer reads.
class CSink : public CProtocol
{
public:
    explicit CSink(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        taken.insert(taken.end(), package->Address(), package->Address() + package->Length());
        package->Pop(package->Length());
        return 0;
    }
    std::vector<char> taken;
};

class CBytes : public CPackage
{
public:
    explicit CBytes(int length, char fill = 'q')
    {
        ConstructAllocate(length, 0);
        char* p = AllocateMax();
        for (int i = 0; i < length; i++) {
            p[i] = fill;
        }
    }
};

class SessionTest : public ::testing::Test
{
protected:
    SessionTest() : channel(new CMemoryChannel()), session(new CSession(&reactor, channel, 4358))
    {
        session->SetCallback(&owner);
        channel->SetDeletedFlag(&deleted);
    }
    ~SessionTest() override
    {
        if (!deleted) {
            delete session;
        }
    }

    CSelectReactor reactor;
    CRecordingOwner owner;
    bool deleted = false;
    CMemoryChannel* channel;
    CSession* session;
};

void ToStderr()
{
    dup2(2, 1);
}

}  // namespace

TEST_F(SessionTest, ReadFailureDisconnectsOnceAndDeletesTheSessionLater)
{
    channel->FailReads(true);
    EXPECT_EQ(-1, session->HandleInput());
    session->HandleInput();
    ASSERT_EQ(1u, owner.disconnects.size());
    EXPECT_EQ(session, owner.disconnects[0].first);
    EXPECT_EQ(EV_CHANNEL_READ_ERROR, owner.disconnects[0].second);
    EXPECT_FALSE(deleted);
    reactor.DispatchEvents();
    EXPECT_TRUE(deleted);
}

TEST_F(SessionTest, OrderlyDisconnectWritesWhatIsQueuedFirst)
{
    channel->SetWriteLimit(0);
    CBytes package(10);
    EXPECT_EQ(0, session->GetChannelProtocol()->Push(&package, nullptr));
    EXPECT_TRUE(session->IsChannelWriteBusy());
    channel->SetWriteLimit(-1);
    session->Disconnect(0);
    EXPECT_EQ(Bytes(10, 'q'), channel->Written());
    EXPECT_FALSE(channel->IsConnected());
    ASSERT_EQ(1u, owner.disconnects.size());
    EXPECT_EQ(0, owner.disconnects[0].second);
}

TEST_F(SessionTest, DisconnectWithAReasonClosesAtOnce)
{
    channel->SetWriteLimit(0);
    CBytes package(10);
    session->GetChannelProtocol()->Push(&package, nullptr);
    channel->SetWriteLimit(-1);
    session->Disconnect(0x2001);
    EXPECT_TRUE(channel->Written().empty());
    ASSERT_EQ(1u, owner.disconnects.size());
    EXPECT_EQ(0x2001, owner.disconnects[0].second);
}

TEST_F(SessionTest, FailedFlushEndsTheSessionWithTheWriteFailure)
{
    channel->SetWriteLimit(0);
    CBytes package(10);
    session->GetChannelProtocol()->Push(&package, nullptr);
    channel->FailWrites(true);
    EXPECT_LT(session->GetChannelProtocol()->Flush(), 0);
    ASSERT_EQ(1u, owner.disconnects.size());
    EXPECT_EQ(EV_CHANNEL_WRITE_ERROR, owner.disconnects[0].second);
}

TEST_F(SessionTest, OneFlushMakesAtMostEightWritesOfAtMost8192Bytes)
{
    channel->SetWriteLimit(0);
    // Ten packages of 19000 bytes: one per queue block of 20000.
    for (int i = 0; i < 10; i++) {
        CBytes package(19000);
        session->GetChannelProtocol()->Push(&package, nullptr);
    }
    const int callsBefore = channel->WriteCalls();
    channel->SetWriteLimit(-1);
    EXPECT_EQ(0, session->GetChannelProtocol()->Flush());
    EXPECT_EQ(8, channel->WriteCalls() - callsBefore);
    // Runs of 8192, 8192 and 2616 per block: two whole blocks and two runs of the third.
    EXPECT_EQ(static_cast<size_t>(19000 + 19000 + 8192 + 8192), channel->Written().size());
    EXPECT_TRUE(session->IsChannelWriteBusy());
}

TEST_F(SessionTest, PartialReadsAreKeptUntilTheUpperTakesThem)
{
    CSink sink(&reactor);
    sink.AttachLower(session->GetChannelProtocol(), 0);
    channel->AddInput({'a', 'b'});
    channel->AddInput({'c'});
    EXPECT_EQ(0, session->HandleInput());
    EXPECT_EQ((std::vector<char>{'a', 'b', 'c'}), sink.taken);
}

TEST_F(SessionTest, SuspendedReadingReportsOnlyTheWriteId)
{
    int readId = -7;
    int writeId = -7;
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(4000, readId);
    EXPECT_EQ(0, writeId);

    channel->SetWriteLimit(0);
    CBytes package(3);
    session->GetChannelProtocol()->Push(&package, nullptr);
    session->SuspendRead(true);
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(0, readId);
    EXPECT_EQ(4000, writeId);
}

TEST_F(SessionTest, IdsCountUpFromTheSecondsOfTheDay)
{
    // The fixture's session may have been made in the second before, and the counter may
    // have passed 16 bits in a long run: take the counter off, then look at the seconds.
    const unsigned int before = static_cast<unsigned int>(time(nullptr));
    CSession second(&reactor, new CMemoryChannel(), 100);
    const unsigned int after = static_cast<unsigned int>(time(nullptr));
    const unsigned int count = g_dwSessionIDBase.load();
    EXPECT_EQ(0u, (session->GetSessionID() - (count - 1)) & 0xFFFF);
    const unsigned int shiftedSeconds = second.GetSessionID() - count;
    EXPECT_EQ(0u, shiftedSeconds & 0xFFFF);
    EXPECT_LE(((shiftedSeconds >> 16) - before) & 0xFFFF, (after - before) & 0xFFFF);
}

TEST(SessionIdTest, SessionsMadeOnSeveralThreadsAtOnceEachTakeTheirOwnCount)
{
    const int kThreads = 4;
    const int kEach = 2000;
    const unsigned int start = g_dwSessionIDBase.load();
    std::vector<std::vector<unsigned int>> counts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t, &counts] {
            CSelectReactor reactor;
            for (int i = 0; i < kEach; i++) {
                CSession made(&reactor, new CMemoryChannel(), 16);
                counts[t].push_back(made.GetSessionID() & 0xFFFF);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<unsigned int> distinct;
    for (const auto& list : counts) distinct.insert(list.begin(), list.end());
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), distinct.size());
    EXPECT_EQ(start + kThreads * kEach, g_dwSessionIDBase.load());
}

TEST(SessionDeathTest, NullChannelIsADesignError)
{
    CSelectReactor reactor;
    EXPECT_DEATH((ToStderr(), CSession(&reactor, nullptr, 100)),
                 "^DesignError:CXTPControl can't use NULL channel in line 18 of file .*Session");
}

TEST(ChannelProtocolTest, DatagramPushWritesAtOnceAndFailsWhenCut)
{
    CSelectReactor reactor;
    CMemoryChannel channel(CT_PTOPUDP);
    CChannelProtocol layer(&reactor, &channel, 100);
    CBytes package(5);
    EXPECT_EQ(0, layer.Push(&package, nullptr));
    EXPECT_EQ(Bytes(5, 'q'), channel.TakeWritten());
    channel.SetWriteLimit(4);
    EXPECT_EQ(-1, layer.Push(&package, nullptr));
    EXPECT_FALSE(layer.IsWriteBusy());
}

TEST_F(SessionTest, ChannelLogFileIsOpenedByPrefixAndName)
{
    const std::string prefix = MakeTempDir("sessionlog");
    ASSERT_FALSE(prefix.empty()) << "no temporary directory under " << TempBase();
    const std::map<std::string, std::string> before = ProcessDescriptors();
    EXPECT_TRUE(session->OpenChannelLogFile(prefix.c_str(), "front"));
    EXPECT_NE(nullptr, channel->GetLogFile());
    EXPECT_NE("", NewEntries(before, ProcessDescriptors())) << "the log holds no descriptor";
    session->CloseChannelLogFile();
    EXPECT_EQ(nullptr, channel->GetLogFile());
    // A session reopens its log on every connection: a close that keeps the file open
    // loses one descriptor each time.
    EXPECT_EQ("", NewEntries(before, ProcessDescriptors()))
        << "closing the channel's log left its file open";
    const std::string path = prefix + "front.slog";
    EXPECT_EQ(0, access(path.c_str(), F_OK));
    RemoveTempDir(prefix);
    EXPECT_FALSE(session->OpenChannelLogFile("/nonexistent-dir/", "front"));
}

// An upper that never takes a byte: once the receive buffer is full the stream cannot
// move on, and the connection ends as after a failed read instead of spinning.
class CHoarder : public CProtocol
{
public:
    explicit CHoarder(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage*, CProtocol*) override { return 0; }
};

TEST(ChannelProtocolTest, ReceiveBufferFullOfUntakenBytesEndsTheConnection)
{
    CSelectReactor reactor;
    CRecordingOwner owner;
    CMemoryChannel* channel = new CMemoryChannel();
    CSession* session = new CSession(&reactor, channel, 8);
    session->SetCallback(&owner);
    CHoarder hoarder(&reactor);
    hoarder.AttachLower(session->GetChannelProtocol(), 0);
    channel->AddInput(Bytes(6, 'a'));
    EXPECT_EQ(0, session->HandleInput());  // 6 of 8 held: room is left, nothing ends
    EXPECT_TRUE(owner.disconnects.empty());
    channel->AddInput(Bytes(5, 'b'));
    EXPECT_EQ(-1, session->HandleInput());  // 2 more fill it; the next read cannot
    ASSERT_EQ(1u, owner.disconnects.size());
    EXPECT_EQ(EV_CHANNEL_READ_ERROR, owner.disconnects[0].second);
    hoarder.DetachLower(session->GetChannelProtocol());
    delete session;
}

// Senders on two threads push while the session is disconnected (this thread stands for
// the reactor, which does not run): the close never meets a write in progress, and once
// the descriptor's number belongs to the next connection nothing the senders push lands
// there. Three connections one after the other.
TEST(SessionCloseTest, ACloseAndWritesOnOtherThreadsAreExclusive)
{
    CSelectReactor reactor;
    CRecordingOwner owner;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        CSession* session = new CSession(&reactor, new CTcpChannel(pair[0]), 4096);
        session->SetCallback(&owner);
        // Counted without ordering: the close learns nothing of the writes through it.
        std::atomic<int> pushes{0};
        std::atomic<bool> stop{false};
        // True once the senders have pushed count packages in all.
        auto pushed = [&pushes](int count) {
            return WaitFor([&] { return pushes.load(std::memory_order_relaxed) >= count; });
        };
        CJoiningThreads senders([&stop] { stop = true; });
        for (int t = 0; t < 2; t++) {
            senders.Start([&] {
                CBytes package(64);
                while (!stop.load(std::memory_order_relaxed)) {
                    // As every sender: under the stack's send lock.
                    CProtocol::CSendGuard guard(session->GetChannelProtocol());
                    session->GetChannelProtocol()->Push(&package, nullptr);
                    pushes.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        ASSERT_TRUE(pushed(50)) << "the senders never pushed while connected";
        session->Disconnect(0x2001);
        int next[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, next));
        const bool pushedAfter = pushed(pushes.load(std::memory_order_relaxed) + 50);
        senders.JoinAll();
        ASSERT_TRUE(pushedAfter) << "the senders never pushed once the session was closed";
        char byte;
        ssize_t late = recv(next[1], &byte, 1, MSG_DONTWAIT);
        int error = errno;
        EXPECT_EQ(-1, late);
        EXPECT_EQ(EAGAIN, error);
        EXPECT_GT(recv(pair[1], &byte, 1, MSG_DONTWAIT), 0);
        close(next[0]);
        close(next[1]);
        close(pair[1]);
        reactor.DispatchEvents();  // the session deletes itself
    }
    EXPECT_EQ(3u, owner.disconnects.size());
}

namespace {

// A TCP channel whose next write can be held between the channel's connected check and
// the socket call, as a sender's thread may be preempted there, until the test lets it
// go; it notes a close of the socket while the write is held.
class CHeldWriteChannel : public CTcpChannel
{
public:
    explicit CHeldWriteChannel(int socket) : CTcpChannel(socket) {}

    void HoldNextWrite() { m_bHoldNext = true; }
    bool IsHeld() const { return m_bHeld; }
    void LetGo() { m_bLetGo = true; }
    bool ClosedDuringWrite() const { return m_bClosedDuringWrite; }

protected:
    int WriteImp(int length, char* data) override
    {
        if (m_bHoldNext.exchange(false)) {
            m_bHeld = true;
            while (!m_bLetGo) {
                std::this_thread::yield();
            }
            int written = CTcpChannel::WriteImp(length, data);
            m_bHeld = false;
            return written;
        }
        return CTcpChannel::WriteImp(length, data);
    }
    bool DisconnectImp() override
    {
        if (m_bHeld) {
            m_bClosedDuringWrite = true;
        }
        return CTcpChannel::DisconnectImp();
    }

private:
    std::atomic<bool> m_bHoldNext{false};
    std::atomic<bool> m_bHeld{false};
    std::atomic<bool> m_bLetGo{false};
    std::atomic<bool> m_bClosedDuringWrite{false};
};

}  // namespace

// The interleaving the test above leaves to chance, forced: a sender's write is held past
// the channel's connected check while another thread (standing for the reactor) ends the
// session and a new connection is opened; only then does the write go on. The close must
// wait for the write, so the bytes reach the old peer and the new connection, which may
// have been given the old descriptor's number, receives nothing.
TEST(SessionCloseTest, ACloseWaitsForAWriteHeldAfterItsConnectedCheck)
{
    CSelectReactor reactor;
    CRecordingOwner owner;
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    CHeldWriteChannel* channel = new CHeldWriteChannel(pair[0]);
    CSession* session = new CSession(&reactor, channel, 4096);
    session->SetCallback(&owner);

    channel->HoldNextWrite();
    // Written by the closing thread: declared before the guard that joins it.
    std::atomic<pid_t> closerId{0};
    std::atomic<bool> closed{false};
    // The held write goes on once let go, and the close once the write has ended.
    CJoiningThreads threads([channel] { channel->LetGo(); });
    threads.Start([&] {
        CBytes package(64, 'w');
        CProtocol::CSendGuard guard(session->GetChannelProtocol());
        session->GetChannelProtocol()->Push(&package, nullptr);
    });
    ASSERT_TRUE(WaitFor([&] { return channel->IsHeld(); })) << "the sender's write never began";

    threads.Start([&] {
        closerId = CurrentThreadId();
        session->Disconnect(0x2001);
        closed = true;
    });
    // The close either ends (the write did not keep it out) or sleeps on the lock the
    // held write owns.
    ASSERT_TRUE(WaitFor([&] {
        pid_t id = closerId.load();
        return closed.load() || (id != 0 && IsThreadAsleep(id));
    })) << "the close neither ended nor slept";
    int next[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, next));
    threads.JoinAll();

    EXPECT_FALSE(channel->ClosedDuringWrite());
    char bytes[128];
    ssize_t late = recv(next[1], bytes, sizeof(bytes), MSG_DONTWAIT);
    int error = errno;
    EXPECT_EQ(-1, late) << "the descriptor's next owner received a write of the closed session";
    EXPECT_EQ(EAGAIN, error);
    EXPECT_EQ(64, recv(pair[1], bytes, sizeof(bytes), MSG_DONTWAIT));
    ASSERT_EQ(1u, owner.disconnects.size());
    EXPECT_EQ(0x2001, owner.disconnects[0].second);
    close(next[0]);
    close(next[1]);
    close(pair[1]);
    reactor.DispatchEvents();  // the session deletes itself
}

// A socket whose reader stalls takes a package in part (or not at all): the rest leaves
// whole once the reader reads again, before every package pushed after it, even when
// the socket has room again before the next push.
TEST(ChannelSocketWriteTest, WhatAFullSocketDidNotTakeLeavesBeforeEveryLaterPackage)
{
    CSelectReactor reactor;
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    int small = 4096;
    ASSERT_EQ(0, setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));
    CSession* session = new CSession(&reactor, new CTcpChannel(pair[0]), 4096);
    CChannelProtocol* layer = session->GetChannelProtocol();
    std::string sent;
    auto push = [&](int index) {
        CBytes package(1500);
        for (int i = 0; i < package.Length(); i++) {
            package.Address()[i] = static_cast<char>('A' + (index + i / 100) % 26);
        }
        sent.append(package.Address(), package.Length());
        CProtocol::CSendGuard guard(layer);
        EXPECT_EQ(0, layer->Push(&package, nullptr));
    };
    std::string received;
    auto readAll = [&] {
        char bytes[65536];
        ssize_t got;
        while ((got = recv(pair[1], bytes, sizeof(bytes), MSG_DONTWAIT)) > 0) {
            received.append(bytes, static_cast<size_t>(got));
        }
    };
    // The reader stalls until a push leaves bytes queued.
    int pushes = 0;
    while (!session->IsChannelWriteBusy() && pushes < 10000) {
        push(pushes++);
    }
    ASSERT_TRUE(session->IsChannelWriteBusy()) << "the socket took " << pushes << " packages";
    // Room again, before the rest is flushed: later packages still wait behind it.
    readAll();
    for (int i = 0; i < 3; i++) {
        push(pushes++);
    }
    for (int pass = 0; pass < 1000 && received.size() < sent.size(); pass++) {
        EXPECT_EQ(0, layer->Flush());
        readAll();
    }
    EXPECT_FALSE(session->IsChannelWriteBusy());
    ASSERT_EQ(sent.size(), received.size());
    EXPECT_TRUE(sent == received) << "bytes out of push order";
    delete session;
    close(pair[1]);
}
