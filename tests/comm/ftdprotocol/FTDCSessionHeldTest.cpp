// Direct packages that the socket cannot take at once: held in order behind the flow
// records made before them, sent as soon as the channel takes more (a pass that sends
// one goes on), bounded in bytes (the bound itself is taken, one byte more is not), the
// largest package whole, and nothing written once the session has begun to close; each
// publishing pass reaches the socket in one write. The reactor is driven by hand: a pass
// continues only when the session woke the reactor or the channel waits to write, as the
// running reactor would.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCProtocol.h"
#include "comm/ftdprotocol/FTDCSession.h"
#include "foundation/datastruct/CachedFlow.h"
#include "support/FTDCSessionTestAccess.h"
#include "support/FrontCodec.h"
#include "support/HandDrivenReactor.h"
#include "support/JoiningThreads.h"
#include "support/MemoryChannel.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/SendLockTestAccess.h"
#include "support/StepThread.h"
#include "support/ThreadState.h"
#include "support/WaitFor.h"

namespace {

const unsigned short kDialog = 1;
const unsigned short kQuery = 4;
const unsigned int kOrderTid = 0x4000;
const unsigned int kQueryTid = 0x5000;
const unsigned int kLoginTid = 0x3000;

class FTDCSessionHeldTest : public ::testing::Test
{
protected:
    FTDCSessionHeldTest()
        : channel(new CMemoryChannel()),
          session(new CFTDCSession(&reactor, channel)),
          dialog(false, 10000, 10000),
          query(false, 10000, 10000)
    {
        channel->SetDeletedFlag(&deleted);
        session->Publish(&dialog, kDialog, 0);
        session->Publish(&query, kQuery, 0);
    }
    ~FTDCSessionHeldTest() override
    {
        if (!deleted) {
            delete session;
        }
    }

    // A request whose made length is length bytes (header and one field), in a package
    // with room for bodies past the largest one.
    static CFTDCPackage* NewRequest(unsigned int tid, unsigned int requestId, int length)
    {
        CFTDCPackage* package = new CFTDCPackage();
        package->ConstructAllocate(FTDC_PACKAGE_MAX_BODY + 100, 1000);
        package->PreparePackage(tid, 'L', 0x34);
        package->SetRequestId(requestId);
        int content = length - FTDC_HEADER_LENGTH - 4;
        char* field = package->AllocField(0x0001, static_cast<unsigned short>(content));
        for (int i = 0; i < content; i++) {
            field[i] = static_cast<char>(requestId + static_cast<unsigned int>(i));
        }
        return package;
    }
    // A record appended to flow and published as a request thread does.
    void Append(CCachedFlow& flow, unsigned short series, unsigned int tid, unsigned int id)
    {
        CFTDCPackage* package = NewRequest(tid, id, 40);
        package->MakePackage();
        flow.Append(package->Address(), package->Length());
        package->Release();
        session->PublishFlow(series);
    }
    int Direct(unsigned int id, int length = 60)
    {
        CFTDCPackage* package = NewRequest(kLoginTid, id, length);
        bool waiting = false;
        int result = session->SendDirectPackage(package, &waiting);
        package->Release();
        if (waiting) {
            reactor.Wake();
        }
        return result;
    }
    // The socket stops taking bytes; a first request stays in the channel's queue.
    void Stall()
    {
        channel->SetWriteLimit(0);
        CFTDCPackage* package = NewRequest(0x1000, 0, 40);
        session->SendRequestPackage(package);
        package->Release();
    }
    // Reactor passes while the session asks for one (a wake) or the channel waits to
    // write (the socket takes limit bytes a write); returns the passes made.
    int Drain(int limit = -1, int maxPasses = 1000000)
    {
        channel->SetWriteLimit(limit);
        int passes = 0;
        while (passes < maxPasses) {
            passes++;
            int readId = 0;
            int writeId = 0;
            session->GetIds(&readId, &writeId);
            bool woken = reactor.TakeWakeForTest();
            if (writeId != 0) {
                session->HandleOutput();
            } else if (!woken) {
                break;
            }
        }
        return passes;
    }
    // Messages the front has read so far.
    const std::vector<TFrontMessage>& Received()
    {
        Bytes bytes = channel->TakeWritten();
        EXPECT_TRUE(decoder.Feed(bytes.data(), bytes.size(), received));
        return received;
    }
    typedef CMemoryChannel::Bytes Bytes;
    struct TSent
    {
        unsigned int tid;
        unsigned int id;
        bool operator==(const TSent& other) const { return tid == other.tid && id == other.id; }
    };
    std::vector<TSent> ReceivedRequests()
    {
        std::vector<TSent> requests;
        for (const TFrontMessage& m : Received()) {
            if (!m.isControl && m.tid != 0x1000) {
                requests.push_back({m.tid, m.requestId});
            }
        }
        return requests;
    }

    CMonotonicClockTestAccess::CHold hold;
    CHandDrivenReactor reactor;
    bool deleted = false;
    CMemoryChannel* channel;
    CFTDCSession* session;
    CCachedFlow dialog;
    CCachedFlow query;
    CFrontDecoder decoder;
    std::vector<TFrontMessage> received;
};

}  // namespace

// Orders before each held package end anywhere relative to the 40-record batches: the
// held package leaves right after the last one made before it, and once the socket takes
// bytes again everything leaves without waiting for a timer.
TEST_F(FTDCSessionHeldTest, HeldPackagesLeaveAfterTheLastRecordBeforeThemAndNothingWaits)
{
    const int kBefore[] = {1, 39, 40, 41, 79, 80, 81, 119};
    unsigned int id = 0;
    std::vector<TSent> made;
    Stall();
    for (int before : kBefore) {
        for (int i = 0; i < before; i++) {
            Append(dialog, kDialog, kOrderTid, ++id);
            made.push_back({kOrderTid, id});
        }
        Append(query, kQuery, kQueryTid, ++id);
        made.push_back({kQueryTid, id});
        ASSERT_EQ(FTDC_DIRECT_SENT, Direct(++id));
        made.push_back({kLoginTid, id});
    }
    Append(dialog, kDialog, kOrderTid, ++id);
    made.push_back({kOrderTid, id});
    EXPECT_TRUE(ReceivedRequests().empty());

    Drain();
    std::vector<TSent> sent = ReceivedRequests();
    ASSERT_EQ(made.size(), sent.size()) << "requests left waiting with no pass to come";
    // A login leaves after every request made before it and before every one made after
    // it; the orders keep their order.
    std::vector<size_t> position(id + 1);
    for (size_t i = 0; i < sent.size(); i++) {
        position[sent[i].id] = i;
    }
    for (const TSent& request : made) {
        for (const TSent& other : made) {
            if (request.tid == kLoginTid || (request.tid == kOrderTid && other.tid == kOrderTid)) {
                EXPECT_EQ(other.id < request.id, position[other.id] < position[request.id])
                    << "request " << other.id << " and " << request.id;
            }
        }
    }
}

// A request call may send a flow record from its own package only when that record
// would leave next anyway: not for a flow its series is not published from, not while
// the channel holds unwritten bytes, nor while the flow holds records not yet sent, nor
// while a direct package is held (not even once the socket takes bytes again, before a
// pass has sent it, for a flow with nothing waiting); once everything has left, every
// flow may.
TEST_F(FTDCSessionHeldTest, ARecordLeavesFromItsCallersPackageOnlyWhenItWouldLeaveNext)
{
    auto canSendAtOnce = [this](unsigned short series) {
        CFTDCSession::CCall call(session, 0);
        return call.CanSendAtOnce(series, series == kDialog ? &dialog : &query);
    };
    EXPECT_TRUE(canSendAtOnce(kDialog));
    EXPECT_TRUE(canSendAtOnce(kQuery));
    {
        CFTDCSession::CCall call(session, 0);
        EXPECT_FALSE(call.CanSendAtOnce(kDialog, &query)) << "a flow the series is not from";
    }
    Stall();
    EXPECT_FALSE(canSendAtOnce(kDialog)) << "the channel holds unwritten bytes";
    Append(dialog, kDialog, kOrderTid, 1);
    ASSERT_EQ(FTDC_DIRECT_SENT, Direct(2));

    // The socket takes everything again; only the channel's queue is written, no pass yet.
    channel->SetWriteLimit(-1);
    session->HandleOutput();
    EXPECT_FALSE(canSendAtOnce(kDialog)) << "the dialog flow holds a record not yet sent";
    EXPECT_FALSE(canSendAtOnce(kQuery)) << "a direct package is held";

    Drain();
    ASSERT_EQ(2u, ReceivedRequests().size());
    EXPECT_TRUE(canSendAtOnce(kDialog));
    EXPECT_TRUE(canSendAtOnce(kQuery));
}

// The held bytes reach the bound exactly; one package more is refused, and every
// package taken leaves once, in order.
TEST_F(FTDCSessionHeldTest, TheBoundIsTakenWholeAndOneMoreIsRefused)
{
    const int kLength = 2048;
    const int kFit = FTDC_HELD_DIRECT_BYTES / kLength;
    static_assert(FTDC_HELD_DIRECT_BYTES % 2048 == 0, "the bound is a whole number of packages");
    Stall();
    for (int i = 1; i <= kFit; i++) {
        ASSERT_EQ(FTDC_DIRECT_SENT, Direct(static_cast<unsigned int>(i), kLength)) << i;
    }
    EXPECT_TRUE(session->CanTakeDirect(0));
    EXPECT_FALSE(session->CanTakeDirect(1));
    EXPECT_EQ(FTDC_DIRECT_HELD_FULL, Direct(static_cast<unsigned int>(kFit + 1), 21));

    Drain();
    std::vector<TSent> sent = ReceivedRequests();
    ASSERT_EQ(static_cast<size_t>(kFit), sent.size());
    for (int i = 0; i < kFit; i++) {
        ASSERT_EQ(static_cast<unsigned int>(i + 1), sent[static_cast<size_t>(i)].id);
    }
    const int kWhole = FTDC_HELD_DIRECT_BYTES / FTDC_DIRECT_PACKAGE_MAX;
    EXPECT_TRUE(session->CanTakeDirect(kWhole));
    EXPECT_FALSE(session->CanTakeDirect(kWhole + 1));
}

// Packages of every size are held while the socket takes a few bytes a pass, with a
// backlog of about 4 MB that never empties, so the held bytes go round their ring twice:
// each leaves once, whole, in order.
TEST_F(FTDCSessionHeldTest, HeldPackagesWrapTheirRingWholeAndInOrder)
{
    Stall();
    unsigned int id = 0;
    unsigned int seed = 7;
    std::vector<int> lengths;
    long long total = 0;
    long long delivered = 0;
    size_t counted = 0;
    while (total < 2LL * FTDC_HELD_DIRECT_BYTES + 4 * 1024 * 1024) {
        for (int i = 0; i < 100; i++) {
            seed = seed * 1103515245u + 12345u;
            int length = FTDC_HEADER_LENGTH + 5 +
                         static_cast<int>((seed >> 8) % (FTDC_PACKAGE_MAX_BODY - 4));
            ASSERT_EQ(FTDC_DIRECT_SENT, Direct(++id, length));
            lengths.push_back(length);
            total += length;
        }
        for (const std::vector<TFrontMessage>& all = Received(); counted < all.size(); counted++) {
            if (!all[counted].isControl && all[counted].tid == kLoginTid) {
                delivered += FTDC_HEADER_LENGTH + static_cast<long long>(all[counted].body.size());
            }
        }
        // 1000 bytes a write, about 1000 a pass: less than a round holds, or twice as much.
        Drain(1000, total - delivered > 4 * 1024 * 1024 ? 300 : 150);
        channel->SetWriteLimit(0);
    }
    Drain();
    const std::vector<TFrontMessage>& all = Received();
    std::vector<const TFrontMessage*> direct;
    for (const TFrontMessage& m : all) {
        if (!m.isControl && m.tid == kLoginTid) direct.push_back(&m);
    }
    ASSERT_EQ(lengths.size(), direct.size());
    for (size_t i = 0; i < direct.size(); i++) {
        ASSERT_EQ(static_cast<unsigned int>(i + 1), direct[i]->requestId);
        ASSERT_EQ(static_cast<size_t>(lengths[i] - FTDC_HEADER_LENGTH), direct[i]->body.size());
        // The last content byte, made from the id and the length.
        EXPECT_EQ(static_cast<uint8_t>(i + 1 + direct[i]->body.size() - 5), direct[i]->body.back())
            << i;
    }
}

// The largest direct package is taken at once and held, and leaves whole; one byte more
// is refused both ways.
TEST_F(FTDCSessionHeldTest, TheLargestPackageIsHeldWholeAndOneByteMoreIsRefused)
{
    EXPECT_EQ(FTDC_DIRECT_REFUSED, Direct(1, FTDC_DIRECT_PACKAGE_MAX + 1));
    ASSERT_EQ(FTDC_DIRECT_SENT, Direct(2, FTDC_DIRECT_PACKAGE_MAX));
    Stall();
    EXPECT_EQ(FTDC_DIRECT_REFUSED, Direct(3, FTDC_DIRECT_PACKAGE_MAX + 1));
    ASSERT_EQ(FTDC_DIRECT_SENT, Direct(4, FTDC_DIRECT_PACKAGE_MAX));
    Drain();

    const std::vector<TFrontMessage>& all = Received();
    std::vector<TFrontMessage> direct;
    for (const TFrontMessage& m : all) {
        if (!m.isControl && m.tid == kLoginTid) direct.push_back(m);
    }
    ASSERT_EQ(2u, direct.size());
    CFTDCPackage* expected = NewRequest(kLoginTid, 4, FTDC_DIRECT_PACKAGE_MAX);
    Bytes body(expected->Address(), expected->Address() + expected->Length());
    expected->Release();
    EXPECT_EQ(2u, direct[0].requestId);
    EXPECT_EQ(4u, direct[1].requestId);
    EXPECT_EQ(body, direct[1].body);
}

// Between the moment the layers are cleared and the one the session is marked
// disconnected, a request thread's direct package finds the session closing: it is
// refused, and nothing reaches the socket without the records made before it.
TEST_F(FTDCSessionHeldTest, NothingIsWrittenOnceTheSessionHasBegunToClose)
{
    // Records a request thread appended but nobody has published yet.
    CFTDCPackage* order = NewRequest(kOrderTid, 1, 40);
    order->MakePackage();
    dialog.Append(order->Address(), order->Length());
    order->Release();

    int direct = 0;
    bool published = true;
    int request = 0;
    bool canTake = true;
    {
        CFTDCSessionTestAccess::CClosedLayersHook hook([&](CFTDCSession* closing) {
            ASSERT_EQ(session, closing);
            direct = Direct(2);
            published = session->PublishFlow(kDialog);
            CFTDCPackage* package = NewRequest(kLoginTid, 3, 40);
            request = session->SendRequestPackage(package);
            package->Release();
            canTake = session->CanTakeDirect(1);
        });
        // The hook asserts: a failure there stops the test here.
        ASSERT_NO_FATAL_FAILURE(session->Disconnect(0x1001));
    }
    EXPECT_EQ(FTDC_DIRECT_REFUSED, direct);
    EXPECT_FALSE(published);
    EXPECT_EQ(-1, request);
    EXPECT_FALSE(canTake);
    EXPECT_TRUE(ReceivedRequests().empty());
}

// The closing mark is set before Disconnect lets the send lock go: at every last release
// of a send lock on the closing thread during Disconnect, at the point where the lock lets
// its mutex go, the session is already closing. Right after Disconnect has let the send
// lock go, before anything is cleared, a request call judged on another thread finds the
// session closing: the call is refused, its direct package and a request package are
// refused, and nothing of them reaches the socket.
TEST_F(FTDCSessionHeldTest, ACallJudgedRightAfterTheCloseLetsTheSendLockGoIsRefused)
{
    EXPECT_TRUE(channel->Written().empty());
    CStepThread caller;
    // Written and read on the test's thread only (the hook looks at the thread first).
    const std::thread::id closer = std::this_thread::get_id();
    bool disconnecting = false;
    int releases = 0;
    int releasesOpen = 0;
    CSendLockTestAccess::CHook order([&](CSendLock*, int point) {
        if (point != CSendLockTestAccess::RELEASE || std::this_thread::get_id() != closer ||
            !disconnecting) {
            return;
        }
        releases++;
        if (!session->IsClosing()) {
            releasesOpen++;
        }
    });
    bool reached = false;
    bool closing = false;
    bool taken = true;
    int direct = 0;
    int request = 0;
    {
        CFTDCSessionTestAccess::CSendLockReleasedHook hook([&](CFTDCSession* closed) {
            ASSERT_EQ(session, closed);
            reached = true;
            caller.Run([&] {
                closing = session->IsClosing();
                CFTDCSession::CCall call(session, 1);
                taken = call.IsTaken();
                direct = Direct(1);
                CFTDCPackage* package = NewRequest(kLoginTid, 2, 40);
                request = session->SendRequestPackage(package);
                package->Release();
            });
        });
        disconnecting = true;
        // The hook asserts (the caller's step included): a failure there stops the test here.
        ASSERT_NO_FATAL_FAILURE(session->Disconnect(0x1001));
        disconnecting = false;
    }
    ASSERT_GE(releases, 1) << "Disconnect never let a send lock go";
    EXPECT_EQ(0, releasesOpen) << "Disconnect let the send lock go before the session was "
                                  "marked closing ("
                               << releases << " releases)";
    ASSERT_TRUE(reached) << "Disconnect never reached the seam";
    EXPECT_TRUE(closing);
    EXPECT_FALSE(taken) << "a call was judged taken after the close let the send lock go";
    EXPECT_EQ(FTDC_DIRECT_REFUSED, direct);
    EXPECT_EQ(-1, request);
    EXPECT_TRUE(channel->Written().empty()) << "a refused request reached the socket";
}

// A lone order leaves in its own write as soon as it is appended; after a stall, each
// reactor pass (up to 40 records of each flow, under 8192 bytes here) leaves in one
// write, and every record once, in order.
TEST_F(FTDCSessionHeldTest, EachPublishingPassLeavesInOneWrite)
{
    unsigned int id = 0;
    for (int i = 0; i < 3; i++) {
        const int calls = channel->WriteCalls();
        Append(dialog, kDialog, kOrderTid, ++id);
        EXPECT_EQ(calls + 1, channel->WriteCalls());
        std::vector<TSent> sent = ReceivedRequests();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(id, sent[0].id);
        received.clear();
    }
    const struct
    {
        int orders;
        int queries;
        int passes;
    } cases[] = {{1, 0, 1}, {40, 0, 1}, {41, 0, 2}, {80, 39, 2}, {81, 120, 3}, {200, 1, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orders);
        Stall();
        std::vector<unsigned int> orders;
        std::vector<unsigned int> queries;
        for (int i = 0; i < c.orders || i < c.queries; i++) {
            if (i < c.orders) {
                Append(dialog, kDialog, kOrderTid, ++id);
                orders.push_back(id);
            }
            if (i < c.queries) {
                Append(query, kQuery, kQueryTid, ++id);
                queries.push_back(id);
            }
        }
        const int calls = channel->WriteCalls();
        Drain();
        // The stalled request's write, then one write a pass.
        EXPECT_EQ(calls + 1 + c.passes, channel->WriteCalls());
        std::vector<unsigned int> sentOrders;
        std::vector<unsigned int> sentQueries;
        for (const TSent& sent : ReceivedRequests()) {
            (sent.tid == kOrderTid ? sentOrders : sentQueries).push_back(sent.id);
        }
        EXPECT_EQ(orders, sentOrders);
        EXPECT_EQ(queries, sentQueries);
        received.clear();
    }
}

// A close that begins while a call is between its packages waits for the call's end: the
// call is taken whole, and every later one is refused. The close's thread is seen asleep
// on the send lock before the call goes on.
TEST_F(FTDCSessionHeldTest, ACloseWaitsForTheCallBetweenItsPackages)
{
    std::atomic<pid_t> closerId{0};
    std::atomic<bool> closed{false};
    std::vector<int> results;
    // Joined once the call has ended (its scope below), which lets the close go on.
    CJoiningThreads closer;
    {
        CFTDCSession::CCall call(session, 3);
        ASSERT_TRUE(call.IsTaken());
        results.push_back(Direct(1));
        closer.Start([&] {
            closerId = CurrentThreadId();
            session->Disconnect(0x1001);
            closed = true;
        });
        ASSERT_TRUE(WaitFor([&] { return closed || (closerId != 0 && IsThreadAsleep(closerId)); }));
        EXPECT_FALSE(closed) << "the close fell between the call's packages";
        results.push_back(Direct(2));
        results.push_back(Direct(3));
    }
    closer.JoinAll();
    EXPECT_EQ((std::vector<int>{FTDC_DIRECT_SENT, FTDC_DIRECT_SENT, FTDC_DIRECT_SENT}), results);
    EXPECT_EQ(3u, ReceivedRequests().size());
    CFTDCSession::CCall late(session, 0);
    EXPECT_FALSE(late.IsTaken());
}

namespace {

// The ring's edges, with packages of the largest size: the ring holds the bound and one
// package more, so that a package that does not fit at the ring's end starts again at its
// start; the writes let the socket take exactly the packages a step means to free.
class FTDCSessionHeldRingTest : public FTDCSessionHeldTest
{
protected:
    static constexpr int kMax = FTDC_DIRECT_PACKAGE_MAX;
    static constexpr int kRing = FTDC_HELD_DIRECT_BYTES + FTDC_DIRECT_PACKAGE_MAX;
    // The packages of the largest size the bound holds.
    static constexpr int kFit = FTDC_HELD_DIRECT_BYTES / FTDC_DIRECT_PACKAGE_MAX;

    // Bytes on the wire of a package of made length length, and of the stalling one.
    void MeasureWire()
    {
        size_t before = channel->Written().size();
        ASSERT_EQ(FTDC_DIRECT_SENT, Direct(0, kMax));
        wireMax = static_cast<long long>(channel->Written().size() - before);
        before = channel->Written().size();
        CFTDCPackage* package = NewRequest(0x1000, 0, 40);
        session->SendRequestPackage(package);
        package->Release();
        wireStall = static_cast<long long>(channel->Written().size() - before);
        made.push_back({0, kMax});
    }
    void Hold(unsigned int id, int length)
    {
        ASSERT_EQ(FTDC_DIRECT_SENT, Direct(id, length)) << id;
        made.push_back({id, length});
    }
    // The socket takes bytes more, then is full again.
    void Take(long long bytes)
    {
        channel->SetWriteBudget(bytes);
        Drain(-1, 20);
        channel->SetWriteBudget(-1);
        channel->SetWriteLimit(0);
    }
    // Everything leaves: every package made arrives once, in order, with its own bytes.
    void ExpectAllArriveWhole()
    {
        Drain();
        std::vector<const TFrontMessage*> direct;
        for (const TFrontMessage& m : Received()) {
            if (!m.isControl && m.tid == kLoginTid) direct.push_back(&m);
        }
        ASSERT_EQ(made.size(), direct.size());
        for (size_t i = 0; i < made.size(); i++) {
            ASSERT_EQ(made[i].first, direct[i]->requestId) << i;
            CFTDCPackage* expected = NewRequest(kLoginTid, made[i].first, made[i].second);
            Bytes body(expected->Address(), expected->Address() + expected->Length());
            expected->Release();
            ASSERT_TRUE(body == direct[i]->body) << "package " << made[i].first << " changed";
        }
    }

    long long wireMax = 0;
    long long wireStall = 0;
    std::vector<std::pair<unsigned int, int>> made;  // id, length
};

}  // namespace

// Held to the bound exactly while the ring wraps: with the first packages gone, one more of
// the largest size goes into the spare room past the bound, a package of the bytes the
// bound leaves over ends exactly at the ring's end, and the room freed at the ring's start
// takes the rest up to the bound. Without the spare room a package would be written over
// the oldest one held.
TEST_F(FTDCSessionHeldRingTest, HeldToTheBoundWhileWrappingLosesNothing)
{
    static_assert(FTDC_HELD_DIRECT_BYTES % FTDC_DIRECT_PACKAGE_MAX != 0, "a gap at the end");
    ASSERT_NO_FATAL_FAILURE(MeasureWire());
    Stall();
    for (int i = 1; i <= kFit; i++) {
        ASSERT_NO_FATAL_FAILURE(Hold(static_cast<unsigned int>(i), kMax));
    }
    // The socket takes the stalling package and all but the last byte of the first; a
    // publishing pass may hand the channel a few more packages in the same write.
    Take(wireStall + wireMax - 1);
    std::vector<std::pair<int, int>> places = CFTDCSessionTestAccess::HeldPlaces(session);
    const int held = static_cast<int>(places.size());
    const int gone = kFit - held;
    ASSERT_GE(gone, 1);
    ASSERT_EQ(gone * kMax, places.front().first);
    ASSERT_NO_FATAL_FAILURE(Hold(10001, kMax));
    const int rest = FTDC_HELD_DIRECT_BYTES - kFit * kMax;
    ASSERT_NO_FATAL_FAILURE(Hold(10002, rest));
    for (int i = 1; i < gone; i++) {
        ASSERT_NO_FATAL_FAILURE(Hold(static_cast<unsigned int>(10002 + i), kMax));
    }
    places = CFTDCSessionTestAccess::HeldPlaces(session);
    ASSERT_EQ(static_cast<size_t>(kFit + 1), places.size()) << "the bound exactly";
    EXPECT_EQ(gone * kMax, places.front().first);
    EXPECT_EQ(kFit * kMax, places[held].first);
    EXPECT_EQ(kRing, places[held + 1].first + places[held + 1].second)
        << "the spare room is filled";
    if (gone > 1) {
        EXPECT_EQ(0, places[held + 2].first);
    }
    EXPECT_FALSE(session->CanTakeDirect(1));
    EXPECT_EQ(FTDC_DIRECT_HELD_FULL, Direct(10100, FTDC_HEADER_LENGTH + 5));
    ASSERT_NO_FATAL_FAILURE(ExpectAllArriveWhole());
}

// One package held alone near the ring's end, and then one that does not fit after it:
// the new one starts at the ring's start, not past its end.
TEST_F(FTDCSessionHeldRingTest, APackageThatDoesNotFitAfterALoneOneStartsTheRingAgain)
{
    ASSERT_NO_FATAL_FAILURE(MeasureWire());
    Stall();
    for (int i = 1; i <= kFit; i++) {
        ASSERT_NO_FATAL_FAILURE(Hold(static_cast<unsigned int>(i), kMax));
    }
    Take(wireStall + wireMax + wireMax - 1);
    ASSERT_NO_FATAL_FAILURE(Hold(10001, kMax));
    // All but the last byte of every package before the one just held.
    Take(1 + (kFit - 3) * wireMax + wireMax - 1);
    std::vector<std::pair<int, int>> places = CFTDCSessionTestAccess::HeldPlaces(session);
    ASSERT_EQ(1u, places.size());
    ASSERT_EQ(kFit * kMax, places[0].first);
    ASSERT_LT(kRing - (places[0].first + places[0].second), kMax) << "no room after it";
    ASSERT_NO_FATAL_FAILURE(Hold(10002, kMax));
    places = CFTDCSessionTestAccess::HeldPlaces(session);
    ASSERT_EQ(2u, places.size());
    EXPECT_EQ(0, places[1].first);
    ASSERT_NO_FATAL_FAILURE(ExpectAllArriveWhole());
}

// Where the contract asks a caller to wake the reactor: a publish that leaves records
// waiting while the channel takes more, and a direct package held behind more than one
// batch. Without those wakes they would wait for the 1 s timer.
TEST_F(FTDCSessionHeldTest, WhatIsLeftWaitingWhileTheChannelTakesMoreAsksForAWake)
{
    Stall();
    unsigned int id = 0;
    for (int i = 0; i < 100; i++) {
        Append(dialog, kDialog, kOrderTid, ++id);
    }
    // The socket takes everything again; the reactor has not yet come by.
    channel->SetWriteLimit(-1);
    session->HandleOutput();
    reactor.TakeWakeForTest();

    EXPECT_TRUE(session->PublishFlow(kDialog)) << "60 records wait after one batch of 40";
    CFTDCPackage* package = NewRequest(kLoginTid, ++id, 60);
    bool waiting = false;
    EXPECT_EQ(FTDC_DIRECT_SENT, session->SendDirectPackage(package, &waiting));
    package->Release();
    EXPECT_TRUE(waiting) << "held behind 20 records after one more batch";
    EXPECT_EQ(80u, ReceivedRequests().size());

    // The woken reactor sends the rest in one pass.
    EXPECT_FALSE(reactor.TakeWakeForTest()) << "nobody but the caller wakes it";
    reactor.Wake();
    EXPECT_EQ(2, Drain());
    std::vector<TSent> sent = ReceivedRequests();
    ASSERT_EQ(101u, sent.size());
    EXPECT_EQ(kLoginTid, sent.back().tid);
}

// Every call a request thread makes on a session reads or changes what the reactor thread
// sends under the session's send lock (the held packages, the flows' publishers, the
// channel's queue): each takes that lock, seen as its last release once per call at least.
TEST_F(FTDCSessionHeldTest, EveryRequestThreadCallTakesTheSessionsSendLock)
{
    CSendLock* sendLock = session->GetFTDCProtocol()->GetSendLock();
    ASSERT_NE(nullptr, sendLock) << "the session's layers share no send lock";
    const struct
    {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"CanTakeDirect", [&] { session->CanTakeDirect(1); }},
        {"SendDirectPackage", [&] { Direct(1); }},
        {"SendRequestPackage",
         [&] {
             CFTDCPackage* package = NewRequest(kLoginTid, 2, 40);
             session->SendRequestPackage(package);
             package->Release();
         }},
        {"PublishFlow", [&] { session->PublishFlow(kDialog); }},
        {"IsChannelWriteBusy", [&] { session->IsChannelWriteBusy(); }},
        {"GetPublisherCount", [&] { session->GetFTDCProtocol()->GetPublisherCount(); }},
        {"GetPubEndPoint", [&] { session->GetFTDCProtocol()->GetPubEndPoint(kQuery); }},
    };
    for (const auto& c : calls) {
        int releases = 0;
        {
            CSendLockTestAccess::CHook hook([&](CSendLock* lock, int point) {
                if (lock == sendLock && point == CSendLockTestAccess::RELEASE) {
                    releases++;
                }
            });
            c.call();
        }
        EXPECT_GE(releases, 1) << c.name
                               << " ran without taking the session's send lock, so it races "
                                  "the reactor thread's sending";
    }
}
