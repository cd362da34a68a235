// The edges of a session while application threads keep requesting: nothing is accepted
// and nothing leaves before the handshake of a new connection has completed, whatever
// the threads do while a front drops connection after connection, and on each connection
// a thread's requests arrive without a gap; against a front that stops reading, the
// requests held stay within the flows' bounds and the held bytes, a subscription call is
// taken whole or refused whole, and a direct request leaves after everything made before
// it and before everything made after it. A call is whole: from the moment a connection
// begins to close every request returns -1, a close cannot cut a call, the longest list is
// taken and one entry more refused, and a call that returned -1 (a login with its
// terminal record included) has no package at the front; at the held bound a login whose
// record finds no room beside it goes alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/ftdprotocol/FTDCSession.h"
#include "ftdfield/FTDPackageTids.h"
#include "support/ConsoleCapture.h"
#include "support/FTDCSessionTestAccess.h"
#include "support/JoiningThreads.h"
#include "support/ThreadState.h"
#include "support/UserApiFront.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"
#include "userapi_qe/RequestResult.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Tells request threads whether the application has been told of a connection: the
// generation moves at every OnFrontConnected and OnFrontDisconnected, and the times of
// the connections are kept by generation.
class CConnectionSpi : public CRecordingSpi
{
public:
    void OnFrontConnected() override
    {
        m_apiThread = CurrentThreadId();
        {
            std::lock_guard<std::mutex> lock(m_timesMutex);
            m_connectedAt[m_generation + 1] = Clock::now();
        }
        m_bConnected = true;
        m_generation++;
        CRecordingSpi::OnFrontConnected();
    }
    void OnFrontDisconnected(int reason) override
    {
        m_bConnected = false;
        m_generation++;
        CRecordingSpi::OnFrontDisconnected(reason);
    }
    // Clock::time_point::max() when that generation never connected.
    Clock::time_point ConnectedAt(int generation)
    {
        std::lock_guard<std::mutex> lock(m_timesMutex);
        auto found = m_connectedAt.find(generation);
        return found != m_connectedAt.end() ? found->second : Clock::time_point::max();
    }

    std::atomic<bool> m_bConnected{false};
    std::atomic<int> m_generation{0};
    // The API thread (the one that calls back).
    std::atomic<pid_t> m_apiThread{0};

private:
    std::mutex m_timesMutex;
    std::map<int, Clock::time_point> m_connectedAt;
};

class SessionEdgeTest : public ::testing::Test
{
protected:
    void SetUp() override { m_prefix = MakeTempPrefix(); }
    void TearDown() override
    {
        if (m_api != nullptr) {
            CConsoleCapture quiet;
            m_api->Release();
        }
    }
    void Start()
    {
        m_api = static_cast<CVemraFtdcUserApiImpl*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
        m_api->RegisterSpi(&m_spi);
        std::string address = m_front.Address();
        m_api->RegisterFront(&address[0]);
        m_api->Init();
    }
    // Few bytes held by the sockets once the front stops reading; false when the session's
    // send buffer could not be set.
    bool StallFront()
    {
        m_front.SetReading(false);
        return CUserApiImplTestAccess::SetSessionSendBufferForTest(m_api, 4096);
    }
    // Drops the connection `drops` times, 60 to 120 ms apart; before every other drop the
    // front stops reading for stallMs(drop) first. Each new connection must reach
    // OnFrontConnected: returns "" when each did, else what failed (the driving ends there).
    // Asserts nothing, so that it may run while the console is captured.
    template <class TStallMs>
    std::string DropAndStallTheFront(int drops, TStallMs stallMs)
    {
        for (int drop = 1; drop <= drops; drop++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60 + 20 * (drop % 4)));
            if (drop % 2 == 0) {
                if (!StallFront()) {
                    return "the send buffer not set before drop " + std::to_string(drop);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(stallMs(drop)));
            }
            m_front.DropConnection();
            m_front.SetReading(true);
            if (!m_spi.WaitFor("OnFrontConnected", drop + 1)) {
                return "connection " + std::to_string(drop + 1) + " never called back";
            }
        }
        return "";
    }
    // Calls request(thread, i) for i = 1, 2, ... on each of `threads` threads (a pause
    // of 100 us every 32 calls) while the front drops its connection `drops` times,
    // stalling 40 ms before every other drop (its console lines captured); returns once
    // every thread has stopped, whether the driving failed (a fatal failure) or not.
    template <class TRequest>
    void RequestWhileTheFrontDrops(int threads, int drops, TRequest request)
    {
        std::atomic<bool> stop(false);
        CJoiningThreads running([&stop] { stop = true; });
        for (int t = 0; t < threads; t++) {
            running.Start([&, t] {
                for (uint32_t i = 1; !stop; i++) {
                    request(t, i);
                    if (i % 32 == 0) {
                        usleep(100);
                    }
                }
            });
        }
        std::string failure;
        {
            CConsoleCapture quiet;
            failure = DropAndStallTheFront(drops, [](int) { return 40; });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            running.JoinAll();
        }
        ASSERT_EQ("", failure);
    }
    int Login(int requestId)
    {
        CVemraFtdcReqUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "u1");
        return m_api->ReqUserLogin(&login, requestId);
    }
    int Order(int requestId)
    {
        CVemraFtdcInputOrderField order;
        memset(&order, 0, sizeof(order));
        return m_api->ReqOrderInsert(&order, requestId);
    }
    int MaxVolumeQuery(int requestId)
    {
        CVemraFtdcQryMaxOrderVolumeField query;
        memset(&query, 0, sizeof(query));
        return m_api->ReqQryMaxOrderVolume(&query, requestId);
    }

    std::string m_prefix;
    CUserApiFront m_front;
    CConnectionSpi m_spi;
    CVemraFtdcUserApiImpl* m_api = nullptr;
};

// The text members of each field of a package's body, at offset and of size bytes
// within the field (the stream behind its 4-byte header).
std::vector<std::string> FieldTexts(const TFrontPackage& package, size_t offset, size_t size)
{
    std::vector<std::string> texts;
    const TFrontBytes& body = package.message.body;
    for (size_t at = 0; at + 4 <= body.size();) {
        size_t length = static_cast<size_t>(body[at + 2]) << 8 | body[at + 3];
        if (at + 4 + length > body.size() || offset + size > length) {
            break;
        }
        const char* text = reinterpret_cast<const char*>(&body[at + 4 + offset]);
        texts.emplace_back(text, strnlen(text, size));
        at += 4 + length;
    }
    return texts;
}

// Instrument ids (InstrumentID after the 31 bytes of OldInstrumentID) and exchange ids of a
// subscription package; UserID of a login (after TradingDay and BrokerID) and of a
// terminal record (after BrokerID).
std::vector<std::string> InstrumentIds(const TFrontPackage& p)
{
    return FieldTexts(p, 31, 81);
}
std::vector<std::string> ExchangeIds(const TFrontPackage& p)
{
    return FieldTexts(p, 0, 9);
}
std::string LoginUser(const TFrontPackage& p)
{
    std::vector<std::string> texts = FieldTexts(p, 9 + 11, 16);
    return texts.empty() ? std::string() : texts.front();
}
std::string RecordUser(const TFrontPackage& p)
{
    std::vector<std::string> texts = FieldTexts(p, 11, 16);
    return texts.empty() ? std::string() : texts.front();
}

// Bytes of direct packages session holds (under its send lock).
long long HeldBytes(CFTDCSession* session)
{
    long long bytes = 0;
    for (const std::pair<int, int>& held : CFTDCSessionTestAccess::HeldPlaces(session)) {
        bytes += held.second;
    }
    return bytes;
}

// Sends direct packages of a kind no request has (one zeroed field each), of lengths chosen
// so that session ends up holding exactly `bytes` once the socket takes no more (a front
// that does not read): a package the socket takes is simply followed by another. False when
// it holds more already, a package is refused, or the test's deadline has passed (a session
// that takes packages without holding them would keep it sending).
bool HoldExactly(CFTDCSession* session, long long bytes)
{
    const unsigned int kFillerTid = 0x7F01;
    const long long kMax = FTDC_DIRECT_PACKAGE_MAX;
    for (long long gap = bytes - HeldBytes(session); gap != 0; gap = bytes - HeldBytes(session)) {
        if (TestTimeLeftMs() == 0) {
            return false;
        }
        // Every length lies between half the largest package and the largest.
        const long long length = gap >= 2 * kMax ? kMax : gap > kMax ? gap / 2 : gap;
        if (length < FTDC_HEADER_LENGTH + 4) {
            return false;
        }
        // Room past the largest body: a field takes the whole body only then.
        CFTDCPackage* package = new CFTDCPackage();
        package->ConstructAllocate(FTDC_PACKAGE_MAX_BODY + 100, 1000);
        package->PreparePackage(kFillerTid, FTDC_CHAIN_LAST, 0x34);
        const int content = static_cast<int>(length) - FTDC_HEADER_LENGTH - 4;
        char* field = package->AllocField(0x0001, static_cast<unsigned short>(content));
        bool waiting = false;
        int result = FTDC_DIRECT_REFUSED;
        if (field != nullptr) {
            memset(field, 0, static_cast<size_t>(content));
            result = session->SendDirectPackage(package, &waiting);
        }
        package->Release();
        if (result != FTDC_DIRECT_SENT) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST_F(SessionEdgeTest, EveryRequestIsRefusedUntilTheHandshakeHasCompleted)
{
    m_front.SetAutoHandshake(false);
    Start();
    TFrontPackage handshake;
    ASSERT_TRUE(m_front.WaitForPackage(TID_ReqApiHandshake, &handshake));

    CVemraFtdcReqAuthenticateField auth;
    memset(&auth, 0, sizeof(auth));
    CVemraFtdcQryOrderField qryOrder;
    memset(&qryOrder, 0, sizeof(qryOrder));
    char instrument[] = "cu2501";
    char* instruments[] = {instrument};
    struct TCall
    {
        const char* name;
        std::function<int()> call;
    };
    const std::vector<TCall> calls = {
        {"ReqAuthenticate", [&] { return m_api->ReqAuthenticate(&auth, 1); }},
        {"ReqUserLogin", [&] { return Login(2); }},
        {"ReqOrderInsert", [&] { return Order(3); }},
        {"ReqQryOrder", [&] { return m_api->ReqQryOrder(&qryOrder, 4); }},
        {"ReqQryMaxOrderVolume", [&] { return MaxVolumeQuery(5); }},
        {"SubscribeMarketData", [&] { return m_api->SubscribeMarketData(instruments, 1); }},
    };
    auto expectAllRefused = [&](const char* stage) {
        for (const TCall& c : calls) {
            EXPECT_EQ(-1, c.call()) << c.name << " " << stage;
        }
    };
    expectAllRefused("before the handshake answer");

    // The handshake answered by hand: the key verification follows, and requests are
    // still refused until the front has answered it.
    const TFrontBytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    TFrontBytes body = CUserApiFront::RspInfo(0, "");
    TFrontBytes block = CUserApiFront::PrivateEncrypt(key);
    TFrontBytes answer = CUserApiFront::RspApiHandshake(block, static_cast<int32_t>(block.size()));
    body.insert(body.end(), answer.begin(), answer.end());
    ASSERT_TRUE(m_front.SendPackage(0x3026, 0, 0, handshake.message.requestId, body));
    TFrontPackage verify;
    ASSERT_TRUE(m_front.WaitForPackage(TID_ReqVerifyApiKey, &verify));
    expectAllRefused("before the key verification answer");
    EXPECT_FALSE(m_spi.WaitFor("OnFrontConnected", 1, 0));

    ASSERT_TRUE(
        m_front.SendPackage(0x3028, 0, 0, verify.message.requestId, CUserApiFront::RspInfo(0, "")));
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    EXPECT_EQ(0, Order(6));
    TFrontPackage order;
    ASSERT_TRUE(m_front.WaitForPackage(TID_ReqOrderInsert, &order));
    EXPECT_EQ(6u, order.message.requestId);
    // Nothing but the handshake's own packages left before it.
    std::vector<TFrontPackage> packages = m_front.Packages();
    ASSERT_EQ(3u, packages.size());
    EXPECT_EQ(TID_ReqApiHandshake, packages[0].message.tid);
    EXPECT_EQ(TID_ReqVerifyApiKey, packages[1].message.tid);
}

TEST_F(SessionEdgeTest, EveryConnectionOfADroppingFrontStartsWithItsHandshake)
{
    // The verification answer waits, so that a request accepted early would show.
    m_front.SetVerifyDelay(100);
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));

    std::atomic<bool> stop(false);
    std::atomic<long> accepted(0);
    std::mutex suspectsMutex;
    // Accepted calls that began and ended before the application was told of a
    // connection: when each ended and the generation it saw.
    std::vector<std::pair<Clock::time_point, int>> suspects;
    auto hammer = [&](std::function<int(int)> request) {
        for (int i = 1; !stop; i++) {
            bool connected = m_spi.m_bConnected;
            int generation = m_spi.m_generation;
            int result = request(i);
            if (result == 0) {
                accepted++;
                if (!connected && generation == m_spi.m_generation) {
                    std::lock_guard<std::mutex> lock(suspectsMutex);
                    suspects.emplace_back(Clock::now(), generation);
                }
            }
            if (i % 64 == 0) {
                usleep(50);
            }
        }
    };
    CJoiningThreads threads([&stop] { stop = true; });
    for (int t = 0; t < 3; t++) {
        threads.Start(hammer, [this](int i) { return Order(i); });
    }
    threads.Start(hammer, [this](int i) { return MaxVolumeQuery(i); });
    threads.Start(hammer, [this](int i) { return i % 2 == 0 ? Login(i) : -1; });

    const int kDrops = 6;
    int reconnected = 0;  // the drops whose new connection called back
    {
        CConsoleCapture quiet;
        for (int drop = 1; drop <= kDrops; drop++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + 40 * drop));
            m_front.DropConnection();
            const bool connected = m_spi.WaitFor("OnFrontConnected", drop + 1);
            if (!connected) {
                break;
            }
            reconnected = drop;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        threads.JoinAll();
    }
    ASSERT_EQ(kDrops, reconnected) << "connection " << reconnected + 2 << " never called back";
    EXPECT_GT(accepted.load(), 0);

    // On every connection the handshake request is the first package and the key
    // verification the second.
    std::map<int, std::vector<uint32_t>> firstTids;
    for (const TFrontPackage& p : m_front.Packages()) {
        std::vector<uint32_t>& tids = firstTids[p.connection];
        if (tids.size() < 2) {
            tids.push_back(p.message.tid);
        }
    }
    ASSERT_GE(firstTids.size(), static_cast<size_t>(kDrops + 1));
    for (const auto& entry : firstTids) {
        ASSERT_EQ(2u, entry.second.size()) << "connection " << entry.first;
        EXPECT_EQ(TID_ReqApiHandshake, entry.second[0]) << "connection " << entry.first;
        EXPECT_EQ(TID_ReqVerifyApiKey, entry.second[1]) << "connection " << entry.first;
    }
    // A request accepted while the application had not been told of the connection is
    // one that raced the callback itself: OnFrontConnected follows at once. One accepted
    // during the handshake would come the front's verification delay before it.
    int early = 0;
    for (const auto& suspect : suspects) {
        Clock::time_point connected = m_spi.ConnectedAt(suspect.second + 1);
        early += connected - suspect.first >= std::chrono::milliseconds(30) ? 1 : 0;
    }
    EXPECT_EQ(0, early) << "requests accepted before the handshake of their connection completed";
}

TEST_F(SessionEdgeTest, AStalledFrontHoldsRequestsWithinTheirBoundsAndLosesNone)
{
    m_front.SetReceiveBuffer(4096);
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    ASSERT_TRUE(StallFront());

    // Orders and queries from two threads until both flows are full; logins from a third
    // until the held bytes reach their bound, and a while after.
    std::atomic<bool> stop(false);
    std::atomic<long> orders(0), queries(0);
    std::vector<int> logins;  // accepted, in the order made
    std::atomic<long> refusedLogins(0);
    // The first login result other than 0 and -1 (0: none), the first login taken after a
    // refusal (0: none), and whether the login thread has ended.
    std::atomic<int> otherResult(0);
    std::atomic<int> takenAfterRefusal(0);
    std::atomic<bool> stopLogins(false);
    std::atomic<bool> loginsEnded(false);
    CJoiningThreads flowThreads([&stop] { stop = true; });
    flowThreads.Start([&] {
        for (int i = 1; !stop; i++) {
            orders += Order(i) == 0 ? 1 : 0;
        }
    });
    flowThreads.Start([&] {
        for (int i = 1; !stop; i++) {
            queries += MaxVolumeQuery(i) == 0 ? 1 : 0;
        }
    });
    // Ends by itself once 100 logins have been refused (the front does not read), or at a
    // result outside the contract; the release ends it when the test ends first.
    CJoiningThreads loginThread([&stopLogins] { stopLogins = true; });
    loginThread.Start([&] {
        for (int i = 1; !stopLogins && refusedLogins < 100; i++) {
            int result = Login(i);
            if (result == 0) {
                if (refusedLogins.load() != 0 && takenAfterRefusal.load() == 0) {
                    takenAfterRefusal = i;
                }
                logins.push_back(i);
            } else if (result == REQUEST_NOT_SENT) {
                refusedLogins++;
            } else {
                otherResult = result;
                break;
            }
        }
        loginsEnded = true;
    });
    ASSERT_TRUE(WaitFor([&] { return loginsEnded.load(); }))
        << refusedLogins.load() << " of 100 logins refused against a front that does not read";
    loginThread.JoinAll();
    ASSERT_EQ(0, otherResult.load()) << "a login returned neither 0 nor -1";
    EXPECT_EQ(0, takenAfterRefusal.load()) << "a login taken after a refusal";
    ASSERT_TRUE(WaitFor([&] { return orders >= 10000 && queries >= 10000; }))
        << orders.load() << " orders and " << queries.load() << " queries taken";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flowThreads.JoinAll();

    // Nothing accepted is lost while the session lasts: every request reaches the front
    // once, each flow's and the logins in the order made.
    m_front.SetReading(true);
    std::map<uint32_t, std::vector<uint32_t>> received;  // tid -> request ids
    size_t loginLength = 0;
    size_t next = 0;  // the front's messages read so far
    ASSERT_TRUE(WaitFor([&] {
        for (const TFrontPackage& p : m_front.PackagesFrom(&next)) {
            received[p.message.tid].push_back(p.message.requestId);
            if (p.message.tid == TID_ReqUserLogin) {
                loginLength = FTDC_HEADER_LENGTH + p.message.body.size();
            }
        }
        return static_cast<long>(received[TID_ReqOrderInsert].size()) >= orders &&
               static_cast<long>(received[TID_ReqQryMaxOrderVolume].size()) >= queries &&
               received[TID_ReqUserLogin].size() >= logins.size();
    })) << received[TID_ReqOrderInsert].size()
        << "/" << orders << " orders, " << received[TID_ReqQryMaxOrderVolume].size() << "/"
        << queries << " queries, " << received[TID_ReqUserLogin].size() << "/" << logins.size()
        << " logins";
    EXPECT_EQ(std::vector<uint32_t>(logins.begin(), logins.end()), received[TID_ReqUserLogin]);
    for (uint32_t tid : {TID_ReqOrderInsert, TID_ReqQryMaxOrderVolume}) {
        const std::vector<uint32_t>& ids = received[tid];
        EXPECT_EQ(static_cast<long>(ids.size()),
                  tid == TID_ReqOrderInsert ? orders.load() : queries.load());
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << std::hex << tid;
        EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end()) << std::hex << tid;
    }

    // Each flow holds 10000 at most, the session 16 MiB of logins; the rest of what was
    // accepted is in the sockets and the channel's queue, a few hundred packages.
    const long kSocketSlack = 1000;
    EXPECT_LE(orders + queries, 2 * 10000 + kSocketSlack);
    const long long loginBytes = static_cast<long long>(logins.size() * loginLength);
    EXPECT_LE(loginBytes,
              FTDC_HELD_DIRECT_BYTES + kSocketSlack * static_cast<long long>(loginLength));
    // Refused only when one more package of the largest size would not have fitted.
    EXPECT_GT(loginBytes, FTDC_HELD_DIRECT_BYTES - FTDC_DIRECT_PACKAGE_MAX);
}

// A subscription call sends its list as many direct packages: the session takes them
// all while the front reads, even when they fill the socket many times over; against a
// front that stopped reading, a call that the held bytes cannot take whole is refused
// whole, and every call taken arrives whole.
TEST_F(SessionEdgeTest, ASubscriptionCallIsTakenWholeOrRefusedWhole)
{
    m_front.SetReceiveBuffer(16384);
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    ASSERT_TRUE(CUserApiImplTestAccess::SetSessionSendBufferForTest(m_api, 16384));

    // The instruments the subscription packages carried, in the order received; each read
    // adds those of the packages that arrived since the last.
    std::vector<std::string> received;
    size_t next = 0;  // the front's messages read so far
    auto readInstruments = [&] {
        for (const TFrontPackage& p : m_front.PackagesFrom(&next)) {
            if (p.message.tid != TID_ReqSubMarketData) continue;
            const TFrontBytes& body = p.message.body;
            for (size_t at = 0; at + 4 + 112 <= body.size();) {
                // OldInstrumentID (31 bytes), then InstrumentID (81).
                size_t size = static_cast<size_t>(body[at + 2]) << 8 | body[at + 3];
                const char* id = reinterpret_cast<const char*>(&body[at + 4 + 31]);
                received.emplace_back(id, strnlen(id, 81));
                at += 4 + size;
            }
        }
    };
    std::vector<std::string> expected;
    auto subscribe = [&](int call, int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; i++) {
            names.push_back("c" + std::to_string(call) + "i" + std::to_string(i));
        }
        std::vector<char*> ids;
        for (std::string& name : names) {
            ids.push_back(&name[0]);
        }
        int result = m_api->SubscribeMarketData(ids.data(), count);
        if (result == 0) {
            expected.insert(expected.end(), names.begin(), names.end());
        }
        return result;
    };

    ASSERT_EQ(0, subscribe(0, 50000));
    ASSERT_TRUE(WaitFor([&] {
        readInstruments();
        return received.size() >= expected.size();
    })) << received.size()
        << " of " << expected.size();
    EXPECT_EQ(expected, received);

    ASSERT_TRUE(StallFront());
    int taken = 0;
    int result = 0;
    for (int call = 1; call <= 100 && result == 0; call++) {
        result = subscribe(call, 10000);
        taken += result == 0 ? 1 : 0;
    }
    // 10000 instruments take 295 packages of at most 4020 bytes each.
    EXPECT_EQ(REQUEST_NOT_SENT, result);
    EXPECT_GE(taken, FTDC_HELD_DIRECT_BYTES / (295 * FTDC_DIRECT_PACKAGE_MAX));
    m_front.SetReading(true);
    ASSERT_TRUE(WaitFor([&] {
        readInstruments();
        return received.size() >= expected.size();
    })) << received.size()
        << " of " << expected.size();
    EXPECT_EQ(expected, received);
}

// Threads make orders and logins while the front drops its connection again and again
// and stalls now and then. On every connection, a thread's requests arrive as an
// unbroken run of what it had accepted: nothing arrives after a request of that thread
// that is missing before it (a login written while the session closed, without the
// orders made before it, would be one).
TEST_F(SessionEdgeTest, OnEveryConnectionAThreadsRequestsArriveWithoutAGap)
{
    m_front.SetReceiveBuffer(4096);
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));

    const int kThreads = 6;
    std::vector<std::vector<uint32_t>> accepted(kThreads);
    auto request = [&](int t, uint32_t i) {
        uint32_t id = static_cast<uint32_t>(t) << 24 | i;
        int result = i % 8 == 0 ? Login(static_cast<int>(id)) : Order(static_cast<int>(id));
        if (result == 0) {
            accepted[static_cast<size_t>(t)].push_back(id);
        }
    };
    ASSERT_NO_FATAL_FAILURE(RequestWhileTheFrontDrops(kThreads, 8, request));

    // connection -> thread -> request ids in the order received
    std::map<int, std::map<int, std::vector<uint32_t>>> arrived;
    for (const TFrontPackage& p : m_front.Packages()) {
        if (p.message.tid == TID_ReqOrderInsert || p.message.tid == TID_ReqUserLogin) {
            arrived[p.connection][static_cast<int>(p.message.requestId >> 24)].push_back(
                p.message.requestId);
        }
    }
    long checked = 0;
    for (const auto& connection : arrived) {
        for (const auto& thread : connection.second) {
            const std::vector<uint32_t>& made = accepted[static_cast<size_t>(thread.first)];
            const std::vector<uint32_t>& ids = thread.second;
            auto first = std::find(made.begin(), made.end(), ids.front());
            ASSERT_TRUE(first != made.end()) << "request " << ids.front() << " never accepted";
            ASSERT_LE(ids.size(), static_cast<size_t>(made.end() - first));
            for (size_t k = 0; k < ids.size(); k++) {
                ASSERT_EQ(first[static_cast<long>(k)], ids[k])
                    << "connection " << connection.first << ", thread " << thread.first
                    << ": request " << ids[k] << " arrived where " << first[static_cast<long>(k)]
                    << " was due";
            }
            checked += static_cast<long>(ids.size());
        }
    }
    EXPECT_GT(checked, 1000);
}

// A flow request is numbered on the wire by its place in its flow: on every connection
// each series runs 1, 2, 3, ... without a gap or a repeat, whether a request left at once
// from the caller's own package or waited in its flow behind a stalled socket, with direct
// requests (logins) of the same threads among them.
TEST_F(SessionEdgeTest, OnEveryConnectionEachSeriesIsNumberedWithoutAGap)
{
    m_front.SetReceiveBuffer(4096);
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));

    auto request = [this](int t, uint32_t i) {
        const int id = static_cast<int>(i);
        if (i % 16 == 0) {
            Login(id);
        } else if (t % 2 == 0) {
            Order(id);
        } else {
            MaxVolumeQuery(id);
        }
    };
    ASSERT_NO_FATAL_FAILURE(RequestWhileTheFrontDrops(4, 6, request));

    // connection -> series -> the numbers in the order received (series 0: direct)
    std::map<int, std::map<uint16_t, std::vector<uint32_t>>> numbers;
    for (const TFrontPackage& p : m_front.Packages()) {
        if (!p.message.isControl && p.message.series != 0) {
            numbers[p.connection][p.message.series].push_back(p.message.sequenceNumber);
        }
    }
    long checked = 0;
    std::set<uint16_t> series;
    for (const auto& connection : numbers) {
        for (const auto& flow : connection.second) {
            series.insert(flow.first);
            for (size_t k = 0; k < flow.second.size(); k++) {
                ASSERT_EQ(k + 1, flow.second[k])
                    << "connection " << connection.first << ", series " << flow.first;
            }
            checked += static_cast<long>(flow.second.size());
        }
    }
    EXPECT_EQ(2u, series.size()) << "orders and queries each numbered in a series of their own";
    EXPECT_GT(checked, 1000);
}

TEST_F(SessionEdgeTest, ADirectRequestLeavesAfterEverythingMadeBeforeItAndBeforeWhatFollows)
{
    m_front.SetReceiveBuffer(4096);
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    ASSERT_TRUE(StallFront());

    // Request ids tell the order they were made in; 2000 orders fill the sockets, so the
    // flows hold requests when each login is made.
    int id = 0;
    std::vector<std::pair<uint32_t, int>> made;  // tid, request id
    auto make = [&](uint32_t tid, int count) {
        for (int i = 0; i < count; i++) {
            id++;
            int result = tid == TID_ReqOrderInsert         ? Order(id)
                         : tid == TID_ReqQryMaxOrderVolume ? MaxVolumeQuery(id)
                                                           : Login(id);
            ASSERT_EQ(0, result) << std::hex << tid << std::dec << " request " << id;
            made.emplace_back(tid, id);
        }
    };
    const std::pair<uint32_t, int> runs[] = {
        {TID_ReqOrderInsert, 2000},     {TID_ReqQryMaxOrderVolume, 300}, {TID_ReqUserLogin, 1},
        {TID_ReqOrderInsert, 100},      {TID_ReqQryMaxOrderVolume, 100}, {TID_ReqUserLogin, 1},
        {TID_ReqQryMaxOrderVolume, 10}, {TID_ReqOrderInsert, 10},        {TID_ReqUserLogin, 1},
    };
    for (const auto& run : runs) {
        ASSERT_NO_FATAL_FAILURE(make(run.first, run.second));
    }

    m_front.SetReading(true);
    std::vector<TFrontPackage> received;
    size_t next = 0;  // the front's messages read so far
    ASSERT_TRUE(WaitFor([&] {
        for (TFrontPackage& p : m_front.PackagesFrom(&next)) {
            if (p.message.tid == TID_ReqOrderInsert || p.message.tid == TID_ReqQryMaxOrderVolume ||
                p.message.tid == TID_ReqUserLogin) {
                received.push_back(std::move(p));
            }
        }
        return received.size() == made.size();
    })) << received.size()
        << " of " << made.size();
    std::map<int, size_t> position;  // request id -> place on the wire
    for (size_t i = 0; i < received.size(); i++) {
        position[static_cast<int>(received[i].message.requestId)] = i;
    }
    ASSERT_EQ(made.size(), position.size());
    for (const auto& login : made) {
        if (login.first != TID_ReqUserLogin) {
            continue;
        }
        for (const auto& other : made) {
            if (other.second < login.second) {
                EXPECT_LT(position[other.second], position[login.second])
                    << "request " << other.second << " made before login " << login.second;
            } else if (other.second > login.second) {
                EXPECT_GT(position[other.second], position[login.second])
                    << "request " << other.second << " made after login " << login.second;
            }
        }
    }
}

// The longest list one call takes is judged as if every package were held at the largest
// size: 4,173 packages, 141,882 instruments or 221,169 exchanges, taken whole even while
// the front reads everything; one entry more is refused with nothing of it sent.
TEST_F(SessionEdgeTest, TheLongestListIsTakenWholeAndOneEntryMoreIsRefused)
{
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    const int kInstruments = 141882;
    const int kExchanges = 221169;
    std::vector<std::string> names(kInstruments + 1);
    std::vector<char*> ids;
    for (int i = 0; i <= kInstruments; i++) {
        names[static_cast<size_t>(i)] = "i" + std::to_string(i);
        ids.push_back(&names[static_cast<size_t>(i)][0]);
    }
    std::vector<CVemraFtdcExchangeField> exchanges(kExchanges + 1);
    for (int i = 0; i <= kExchanges; i++) {
        CVemraFtdcExchangeField& exchange = exchanges[static_cast<size_t>(i)];
        memset(&exchange, 0, sizeof(exchange));
        const std::string id = "e" + std::to_string(i);  // 7 characters at most
        memcpy(exchange.ExchangeID, id.data(), id.size());
    }
    // One past the bound first, then the bound; each refusal leaves nothing at the front.
    EXPECT_EQ(-1, m_api->SubscribeMarketData(ids.data(), kInstruments + 1));
    EXPECT_EQ(-1, m_api->SubscribeMarketDataByExchange(exchanges.data(), kExchanges + 1));
    EXPECT_EQ(0, m_api->SubscribeMarketData(ids.data(), kInstruments));
    EXPECT_EQ(0, m_api->SubscribeMarketDataByExchange(exchanges.data(), kExchanges));
    // A mark after both: once it is in, everything before it is.
    EXPECT_EQ(0, Order(77));
    TFrontPackage mark;
    ASSERT_TRUE(m_front.WaitForPackage(TID_ReqOrderInsert, &mark));

    size_t instrumentPackages = 0, exchangePackages = 0;
    std::vector<std::string> instruments, exchangeIds;
    for (const TFrontPackage& p : m_front.Packages()) {
        if (p.message.tid == TID_ReqSubMarketData) {
            instrumentPackages++;
            std::vector<std::string> more = InstrumentIds(p);
            instruments.insert(instruments.end(), more.begin(), more.end());
        } else if (p.message.tid == TID_ReqSubMarketDataByExchange) {
            exchangePackages++;
            std::vector<std::string> more = ExchangeIds(p);
            exchangeIds.insert(exchangeIds.end(), more.begin(), more.end());
        }
    }
    EXPECT_EQ(4173u, instrumentPackages);
    EXPECT_EQ(4173u, exchangePackages);
    ASSERT_EQ(static_cast<size_t>(kInstruments), instruments.size());
    ASSERT_EQ(static_cast<size_t>(kExchanges), exchangeIds.size());
    for (size_t i = 0; i < instruments.size(); i++) {
        ASSERT_EQ(names[i], instruments[i]) << i;
    }
    for (size_t i = 0; i < exchangeIds.size(); i++) {
        ASSERT_STREQ(exchanges[i].ExchangeID, exchangeIds[i].c_str()) << i;
    }
}

// Threads make every kind of call while the front drops its connection again and again
// and stops reading now and then (so the held bytes reach their bound): orders and
// queries, logins, logins with their terminal record, and subscription lists of one to
// many packages. Every result is one of the contract's, and a call refused (-1) has no
// package at the front, whether it was refused at the bound or by a closing connection; a
// login whose record reached the front has it just before, on its connection (one whose
// record found no room beside it goes alone). The test goes by what the threads have
// done, never by the time it takes: on each of 8 connections every thread makes a round
// of calls (one of each kind) before the front stops reading or drops; every other
// connection the front stops reading first, until every thread made one more round, or,
// every fourth, until a subscription list and a login with its record have been refused
// at the bound; the first time, it then reads everything held (the threads paused)
// before it drops, so a refused call's package held there would reach it.
TEST_F(SessionEdgeTest, ACallRefusedLeavesNothingAtTheFrontWhateverTheFrontDoes)
{
    m_front.SetReceiveBuffer(4096);
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));

    enum TKind
    {
        ORDER,
        QUERY,
        LOGIN,
        LOGIN_WITH_RECORD,
        SUBSCRIPTION,
        KINDS
    };
    struct TCall
    {
        TKind kind;
        int result;
        std::string key;  // request id, user, or first instrument of the call
        int count;        // instruments of a subscription
    };
    const int kThreads = 6;
    const int kDrops = 8;
    const int kLists[] = {1, 34, 35, 69, 700, 3000};
    std::atomic<bool> stop(false);
    // What the driver goes by: calls made by each thread, and calls of each kind refused
    // while the front was stalled (made wholly within one stall: connected and not read,
    // so refused at the bound). stall is odd while the front is stalled.
    std::vector<std::atomic<long>> made(kThreads);
    std::vector<std::atomic<long>> refusedAtTheBound(KINDS);
    std::atomic<int> stall(0);
    std::atomic<bool> paused(false);
    // The first result outside the contract (0: none yet): the driving stops at it.
    std::atomic<int> outOfContract(0);
    std::vector<std::vector<TCall>> calls(kThreads);
    CJoiningThreads threads([&stop] { stop = true; });
    for (int t = 0; t < kThreads; t++) {
        threads.Start([&, t] {
            for (int i = 1; !stop; i++) {
                while (paused && !stop) {
                    usleep(200);
                }
                const int id = t << 24 | i;
                const std::string user = "u" + std::to_string(t) + "_" + std::to_string(i);
                TCall call{static_cast<TKind>(i % 5), 0, std::to_string(id), 0};
                const int stallBefore = stall.load();
                if (call.kind == ORDER) {
                    call.result = Order(id);
                } else if (call.kind == QUERY) {
                    call.result = MaxVolumeQuery(id);
                } else if (call.kind == LOGIN || call.kind == LOGIN_WITH_RECORD) {
                    CVemraFtdcReqUserLoginField login;
                    memset(&login, 0, sizeof(login));
                    strcpy(login.BrokerID, "9999");
                    strcpy(login.UserID, user.c_str());
                    call.key = user;
                    if (call.kind == LOGIN) {
                        call.result = m_api->ReqUserLogin(&login, id);
                    } else {
                        CVemraFtdcUserSystemInfoField record;
                        memset(&record, 0, sizeof(record));
                        strcpy(record.BrokerID, "9999");
                        strcpy(record.UserID, user.c_str());
                        record.ClientSystemInfoLen = 12;
                        call.result = m_api->ReqUserLoginWithSystemInfo(&login, id, &record);
                    }
                } else {
                    call.count = kLists[(i / 5 + t) % 6];
                    std::vector<std::string> names;
                    std::vector<char*> ids;
                    for (int k = 0; k < call.count; k++) {
                        names.push_back(user + "i" + std::to_string(k));
                    }
                    for (std::string& name : names) {
                        ids.push_back(&name[0]);
                    }
                    call.key = names[0];
                    call.result = m_api->SubscribeMarketData(ids.data(), call.count);
                }
                if (call.result == -1 && stallBefore % 2 == 1 && stall.load() == stallBefore) {
                    refusedAtTheBound[call.kind]++;
                }
                const bool inContract = call.kind == QUERY ? call.result >= -3 && call.result <= 0
                                                           : call.result == 0 || call.result == -1;
                if (!inContract) {
                    int none = 0;
                    outOfContract.compare_exchange_strong(none, call.result);
                }
                calls[static_cast<size_t>(t)].push_back(call);
                made[static_cast<size_t>(t)]++;
                if (i % 16 == 0) {
                    usleep(200);
                }
            }
        });
    }
    // Waits until every thread has made another round of calls (false at once when a call
    // returned a result outside the contract).
    auto aRound = [&] {
        std::vector<long> before;
        for (const std::atomic<long>& count : made) {
            before.push_back(count.load());
        }
        return WaitFor([&] {
            if (outOfContract.load() != 0) {
                return false;
            }
            for (size_t t = 0; t < made.size(); t++) {
                if (made[t].load() < before[t] + 5) {
                    return false;
                }
            }
            return true;
        });
    };
    // Returns "" when every step came, else the step that did not (the driving ends there).
    // Asserts nothing: it runs while the console is captured.
    auto drive = [&]() -> std::string {
        // A call that returned what the contract has not ends the driving with its result.
        auto outside = [&] {
            return "a call returned " + std::to_string(outOfContract.load()) +
                   ", outside the contract";
        };
        for (int drop = 1; drop <= kDrops; drop++) {
            if (!aRound()) {
                return outOfContract.load() != 0
                           ? outside()
                           : "no round of calls on connection " + std::to_string(drop);
            }
            if (drop % 2 == 0) {
                if (!StallFront()) {
                    return "the send buffer not set on connection " + std::to_string(drop);
                }
                stall++;
                if (drop % 4 == 0) {
                    const long subscriptions = refusedAtTheBound[SUBSCRIPTION].load();
                    const long logins = refusedAtTheBound[LOGIN_WITH_RECORD].load();
                    const bool bound = WaitFor([&] {
                        return outOfContract.load() != 0 ||
                               (refusedAtTheBound[SUBSCRIPTION].load() > subscriptions &&
                                refusedAtTheBound[LOGIN_WITH_RECORD].load() > logins);
                    });
                    if (outOfContract.load() != 0) {
                        return outside();
                    }
                    if (!bound) {
                        return "the held bytes' bound not reached in stall " + std::to_string(drop);
                    }
                    stall++;
                    // Once, the front reads again before it drops, the threads paused: what
                    // was held reaches it, up to a mark made now (a direct call of a kind
                    // the threads never make).
                    if (drop == kDrops / 2) {
                        paused = true;
                        m_front.SetReading(true);
                        CVemraFtdcExchangeField mark;
                        memset(&mark, 0, sizeof(mark));
                        strcpy(mark.ExchangeID, "MARK");
                        const bool marked = WaitFor(
                            [&] { return m_api->SubscribeMarketDataByExchange(&mark, 1) == 0; });
                        const bool drained = marked && m_front.WaitForPackage(
                                                           TID_ReqSubMarketDataByExchange, nullptr);
                        paused = false;
                        if (!drained) {
                            return std::string("what was held before the mark not read, made: ") +
                                   (marked ? "yes" : "no");
                        }
                    }
                } else {
                    if (!aRound()) {
                        return outOfContract.load() != 0
                                   ? outside()
                                   : "no round of calls in stall " + std::to_string(drop);
                    }
                    stall++;
                }
            }
            m_front.DropConnection();
            m_front.SetReading(true);
            const bool connected = m_spi.WaitFor("OnFrontConnected", drop + 1);
            if (!connected) {
                return "connection " + std::to_string(drop + 1) + " never called back";
            }
        }
        return "";
    };
    std::string failure;
    {
        CConsoleCapture quiet;
        failure = drive();
        threads.JoinAll();
    }
    ASSERT_EQ("", failure);

    // What reached the front: request ids of orders and queries, users of logins and of
    // records (with the connection and place), the first instrument of each package.
    std::map<std::string, int> arrived;  // key -> packages
    std::map<std::string, std::pair<int, size_t>> loginAt, recordAt;
    std::vector<TFrontPackage> packages = m_front.Packages();
    for (size_t n = 0; n < packages.size(); n++) {
        const TFrontPackage& p = packages[n];
        if (p.message.tid == TID_ReqOrderInsert || p.message.tid == TID_ReqQryMaxOrderVolume) {
            arrived[std::to_string(p.message.requestId)]++;
        } else if (p.message.tid == TID_ReqUserLogin) {
            arrived[LoginUser(p)]++;
            loginAt[LoginUser(p)] = {p.connection, n};
        } else if (p.message.tid == TID_SubmitUserSystemInfo) {
            arrived[RecordUser(p)]++;
            recordAt[RecordUser(p)] = {p.connection, n};
        } else if (p.message.tid == TID_ReqSubMarketData) {
            for (const std::string& id : InstrumentIds(p)) {
                arrived[id.substr(0, id.rfind('i')) + "i0"]++;
            }
        }
    }
    std::map<int, long> results;
    std::map<TKind, long> refused, accepted;
    for (const std::vector<TCall>& thread : calls) {
        for (const TCall& call : thread) {
            results[call.result]++;
            if (call.kind == QUERY) {
                EXPECT_TRUE(call.result >= -3 && call.result <= 0) << call.result;
            } else {
                EXPECT_TRUE(call.result == 0 || call.result == -1) << call.result;
            }
            if (call.result == -1) {
                refused[call.kind]++;
                EXPECT_EQ(0u, arrived.count(call.key))
                    << "call " << call.key << " of kind " << call.kind << " returned -1";
            } else if (call.result == 0) {
                accepted[call.kind]++;
            }
            // A login whose record found no room beside it goes alone.
            if (call.kind == LOGIN_WITH_RECORD && loginAt.count(call.key) != 0 &&
                recordAt.count(call.key) != 0) {
                EXPECT_EQ(loginAt[call.key].first, recordAt[call.key].first) << call.key;
                EXPECT_LT(recordAt[call.key].second, loginAt[call.key].second) << call.key;
            }
        }
    }
    for (int kind = ORDER; kind < KINDS; kind++) {
        EXPECT_GT(accepted[static_cast<TKind>(kind)], 0) << "kind " << kind;
    }
    EXPECT_GT(refused[SUBSCRIPTION], 0);
    EXPECT_GT(refused[LOGIN_WITH_RECORD], 0);
    for (const auto& entry : results) {
        std::cout << "result " << entry.first << ": " << entry.second << " calls\n";
    }
}

// The front drops its connection as soon as the first package of a long subscription call
// has reached it, so the close begins while the call is under way: the call is whole, so a
// call that returned -1 has no package at the front.
TEST_F(SessionEdgeTest, AConnectionThatClosesDuringALongCallDoesNotCutIt)
{
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    const int kCount = 100000;
    for (int round = 1; round <= 3; round++) {
        std::vector<std::string> names;
        std::vector<char*> ids;
        for (int i = 0; i < kCount; i++) {
            names.push_back("r" + std::to_string(round) + "i" + std::to_string(i));
        }
        for (std::string& name : names) {
            ids.push_back(&name[0]);
        }
        int result = 1;
        CConsoleCapture quiet;
        CJoiningThreads caller;
        caller.Start([&] { result = m_api->SubscribeMarketData(ids.data(), kCount); });
        const std::string prefix = "r" + std::to_string(round) + "i";
        auto ofThisRound = [&prefix](const TFrontPackage& p) {
            std::vector<std::string> ids = InstrumentIds(p);
            return !ids.empty() && ids[0].compare(0, prefix.size(), prefix) == 0;
        };
        TFrontPackage first;
        bool started = false;
        while (!started && m_front.WaitForPackage(TID_ReqSubMarketData, &first)) {
            started = ofThisRound(first);
        }
        m_front.DropConnection();
        caller.JoinAll();
        bool reconnected = m_spi.WaitFor("OnFrontConnected", round + 1);
        quiet.Take();
        ASSERT_TRUE(reconnected) << "the dropped connection was not replaced";
        ASSERT_TRUE(started) << "no package of the long call reached the front";
        size_t arrived = 0;
        for (const TFrontPackage& p : m_front.Packages()) {
            if (p.message.tid == TID_ReqSubMarketData) {
                for (const std::string& id : InstrumentIds(p)) {
                    arrived += id.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(0, result) << "round " << round << ": " << arrived << " instruments arrived";
        EXPECT_GT(arrived, 0u);
    }
}

// From the moment the connection begins to close (the session's closing mark, before the
// application is told), every kind of request returns -1, flow requests included, and none
// of them reaches the front afterwards. The requests are made inside the close itself. A
// query is unanswered when the close begins (the front answers none): the query limits would
// refuse the next query with -2, but the closing session comes first.
TEST_F(SessionEdgeTest, EveryRequestReturnsMinusOneOnceTheConnectionBeginsToClose)
{
    CVemraFtdcQryOrderField qryOrder;
    memset(&qryOrder, 0, sizeof(qryOrder));
    CVemraFtdcReqAuthenticateField auth;
    memset(&auth, 0, sizeof(auth));
    CVemraFtdcUserLogoutField logout;
    memset(&logout, 0, sizeof(logout));
    CVemraFtdcUserSystemInfoField record;
    memset(&record, 0, sizeof(record));
    record.ClientSystemInfoLen = 12;
    std::vector<std::string> names(100, "cu2501");
    std::vector<char*> ids;
    for (std::string& name : names) {
        ids.push_back(&name[0]);
    }
    CVemraFtdcExchangeField exchange;
    memset(&exchange, 0, sizeof(exchange));
    CVemraFtdcReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"ReqOrderInsert", [&] { return Order(2); }},
        {"ReqQryMaxOrderVolume", [&] { return MaxVolumeQuery(3); }},
        {"ReqQryOrder", [&] { return m_api->ReqQryOrder(&qryOrder, 8); }},
        {"ReqAuthenticate", [&] { return m_api->ReqAuthenticate(&auth, 4); }},
        {"ReqUserLogout", [&] { return m_api->ReqUserLogout(&logout, 5); }},
        {"ReqUserLogin", [&] { return Login(6); }},
        {"ReqUserLoginWithSystemInfo",
         [&] { return m_api->ReqUserLoginWithSystemInfo(&login, 7, &record); }},
        {"SubmitUserSystemInfo", [&] { return m_api->SubmitUserSystemInfo(&record); }},
        {"SubscribeMarketData", [&] { return m_api->SubscribeMarketData(ids.data(), 100); }},
        {"UnSubscribeMarketData", [&] { return m_api->UnSubscribeMarketData(ids.data(), 1); }},
        {"SubscribeMarketDataByExchange",
         [&] { return m_api->SubscribeMarketDataByExchange(&exchange, 1); }},
    };
    // Set before the API's threads start and kept until they have ended; armed once the
    // connection is up, it acts in the first close after.
    std::atomic<bool> armed(false);
    std::vector<int> results;
    CFTDCSessionTestAccess::CClosedLayersHook hook([&](CFTDCSession*) {
        if (armed.exchange(false)) {
            for (const auto& call : calls) {
                results.push_back(call.second());
            }
        }
    });
    // The API is released before the hook goes, whichever way the test ends.
    struct TAtEnd
    {
        std::function<void()> run;
        ~TAtEnd() { run(); }
    } releaseFirst{[this] {
        TearDown();
        m_api = nullptr;
    }};
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    ASSERT_EQ(0, Order(1));  // the flows work before the close
    ASSERT_EQ(0, m_api->ReqQryOrder(&qryOrder, 1));
    ASSERT_EQ(-2, m_api->ReqQryOrder(&qryOrder, 2));  // the first is still unanswered
    armed = true;
    CConsoleCapture capturedOut;
    m_front.DropConnection();
    bool reconnected = m_spi.WaitFor("OnFrontConnected", 2);
    capturedOut.Take();
    ASSERT_TRUE(reconnected) << "the dropped connection was not replaced";
    ASSERT_EQ(calls.size(), results.size());
    for (size_t i = 0; i < calls.size(); i++) {
        EXPECT_EQ(-1, results[i]) << calls[i].first;
    }
    std::set<uint32_t> late;
    for (const TFrontPackage& p : m_front.Packages()) {
        if (p.message.tid != TID_ReqApiHandshake && p.message.tid != TID_ReqVerifyApiKey &&
            !((p.message.tid == TID_ReqOrderInsert || p.message.tid == TID_ReqQryOrder) &&
              p.message.requestId == 1)) {
            late.insert(p.message.tid);
        }
    }
    EXPECT_TRUE(late.empty()) << late.size() << " kinds of package after the close began";
}

// A login and its terminal record at the held bound, with the held bytes made exact by
// packages of chosen lengths against a front that does not read. Each package of the call
// counts at the largest size: with room for two the record leaves just before its login;
// with room for one the login goes alone; with room for neither the call returns -1 and
// nothing of it leaves. Each room is tried at its edge and one byte past it.
TEST_F(SessionEdgeTest, ALoginWhoseRecordDoesNotFitGoesAloneAtTheBound)
{
    const long long kBound = FTDC_HELD_DIRECT_BYTES;
    const long long kMax = FTDC_DIRECT_PACKAGE_MAX;
    enum TSent
    {
        NOTHING,
        LOGIN_ALONE,
        RECORD_AND_LOGIN
    };
    struct TCase
    {
        long long held;  // bytes held when the call is made
        TSent sent;
    };
    // One connection a row: the held bytes only grow while the front does not read.
    const std::vector<std::vector<TCase>> connections = {
        {{kBound - 2 * kMax, RECORD_AND_LOGIN}, {kBound - kMax, LOGIN_ALONE}},
        {{kBound - 2 * kMax + 1, LOGIN_ALONE}, {kBound - kMax + 1, NOTHING}},
    };
    m_front.SetReceiveBuffer(4096);
    Start();
    int user = 0;
    for (size_t c = 0; c < connections.size(); c++) {
        const int connection = static_cast<int>(c) + 1;
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected", connection));
        ASSERT_TRUE(StallFront());
        CFTDCSession* session = CUserApiImplTestAccess::GetSessionForTest(m_api);
        ASSERT_NE(nullptr, session);
        std::vector<std::pair<uint32_t, std::string>> expected;  // tid, user
        for (const TCase& step : connections[c]) {
            ASSERT_TRUE(HoldExactly(session, step.held)) << HeldBytes(session);
            const std::string name = "u" + std::to_string(++user);
            CVemraFtdcReqUserLoginField login;
            memset(&login, 0, sizeof(login));
            strcpy(login.UserID, name.c_str());
            CVemraFtdcUserSystemInfoField record;
            memset(&record, 0, sizeof(record));
            strcpy(record.UserID, name.c_str());
            record.ClientSystemInfoLen = 12;
            const size_t before = CFTDCSessionTestAccess::HeldPlaces(session).size();
            const int result = m_api->ReqUserLoginWithSystemInfo(&login, user, &record);
            EXPECT_EQ(step.sent == NOTHING ? -1 : 0, result) << name << " at " << step.held;
            EXPECT_EQ(before + static_cast<size_t>(step.sent),
                      CFTDCSessionTestAccess::HeldPlaces(session).size())
                << name << " at " << step.held;
            if (step.sent == RECORD_AND_LOGIN) {
                expected.emplace_back(TID_SubmitUserSystemInfo, name);
            }
            if (step.sent != NOTHING) {
                expected.emplace_back(TID_ReqUserLogin, name);
            }
        }
        // A last login once everything held has left: when it has arrived, so has every
        // package before it.
        m_front.SetReading(true);
        ASSERT_TRUE(WaitFor([&] { return HeldBytes(session) == 0; }));
        CVemraFtdcReqUserLoginField last;
        memset(&last, 0, sizeof(last));
        strcpy(last.UserID, "last");
        ASSERT_EQ(0, m_api->ReqUserLogin(&last, 0));
        std::vector<std::pair<uint32_t, std::string>> arrived;
        bool lastArrived = false;
        size_t next = 0;  // the front's messages read so far
        ASSERT_TRUE(WaitFor([&] {
            for (const TFrontPackage& p : m_front.PackagesFrom(&next)) {
                if (p.connection != connection) {
                    continue;
                }
                if (p.message.tid == TID_ReqUserLogin && LoginUser(p) == "last") {
                    lastArrived = true;
                } else if (p.message.tid == TID_ReqUserLogin) {
                    arrived.emplace_back(p.message.tid, LoginUser(p));
                } else if (p.message.tid == TID_SubmitUserSystemInfo) {
                    arrived.emplace_back(p.message.tid, RecordUser(p));
                }
            }
            return lastArrived;
        }));
        EXPECT_EQ(expected, arrived) << "connection " << connection;
        if (c + 1 < connections.size()) {
            CConsoleCapture capturedOut;
            m_front.DropConnection();
            bool reconnected = m_spi.WaitFor("OnFrontConnected", connection + 1);
            capturedOut.Take();
            ASSERT_TRUE(reconnected) << "the dropped connection was not replaced";
        }
    }
}

// A flow request judged taken holds the session until its record is in the flow: a close
// that begins right after the judgement (the front answers junk and the API thread ends the
// session) waits for the call, so the request either reaches the front whole or is refused.
TEST_F(SessionEdgeTest, AFlowRequestJudgedBeforeACloseLeavesWholeOrIsRefused)
{
    Start();
    const struct
    {
        const char* name;
        unsigned int tid;
        std::function<int(int)> request;
    } roads[] = {
        {"dialog flow", TID_ReqOrderInsert, [&](int id) { return Order(id); }},
        {"query flow", TID_ReqQryMaxOrderVolume, [&](int id) { return MaxVolumeQuery(id); }},
    };
    int connections = 0;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected", ++connections));
        const pid_t apiThread = m_spi.m_apiThread.load();
        bool closing = false;
        int result = 0;
        {
            CUserApiImplTestAccess::CHook hook(
                [&](CVemraFtdcUserApiImplBase*) {
                    // A frame header no frame can have: the API thread begins the close, and is
                    // seen waiting for a lock this call holds.
                    closing = m_front.SendRaw({0x01, 0x01, 0x00, 0x00}) &&
                              WaitFor([&] { return IsThreadInSyscall(apiThread, SYS_futex); });
                },
                CUserApiImplTestAccess::FLOW_JUDGED);
            result = road.request(100 + connections);
        }
        ASSERT_TRUE(closing) << "the API thread was never seen waiting for the call";
        TFrontPackage package;
        bool arrived =
            m_front.WaitForPackage(road.tid, &package, result == 0 ? TestTimeLeftMs() : 200);
        if (result == REQUEST_ACCEPTED) {
            ASSERT_TRUE(arrived) << "accepted, and never reached the front";
            EXPECT_EQ(static_cast<uint32_t>(100 + connections), package.message.requestId);
        } else {
            EXPECT_EQ(REQUEST_NOT_SENT, result);
            EXPECT_FALSE(arrived) << "refused, and reached the front";
        }
        ASSERT_TRUE(m_spi.WaitFor("OnFrontDisconnected", connections));
    }
}

// The API thread goes on reading and calling back while a request call holds the session's
// send lock: a front package that arrives while a call is held mid-way is called back before
// the call goes on.
TEST_F(SessionEdgeTest, AFrontPackageIsCalledBackWhileACallIsInProgress)
{
    Start();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    bool calledBack = false;
    {
        CUserApiImplTestAccess::CHook hook(
            [&](CVemraFtdcUserApiImplBase*) {
                calledBack =
                    m_front.SendPackage(TID_RspError, 0, 0, 77, CUserApiFront::RspInfo(5, "x")) &&
                    m_spi.WaitFor("OnRspError");
            },
            CUserApiImplTestAccess::FLOW_JUDGED);
        EXPECT_EQ(REQUEST_ACCEPTED, Order(1));
    }
    ASSERT_TRUE(calledBack) << "no callback while the call held the send lock";
    TFrontPackage order;
    EXPECT_TRUE(m_front.WaitForPackage(TID_ReqOrderInsert, &order)) << "the order never arrived";
}
