// The built trading library against fronts that misbehave: one that stalls in the middle of
// a package, one that announces more content than it sends and closes, one that closes
// during the handshake and during the authentication, one that pushes returns faster than
// the application takes them, one that sends a gap and repeats on the private flow, and one
// that numbers the private flow beyond the largest count. Each time: the disconnection
// reason of the failure, the private flow's count on disk, and a reconnection whose login
// resumes from that count so that every return reaches the application exactly once.
// And the heartbeat both ways: a front that only pushes returns still hears the session's
// heartbeat within the write timeout it gave, and a front that only reads is given up at
// the read timeout however much the session writes.
//
// The library is loaded from its shared object, as an application loads it, except for the
// stall and the heartbeats: their timeouts need the test clock, which only the in-process
// build of the same sources (linked into this test) lets a test move.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VemraFtdcTraderApi.h"
#include "foundation/event/Reactor.h"
#include "foundation/utility/Date.h"
#include "ftdfield/FTDFields.h"
#include "support/FileBytes.h"
#include "support/HeartbeatWrites.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"
#include "traderapi_qe/FtdcTraderApiImpl.h"
#include "traderapi_qe/TraderLibraryTest.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

const uint32_t TID_RTN_ORDER = 0xF001;
const uint16_t SERIES_PRIVATE = 2;
const int READ_FAILURE = 0x1001;
const int READ_TIMEOUT = 0x2001;
const int BAD_FTDC_PACKAGE = 0xA001;
const int SYNC_REQUEST_ID = 999;
const uint32_t TID_REQ_USER_LOGOUT = 0x3002;

// What the application was told (reactor thread), for the test thread: each callback an
// event with its number as the param (an order return's is its OrderSysID). Order returns
// can be held: the callback then waits until released, as a slow application would.
class CHostileSpi : public CVemraFtdcTraderSpi, public CSpiRecorder
{
public:
    void OnFrontConnected() override { AddParam("connected", 0); }
    void OnFrontDisconnected(int reason) override { AddParam("disconnected", reason); }
    void OnHeartBeatWarning(int lapse) override { AddParam("warning", lapse); }
    void OnRspError(CVemraFtdcRspInfoField*, int requestId, bool) override
    {
        AddParam("error", requestId);
    }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField*, CVemraFtdcRspInfoField* info, int,
                           bool) override
    {
        AddParam("authenticated", info != nullptr ? info->ErrorID : -1);
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField* info, int,
                        bool) override
    {
        AddParam("loggedIn", info != nullptr ? info->ErrorID : -1);
    }
    void OnRtnOrder(CVemraFtdcOrderField* order) override
    {
        {
            std::unique_lock<std::mutex> lock(m_holdMutex);
            if (m_hold) {
                m_held = true;
                m_holdCond.notify_all();
                // Released by the test, or by its teardown; the deadline bounds it besides.
                m_holdCond.wait_until(lock, WaitEnd(), [&] { return !m_hold; });
            }
        }
        AddParam("order", std::atoi(order->OrderSysID));
    }

    // The OrderSysIDs of the order returns in arrival order.
    std::vector<int> Orders() { return Params("order"); }
    void HoldReturns()
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_hold = true;
        m_held = false;
    }
    // Waits until a return is waiting in the callback (until the test's deadline).
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_holdMutex);
        return m_holdCond.wait_until(lock, WaitEnd(), [&] { return m_held; });
    }
    void ReleaseReturns()
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_hold = false;
        m_holdCond.notify_all();
    }

private:
    void AddParam(const char* name, int param)
    {
        TSpiEvent e = Event(name);
        e.param = param;
        Add(e);
    }

    std::mutex m_holdMutex;
    std::condition_variable m_holdCond;
    bool m_hold = false;
    bool m_held = false;
};

// count order records, OrderSysID first, first + 1, ...: the body of one order return.
TFrontBytes OrderRecords(int first, int count)
{
    TFrontBytes body;
    for (int id = first; id < first + count; ++id) {
        CFTDOrderField order;
        std::memset(&order, 0, sizeof(order));
        SetText(order.BrokerID, "9999");
        SetText(order.InvestorID, "demo01");
        SetText(order.InstrumentID, "ag2412");
        SetText(order.OrderSysID, std::to_string(id).c_str());
        order.OrderStatus = '0';
        TFrontBytes record = CTraderFrontScript::FieldBytes(CFTDOrderField::m_Describe, &order);
        body.insert(body.end(), record.begin(), record.end());
    }
    return body;
}

std::vector<int> Numbers(int first, int last)
{
    std::vector<int> numbers;
    for (int n = first; n <= last; ++n) {
        numbers.push_back(n);
    }
    return numbers;
}

TFrontBytes Slice(const TFrontBytes& bytes, size_t from, size_t to)
{
    return TFrontBytes(bytes.begin() + static_cast<long>(from),
                       bytes.begin() + static_cast<long>(to));
}

class TraderHostileFront : public CTraderLibraryTest
{
protected:
    // A held return lets the API thread go before the library is released.
    void TearDown() override
    {
        m_spi.ReleaseReturns();
        CTraderLibraryTest::TearDown();
    }
    // The shared object's library, or with inProcess the build of the same sources linked
    // into this test (whose clock the test moves). With reactor (in-process only), the object
    // is made as the library's CreateFtdcTraderApi makes it, and *reactor is its session
    // core's reactor, for the test to wait on.
    void Make(bool inProcess = false, CReactor** reactor = nullptr)
    {
        TCreateFtdcTraderApi create = &CVemraFtdcTraderApi::CreateFtdcTraderApi;
        if (inProcess) {
            m_prefix = MakeTempPrefix();
        } else {
            ASSERT_NO_FATAL_FAILURE(OpenLibrary(&create));
        }
        if (inProcess && reactor != nullptr) {
            CVemraFtdcUserApiImplBase* user = static_cast<CVemraFtdcUserApiImplBase*>(
                CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
            *reactor = user->GetReactor();
            m_api = new CFtdcTraderApiImpl(user, user);
        } else {
            m_api = create(m_prefix.c_str());
        }
        m_api->RegisterSpi(&m_spi);
        std::string address = m_front.Address();
        m_api->RegisterFront(&address[0]);
        m_api->SubscribePrivateTopic(VEMRA_TERT_RESUME);
        m_api->SubscribePublicTopic(VEMRA_TERT_QUICK);
    }
    void Start()
    {
        m_script.Start();
        m_api->Init();
    }
    // The n-th authentication and login of the test (on the n-th connected session).
    // Fatal failures: callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void AuthenticateAndLogIn(int n)
    {
        ASSERT_TRUE(m_spi.WaitFor("connected", n)) << "connection " << n << " never came";
        ASSERT_EQ(0, RequestDemoAuthenticate(10 * n + 1)) << "authentication " << n;
        ASSERT_TRUE(m_spi.WaitFor("authenticated", n))
            << "authentication " << n << " was never answered to the application";
        ASSERT_EQ(0, RequestDemoLogin(10 * n + 2)) << "login " << n;
        ASSERT_TRUE(m_spi.WaitFor("loggedIn", n))
            << "login " << n << " was never answered to the application";
    }
    // A private return stored by the script (so that a login's resend sends it again) and
    // the frame that carries it under its number.
    TFrontBytes PrivateReturn(int firstOrder, int orders = 1)
    {
        TFrontBytes body = OrderRecords(firstOrder, orders);
        uint32_t number = m_script.StorePrivate(TID_RTN_ORDER, body);
        return m_front.PackageFrame(TID_RTN_ORDER, SERIES_PRIVATE, number, 0, body);
    }
    // Every package sent before it has been through the client once its marker is back.
    // Fatal failures: callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Sync()
    {
        int before = m_spi.Count("error");
        ASSERT_TRUE(
            m_front.SendPackage(0x0001, 0, 0, SYNC_REQUEST_ID, CUserApiFront::RspInfo(0, "sync")))
            << "the front has no connection to send the marker on";
        ASSERT_TRUE(m_spi.WaitFor("error", before + 1))
            << "the marker package never reached the application";
    }
    // The count of the private counter file (its last four bytes); -1 without six bytes.
    long long StoredPrivateCount()
    {
        std::vector<unsigned char> bytes = ReadFileBytes(m_prefix + "Private.con");
        if (bytes.size() < 6) {
            return -1;
        }
        return (static_cast<long long>(bytes[2]) << 24) | (bytes[3] << 16) | (bytes[4] << 8) |
               bytes[5];
    }

    CHostileSpi m_spi;
    // Read by the script's hook: while set, the front answers nothing.
    std::atomic<bool> m_silent{false};
};

}  // namespace

TEST_F(TraderHostileFront, StallInTheMiddleOfAPackageWarnsThenTimesOutAndTheNextLoginResumes)
{
    ASSERT_NO_FATAL_FAILURE(Make(true));
    Start();
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(1));

    // Cut inside the FTDC header: nothing of it counts as received.
    TFrontBytes first = PrivateReturn(1);
    ASSERT_TRUE(m_front.SendRaw(Slice(first, 0, 12)));
    CMonotonicClockTestAccess::AdvanceForTest(61000);
    ASSERT_TRUE(m_spi.WaitFor("warning", 1));
    EXPECT_GE(m_spi.Params("warning")[0], 61);
    EXPECT_TRUE(m_spi.Orders().empty());
    // The rest arrives late but whole: taken once, the session goes on.
    ASSERT_TRUE(m_front.SendRaw(Slice(first, 12, first.size())));
    ASSERT_TRUE(m_spi.WaitFor("order", 1));
    ASSERT_NO_FATAL_FAILURE(Sync());  // counted once the callback has returned
    EXPECT_EQ(1, StoredPrivateCount());

    // Cut inside the body, then silence past the read timeout.
    TFrontBytes second = PrivateReturn(2);
    ASSERT_TRUE(m_front.SendRaw(Slice(second, 0, 40)));
    CMonotonicClockTestAccess::AdvanceForTest(121000);
    ASSERT_TRUE(m_spi.WaitFor("disconnected", 1));
    EXPECT_EQ(std::vector<int>{READ_TIMEOUT}, m_spi.Params("disconnected"));
    EXPECT_EQ(std::vector<int>{1}, m_spi.Orders());
    EXPECT_EQ(1, StoredPrivateCount());

    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(2));
    ASSERT_TRUE(m_spi.WaitFor("order", 2));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ((std::vector<int>{1, 2}), m_spi.Orders());
    EXPECT_EQ((std::vector<int>{0, 1}), m_script.PrivateResumePoints());
    EXPECT_EQ(2, StoredPrivateCount());
    EXPECT_EQ(std::vector<int>{READ_TIMEOUT}, m_spi.Params("disconnected"));
}

TEST_F(TraderHostileFront, ContentLongerThanWhatFollowsThenCloseLosesNothing)
{
    const struct
    {
        const char* name;
        bool wholeFrame;
        std::function<TFrontBytes(const TFrontBytes&)> cut;
    } cases[] = {
        // The XMP header announces seven bytes more than the front sends before it closes.
        {"frame cut short", false,
         [](const TFrontBytes& frame) { return Slice(frame, 0, frame.size() - 7); }},
        // A whole frame whose FTDC header (after the 4-byte XMP and 2-byte compression headers)
        // announces 64 body bytes more than the frame holds: dropped as incomplete.
        {"package longer than its frame", true,
         [](const TFrontBytes& frame) {
             TFrontBytes longer = frame;
             unsigned length = ((longer[6 + 14] << 8) | longer[6 + 15]) + 64;
             longer[6 + 14] = static_cast<uint8_t>(length >> 8);
             longer[6 + 15] = static_cast<uint8_t>(length);
             return longer;
         }},
    };
    ASSERT_NO_FATAL_FAILURE(Make());
    Start();
    int n = 1;
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(n));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_front.SendRaw(c.cut(PrivateReturn(n))));
        if (c.wholeFrame) {
            ASSERT_NO_FATAL_FAILURE(Sync());  // the client has read and dropped it, and reads on
        }
        m_front.DropConnection();
        ASSERT_TRUE(m_spi.WaitFor("disconnected", n));
        EXPECT_EQ(READ_FAILURE, m_spi.Params("disconnected").back());
        EXPECT_EQ(Numbers(1, n - 1), m_spi.Orders());
        EXPECT_EQ(n - 1, StoredPrivateCount());
        ++n;
        ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(n));
        ASSERT_TRUE(m_spi.WaitFor("order", n - 1));
    }
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(Numbers(1, 2), m_spi.Orders());
    EXPECT_EQ((std::vector<int>{0, 0, 1}), m_script.PrivateResumePoints());
    EXPECT_EQ(2, StoredPrivateCount());
}

TEST_F(TraderHostileFront, CloseDuringTheHandshakeAndTheAuthenticationThenResume)
{
    // Connections 3 and 4 are dropped at their first and second authentication package
    // (before the challenge, and after it before the result).
    std::map<int, int> authPackages;
    m_script.SetHook([&](const TFrontPackage& package) {
        if (package.message.tid != 0x3010) {
            return true;
        }
        int seen = ++authPackages[package.connection];
        if ((package.connection == 3 && seen == 1) || (package.connection == 4 && seen == 2)) {
            m_front.DropConnection();
            return false;
        }
        return true;
    });
    ASSERT_NO_FATAL_FAILURE(Make());
    m_script.StorePrivate(TID_RTN_ORDER, OrderRecords(1, 1));
    m_script.StorePrivate(TID_RTN_ORDER, OrderRecords(2, 1));
    Start();
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(1));
    ASSERT_TRUE(m_spi.WaitFor("order", 2));

    // Connection 2: the front takes the handshake request and closes without an answer.
    m_front.SetAutoHandshake(false);
    m_front.DropConnection();
    ASSERT_TRUE(m_spi.WaitFor("disconnected", 1));
    ASSERT_TRUE(m_front.WaitForConnections(2));
    bool handshakeOnSecond = false;
    TFrontPackage handshake;
    while (!handshakeOnSecond && m_front.WaitForPackage(0x3025, &handshake)) {
        handshakeOnSecond = handshake.connection == 2;
    }
    ASSERT_TRUE(handshakeOnSecond);
    m_front.SetAutoHandshake(true);
    m_front.DropConnection();
    ASSERT_TRUE(m_spi.WaitFor("disconnected", 2));
    EXPECT_EQ(1, m_spi.Count("connected"));

    // Connections 3 and 4: closed during the authentication.
    for (int connected = 2; connected <= 3; ++connected) {
        SCOPED_TRACE(connected);
        ASSERT_TRUE(m_spi.WaitFor("connected", connected));
        CVemraFtdcReqAuthenticateField auth = {};
        SetText(auth.BrokerID, "9999");
        SetText(auth.UserID, "demo01");
        SetText(auth.AppID, "vemra_demo_1.0");
        SetText(auth.AuthCode, "DEMOAUTHCODE0001");
        ASSERT_EQ(0, m_api->ReqAuthenticate(&auth, 100 + connected));
        ASSERT_TRUE(m_spi.WaitFor("disconnected", connected + 1));
        EXPECT_EQ(1, m_spi.Count("authenticated"));
    }

    // Meanwhile the private flow has grown; connection 5 resumes after the two taken.
    m_script.StorePrivate(TID_RTN_ORDER, OrderRecords(3, 1));
    ASSERT_TRUE(m_spi.WaitFor("connected", 4));
    CVemraFtdcReqAuthenticateField auth = {};
    SetText(auth.BrokerID, "9999");
    SetText(auth.UserID, "demo01");
    SetText(auth.AppID, "vemra_demo_1.0");
    SetText(auth.AuthCode, "DEMOAUTHCODE0001");
    ASSERT_EQ(0, m_api->ReqAuthenticate(&auth, 51));
    ASSERT_TRUE(m_spi.WaitFor("authenticated", 2));
    CVemraFtdcReqUserLoginField login = {};
    SetText(login.BrokerID, "9999");
    SetText(login.UserID, "demo01");
    char systemInfo[20];
    std::memset(systemInfo, 's', sizeof(systemInfo));
    ASSERT_EQ(0, m_api->ReqUserLogin(&login, 52, sizeof(systemInfo), systemInfo));
    ASSERT_TRUE(m_spi.WaitFor("order", 3));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(std::vector<int>(4, READ_FAILURE), m_spi.Params("disconnected"));
    EXPECT_EQ(Numbers(1, 3), m_spi.Orders());
    EXPECT_EQ((std::vector<int>{0, 2}), m_script.PrivateResumePoints());
    EXPECT_EQ(3, StoredPrivateCount());
}

TEST_F(TraderHostileFront, ReturnsFasterThanTheApplicationTakesThemHoldTheFrontBack)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    Start();
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(1));

    // Some 14 MB of returns in 4194 packages of as many order records as a body holds: far
    // more than the sockets of both ends buffer (about 4 MB on loopback) while the
    // application takes nothing.
    const int perPackage = 3900 / (CFTDOrderField::m_Describe.GetStreamSize() + 4);
    const int packages = (16 << 20) / 4000;
    TFrontBytes stream;
    for (int i = 0; i < packages; ++i) {
        TFrontBytes frame = PrivateReturn(i * perPackage + 1, perPackage);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    m_spi.HoldReturns();
    size_t taken = m_front.SendUntilHeldBack(stream, 300);
    ASSERT_TRUE(m_spi.WaitUntilHeld());
    // The application holds its first return: the client reads nothing more, the sockets
    // fill up (the kernel may still find some room in them a little later) and the front
    // is held back for good with most of the stream still its own.
    int rounds = 1;
    for (size_t more = 1; more > 0 && rounds < 20; ++rounds) {
        more = m_front.SendUntilHeldBack(Slice(stream, taken, stream.size()), 300);
        taken += more;
    }
    EXPECT_LT(rounds, 20);
    RecordProperty("bytes_taken_while_held", std::to_string(taken));
    EXPECT_LT(taken, stream.size() / 2);
    m_spi.ReleaseReturns();
    ASSERT_TRUE(m_front.SendRaw(Slice(stream, taken, stream.size())));
    ASSERT_TRUE(m_spi.WaitFor("order", packages * perPackage));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(Numbers(1, packages * perPackage), m_spi.Orders());
    EXPECT_EQ(packages, StoredPrivateCount());
    EXPECT_EQ(0, m_spi.Count("disconnected"));

    // A reconnection resumes after the last one: nothing is sent twice.
    m_front.DropConnection();
    ASSERT_TRUE(m_spi.WaitFor("disconnected", 1));
    EXPECT_EQ(std::vector<int>{READ_FAILURE}, m_spi.Params("disconnected"));
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(2));
    ASSERT_TRUE(m_front.SendRaw(PrivateReturn(packages * perPackage + 1)));
    ASSERT_TRUE(m_spi.WaitFor("order", packages * perPackage + 1));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(Numbers(1, packages * perPackage + 1), m_spi.Orders());
    EXPECT_EQ((std::vector<int>{0, packages}), m_script.PrivateResumePoints());
    EXPECT_EQ(packages + 1, StoredPrivateCount());
}

TEST_F(TraderHostileFront, RepeatsAreDroppedAndAGapEndsTheSessionUntilTheLoginResumes)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    Start();
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(1));
    std::vector<TFrontBytes> frames;
    for (int i = 1; i <= 5; ++i) {
        frames.push_back(PrivateReturn(i));
    }
    for (int i : {1, 2, 3, 2, 3, 1}) {
        ASSERT_TRUE(m_front.SendRaw(frames[static_cast<size_t>(i - 1)]));
    }
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(Numbers(1, 3), m_spi.Orders());
    EXPECT_EQ(0, m_spi.Count("disconnected"));
    EXPECT_EQ(3, StoredPrivateCount());

    // Number 5 after 3: the session ends, nothing of 5 is taken.
    ASSERT_TRUE(m_front.SendRaw(frames[4]));
    ASSERT_TRUE(m_spi.WaitFor("disconnected", 1));
    EXPECT_EQ(std::vector<int>{BAD_FTDC_PACKAGE}, m_spi.Params("disconnected"));
    EXPECT_EQ(Numbers(1, 3), m_spi.Orders());
    EXPECT_EQ(3, StoredPrivateCount());

    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(2));
    ASSERT_TRUE(m_spi.WaitFor("order", 5));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(Numbers(1, 5), m_spi.Orders());
    EXPECT_EQ((std::vector<int>{0, 3}), m_script.PrivateResumePoints());
    EXPECT_EQ(5, StoredPrivateCount());
}

TEST_F(TraderHostileFront, ControlFrameClaimingMoreDataThanItsExtensionHoldsIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Make());
    Start();
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(1));
    // A heartbeat whose data length (5) is more than its two-byte extension holds.
    ASSERT_TRUE(m_front.SendRaw({0x00, 0x02, 0x00, 0x00, 0x05, 0x05}));
    ASSERT_TRUE(m_front.SendRaw(PrivateReturn(1)));
    ASSERT_TRUE(m_spi.WaitFor("order", 1));
    ASSERT_NO_FATAL_FAILURE(Sync());
    EXPECT_EQ(std::vector<int>{1}, m_spi.Orders());
    EXPECT_EQ(0, m_spi.Count("disconnected"));
    EXPECT_EQ(1, StoredPrivateCount());
}

// A count is an int: the private flow's count reaches 0x7FFFFFFF and stops there, by a
// dissemination notice on the wire or from the counter file; the return numbered 0x80000000
// is refused as a gap and nothing is counted past the largest count.
TEST_F(TraderHostileFront, PrivateFlowNumberedBeyondTheLargestCountIsRefused)
{
    const TFrontBytes notice = {0x02, 0x00, 0x00, 0x20, 0x01, 0x00, 0x01, 0x4c, 0x00,
                                0x00, 0x00, 0x00, 0xf1, 0x02, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x01, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x10,
                                0x01, 0x00, 0x06, 0x00, 0x02, 0x7f, 0xff, 0xff, 0xff};
    const TFrontBytes beyond = {0x02, 0x00, 0x00, 0x16, 0x01, 0x00, 0x01, 0x4c, 0x00,
                                0x02, 0x00, 0x00, 0xf0, 0x01, 0x80, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "counter file" : "dissemination notice");
        CHostileSpi spi;
        CUserApiFront front;
        CTraderFrontScript script(front);
        TCreateFtdcTraderApi create = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenLibrary(&create));
        const unsigned short day = static_cast<unsigned short>(CDate::DateToLong("20261214"));
        const unsigned char hi = static_cast<unsigned char>(day >> 8),
                            lo = static_cast<unsigned char>(day);
        if (fromFile) {
            WriteFileBytes(m_prefix + "TradingDay.con", {hi, lo, 0, 0, 0, 0});
            WriteFileBytes(m_prefix + "Private.con", {hi, lo, 0x7F, 0xFF, 0xFF, 0xFF});
        }
        CVemraFtdcTraderApi* api = create(m_prefix.c_str());
        // Whichever way the round ends: the library's object first, then the script, before
        // the front and the callback object go.
        struct TEndRound
        {
            CVemraFtdcTraderApi*& api;
            CTraderFrontScript& script;
            ~TEndRound()
            {
                if (api != nullptr) {
                    api->Release();
                    api = nullptr;
                }
                script.Stop();
            }
        } endRound{api, script};
        api->RegisterSpi(&spi);
        std::string address = front.Address();
        api->RegisterFront(&address[0]);
        api->SubscribePrivateTopic(VEMRA_TERT_RESUME);
        script.Start();
        api->Init();
        for (int n = 1; n <= 2; ++n) {
            ASSERT_TRUE(spi.WaitFor("connected", n)) << "connection " << n << " never came";
            CVemraFtdcReqUserLoginField login = {};
            SetText(login.BrokerID, "9999");
            SetText(login.UserID, "demo01");
            ASSERT_EQ(0, api->ReqUserLogin(&login, n, 0, nullptr)) << "login " << n;
            ASSERT_TRUE(spi.WaitFor("loggedIn", n))
                << "login " << n << " was never answered to the application";
            if (n == 2) {
                break;
            }
            if (!fromFile) {
                ASSERT_TRUE(front.SendRaw(notice));
            }
            ASSERT_TRUE(front.SendRaw(beyond));
            ASSERT_TRUE(spi.WaitFor("disconnected", 1))
                << "the return numbered beyond the largest count did not end the session";
        }
        EXPECT_EQ(std::vector<int>{BAD_FTDC_PACKAGE}, spi.Params("disconnected"));
        EXPECT_TRUE(spi.Orders().empty());
        EXPECT_EQ(std::vector<unsigned char>({hi, lo, 0x7F, 0xFF, 0xFF, 0xFF}),
                  ReadFileBytes(m_prefix + "Private.con"));
        // The next login resumes from the largest count.
        EXPECT_EQ((std::vector<int>{fromFile ? 0x7FFFFFFF : 0, 0x7FFFFFFF}),
                  script.PrivateResumePoints());
        api->Release();
        api = nullptr;
        script.Stop();
        dlclose(m_library);
        m_library = nullptr;
        std::filesystem::remove_all(m_prefix);
    }
}

// A trading session under pushed returns while the application sends nothing: the front has
// told its write timeout (3 s) and pushes an order return every second. The session's
// heartbeat is timed from its own last write: between its login and the logout that ends
// the 9 seconds, the front hears three heartbeats, at seconds 3, 6 and 9, and nothing else.
TEST_F(TraderHostileFront, ReturnsPushedEverySecondLeaveTheHeartbeatOnTime)
{
    CMonotonicClockTestAccess::CHold hold;
    CReactor* reactor = nullptr;
    ASSERT_NO_FATAL_FAILURE(Make(true, &reactor));
    Start();
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(1));
    ASSERT_TRUE(m_front.SendRaw(kWriteTimeout3));
    ASSERT_NO_FATAL_FAILURE(Sync());
    const size_t start = m_front.RawReceived(1).size();
    for (int second = 1; second <= 9; ++second) {
        ASSERT_NO_FATAL_FAILURE(StepSecondSeen(reactor, second));
        ASSERT_TRUE(m_front.SendRaw(PrivateReturn(second)))
            << "the front has no connection to push return " << second << " on";
        ASSERT_TRUE(m_spi.WaitFor("order", second))
            << "return " << second << " never reached the application";
    }
    CVemraFtdcUserLogoutField logout = {};
    SetText(logout.BrokerID, "9999");
    SetText(logout.UserID, "demo01");
    ASSERT_EQ(0, m_api->ReqUserLogout(&logout, 50));
    ASSERT_TRUE(m_front.WaitForPackage(TID_REQ_USER_LOGOUT, nullptr))
        << "the logout never reached the front";
    const TFrontBytes raw = m_front.RawReceived(1);
    ASSERT_NO_FATAL_FAILURE(ExpectHeartbeatsThenLogout(raw, start, "returns"));
    EXPECT_EQ(0, m_spi.Count("disconnected"));
}

// The other way round: once the session is logged in, the front reads and answers nothing.
// The session keeps writing (its heartbeat every 3 s, the front's write timeout) and still
// gives the front up by its read timeout (120 s): it is up at 120 s, when its 40th
// heartbeat goes out, and gone at 123 s, the read timeout its reason.
TEST_F(TraderHostileFront, SilentFrontIsGivenUpAtTheReadTimeoutWhileTheSessionWrites)
{
    CMonotonicClockTestAccess::CHold hold;
    m_script.SetHook([this](const TFrontPackage&) { return !m_silent.load(); });
    ASSERT_NO_FATAL_FAILURE(Make(true));
    Start();
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(1));
    ASSERT_TRUE(m_front.SendRaw(kWriteTimeout3));
    ASSERT_NO_FATAL_FAILURE(Sync());
    m_silent = true;
    const size_t start = m_front.RawReceived(1).size();
    for (int heartbeat = 1; heartbeat <= 40; ++heartbeat) {
        CMonotonicClockTestAccess::AdvanceForTest(3000);
        ASSERT_TRUE(WaitFor("the session's next heartbeat",
                            [&] {
                                return m_front.RawReceived(1).size() >=
                                       start + 6 * static_cast<size_t>(heartbeat);
                            }))
            << "heartbeat " << heartbeat << " (" << 3 * heartbeat << " s) never reached the front";
    }
    EXPECT_EQ(0, m_spi.Count("disconnected")) << "the session ended before its read timeout";
    CMonotonicClockTestAccess::AdvanceForTest(3000);
    ASSERT_TRUE(WaitFor("the session's end, or its next write", [&] {
        return m_spi.Count("disconnected") > 0 || m_front.RawReceived(1).size() > start + 240;
    }));
    EXPECT_EQ(std::vector<int>{READ_TIMEOUT}, m_spi.Params("disconnected"))
        << "the session was not given up after 123 s without a frame from the front";
    EXPECT_EQ(std::vector<std::string>(40, "heartbeat"),
              MessagesFrom(m_front.RawReceived(1), start));
}
