#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "comm/ftdprotocol/FTDCPackage.h"
#include "foundation/utility/Date.h"
#include "support/ConsoleCapture.h"
#include "support/JoiningThreads.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/ProcessResources.h"
#include "support/ThreadState.h"
#include "support/ThreadsLeft.h"
#include "support/UserApiTestUtil.h"
#include "support/UserSubscriberTestAccess.h"
#include "support/WaitFor.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"

typedef std::vector<unsigned char> Bytes;

namespace {

time_t g_seconds = 1000;
time_t TestSeconds()
{
    return g_seconds;
}

// The user API object without Init: no thread runs, no session exists.
class UserApiObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_prefix = MakeTempPrefix();
        g_seconds = 1000;
        CUserSubscriberTestAccess::SetSecondsSourceForTest(TestSeconds);
    }
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        CUserSubscriberTestAccess::SetSecondsSourceForTest(nullptr);
    }
    CVemraFtdcUserApiImplBase* Make(bool udp = false)
    {
        m_api = static_cast<CVemraFtdcUserApiImplBase*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), udp, false));
        m_api->RegisterSpi(&m_spi);
        return m_api;
    }
    // A query-series answer as the session's subscriber end point hands it over.
    void Answer(unsigned int tid, unsigned int sequenceNumber, unsigned char chain)
    {
        CFTDCPackage package;
        package.ConstructAllocate(100, 100);
        package.PreparePackage(tid, chain, 0x34);
        package.SetSequenceSeries(TSS_QUERY);
        package.SetSequenceNumber(sequenceNumber);
        m_api->GetSubscriber(TSS_QUERY)->HandleMessage(&package);
    }

    std::string m_prefix;
    CVemraFtdcUserApiImplBase* m_api = nullptr;
    CRecordingSpi m_spi;
};

}  // namespace

TEST_F(UserApiObjectTest, FreshPrefixMakesThreeCounterFilesAndDayZero)
{
    Make();
    for (const char* name : {"DialogRsp.con", "QueryRsp.con", "TradingDay.con"}) {
        EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + name)) << name;
    }
    EXPECT_STREQ(CDate::LongToDate(0), m_api->GetTradingDay());
    EXPECT_STREQ("v6.7.7_MacOS_20240716 15:00:00", CVemraFtdcUserApi::GetApiVersion());
}

TEST_F(UserApiObjectTest, TradingDayFileGivesTheDate)
{
    unsigned int day = static_cast<unsigned int>(CDate::DateToLong("20240716"));
    WriteFileBytes(m_prefix + "TradingDay.con", {static_cast<unsigned char>(day >> 8),
                                                 static_cast<unsigned char>(day), 0, 0, 0, 7});
    WriteFileBytes(m_prefix + "QueryRsp.con", {0x3F, 0x87, 0, 0, 0, 0xFA});
    Make();
    EXPECT_STREQ("20240716", m_api->GetTradingDay());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "QueryRsp.con"));
}

TEST_F(UserApiObjectTest, NothingWithoutSession)
{
    Make();
    CVemraFtdcFrontInfoField info;
    memset(&info, 0x5A, sizeof(info));
    m_api->GetFrontInfo(&info);
    m_api->GetFrontInfo(nullptr);
    EXPECT_EQ(0x5A, static_cast<unsigned char>(info.FrontAddress[0]));
    EXPECT_EQ(0x5A5A5A5A, info.QryFreq);

    CVemraFtdcReqUserLoginField login = {};
    CVemraFtdcReqAuthenticateField auth = {};
    CVemraFtdcUserPasswordUpdateField password = {};
    CVemraFtdcQryOrderField qryOrder = {};
    CVemraFtdcQryMaxOrderVolumeField qryMax = {};
    EXPECT_EQ(-1, m_api->ReqUserLogin(&login, 1));
    EXPECT_EQ(-1, m_api->ReqAuthenticate(&auth, 2));
    EXPECT_EQ(-1, m_api->ReqUserPasswordUpdate(&password, 3));
    EXPECT_EQ(-1, static_cast<CVemraFtdcUserApiImpl*>(m_api)->ReqQryOrder(&qryOrder, 4));
    EXPECT_EQ(-1, static_cast<CVemraFtdcUserApiImpl*>(m_api)->ReqQryMaxOrderVolume(&qryMax, 5));
    char mac[8] = "keep";
    EXPECT_EQ(-1, m_api->GetEthernetMAC(mac));
    EXPECT_STREQ("keep", mac);
}

// The UDP front is "udpp" and the front address from its first ':' on, in a room of 72 bytes
// with its terminator: "tcp://" and a host of 62 bytes and ":1" give a form of 71 bytes, which
// fits exactly; a host one byte longer, or an address without ':', gives none.
TEST_F(UserApiObjectTest, UdpFrontAddressIsBounded)
{
    struct Row
    {
        std::string front;
        std::string udp;
    };
    const Row rows[] = {
        {"tcp://127.0.0.1:17001", "udpp://127.0.0.1:17001"},
        {"tcp://" + std::string(62, 'h') + ":1", "udpp://" + std::string(62, 'h') + ":1"},
        {"tcp://" + std::string(63, 'h') + ":1", ""},
        {"tcp://" + std::string(70, 'h') + ":1", ""},
        {"nothing", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("front " + row.front + " (" + std::to_string(row.front.size()) + " bytes)");
        Make(true);
        std::string front = row.front;
        m_api->RegisterFront(&front[0]);
        EXPECT_EQ(row.udp, std::string(m_api->GetUdpFrontAddress()))
            << "the UDP front: \"udpp\" and the address from its ':' when that fits in 72 bytes "
               "with the terminator, else none";
        m_api->Release();
        m_api = nullptr;
    }
}

TEST_F(UserApiObjectTest, AddressThatCannotWorkIsRefusedWithOneLineAndNoUdpFront)
{
    Make(true);
    char front[] = "tcp://127.0.0.1:17001";
    m_api->RegisterFront(front);
    char wrapping[] = "tcp://127.0.0.1:99999";
    CConsoleCapture capturedOut;
    m_api->RegisterFront(wrapping);
    EXPECT_EQ(
        "Front address \"tcp://127.0.0.1:99999\" refused: port not a number from 1 to 65535\n",
        capturedOut.Take());
    EXPECT_EQ(1, m_api->GetConnecterManager()->GetConnecterCount());
    EXPECT_STREQ("udpp://127.0.0.1:17001", m_api->GetUdpFrontAddress());

    char nameServer[] = "tcp://";
    capturedOut.Start();
    m_api->RegisterNameServer(nameServer);
    EXPECT_EQ("Name server address \"tcp://\" refused: no host\n", capturedOut.Take());
    EXPECT_FALSE(m_api->IsNameServerMode());
}

TEST_F(UserApiObjectTest, RegistrationAfterInitOrOfANullAddressDoesNothing)
{
    Make();
    CConsoleCapture out;
    m_api->RegisterFront(nullptr);
    m_api->RegisterNameServer(nullptr);
    EXPECT_EQ("", out.Take())
        << "a null front and a null name-server address do nothing: no line is written";
    EXPECT_EQ(0, m_api->GetConnecterManager()->GetConnecterCount());
    m_api->Init();
    char front[] = "tcp://127.0.0.1:17001";
    char nameServer[] = "tcp://127.0.0.1:17002";
    m_api->RegisterFront(front);
    m_api->RegisterNameServer(nameServer);
    EXPECT_EQ(0, m_api->GetConnecterManager()->GetConnecterCount());
    EXPECT_FALSE(m_api->IsNameServerMode());
}

TEST_F(UserApiObjectTest, TopicsMakeCounterFilesAndResumeTypes)
{
    WriteFileBytes(m_prefix + "Private.con", {0x3F, 0x87, 0, 0, 0, 0xFA});
    Make();
    m_api->SubscribePrivateTopic(VEMRA_TERT_RESTART);
    m_api->SubscribePrivateTopic(VEMRA_TERT_NONE);
    m_api->SubscribePublicTopic(VEMRA_TERT_NONE);
    CVemraFtdcUserSubscriber* privateTopic = m_api->GetSubscriber(TSS_PRIVATE);
    ASSERT_NE(nullptr, privateTopic);
    EXPECT_EQ(VEMRA_TERT_RESUME, privateTopic->GetResumeType());
    EXPECT_EQ(250, privateTopic->GetResumeSequenceNo());
    EXPECT_EQ(-2, m_api->GetSubscriber(TSS_PUBLIC)->GetResumeSequenceNo());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "Public.con"));
}

TEST_F(UserApiObjectTest, OneOutstandingQueryForThirtySeconds)
{
    CMonotonicClockTestAccess::CHold hold;
    Make();
    CVemraFtdcUserSubscriber* query = m_api->GetSubscriber(TSS_QUERY);
    query->SetQueryFreq(100);
    EXPECT_EQ(0, query->AddOneToFlow());
    g_seconds += 5;
    EXPECT_EQ(-2, query->AddOneToFlow());
    CMonotonicClockTestAccess::AdvanceForTest(30000);
    g_seconds += 30;
    EXPECT_EQ(-2, query->AddOneToFlow());
    CMonotonicClockTestAccess::AdvanceForTest(1000);
    EXPECT_EQ(0, query->AddOneToFlow());
    // A refused package gives its slot back at once.
    query->ReleaseNewestInFlight();
    EXPECT_EQ(0, query->AddOneToFlow());
}

TEST_F(UserApiObjectTest, PerSecondLimitCountsSystemSeconds)
{
    Make();
    CVemraFtdcUserSubscriber* query = m_api->GetSubscriber(TSS_QUERY);
    EXPECT_EQ(1, query->GetQueryFreq());
    EXPECT_EQ(0, query->AddOneToFlow());
    Answer(0x8001, 1, 'L');
    EXPECT_EQ(-3, query->AddOneToFlow());
    g_seconds++;
    EXPECT_EQ(0, query->AddOneToFlow());
    // A limit of 0: the first query of each second passes.
    query->SetQueryFreq(0);
    Answer(0x8001, 2, 'L');
    g_seconds++;
    EXPECT_EQ(0, query->AddOneToFlow());
    Answer(0x8001, 3, 'L');
    EXPECT_EQ(-3, query->AddOneToFlow());
}

// An application thread's call on a subscriber ends (learnt from the kernel alone), then
// the test's thread, standing in for the API thread, runs then (it changes what the call
// read), and only then is the application thread joined: nothing but the subscriber's lock
// orders the two, so under the thread sanitizer either side reaching the subscriber's state
// without it is reported. The call's result is returned.
template <class TResult, class TCall, class TThen>
TResult CallOnAnApplicationThreadThen(TCall call, TThen then)
{
    TResult result{};
    std::atomic<pid_t> applicationId{0};
    CJoiningThreads application;
    application.Start([&] {
        result = call();
        applicationId.store(CurrentThreadId(), std::memory_order_relaxed);
    });
    EXPECT_TRUE(WaitFor([&] {
        const pid_t id = applicationId.load(std::memory_order_relaxed);
        return id != 0 && HasThreadEnded(id);
    })) << "the application thread's call never ended";
    then();
    application.JoinAll();
    return result;
}

// A query refused on an application thread while one is outstanding, then the slot freed on
// the API thread (its answer's last package, or a new session): the next query passes.
TEST_F(UserApiObjectTest, QueryOfAnApplicationThreadMeetsTheFreedSlotWhole)
{
    struct Row
    {
        const char* name;
        std::function<void()> free;
    };
    const Row rows[] = {
        {"the answer's last package", [this] { Answer(0x8001, 1, 'L'); }},
        {"a new session", [this] { m_api->GetSubscriber(TSS_QUERY)->CleanControl(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("the slot freed by ") + row.name);
        Make();
        CVemraFtdcUserSubscriber* query = m_api->GetSubscriber(TSS_QUERY);
        query->SetQueryFreq(100);
        ASSERT_EQ(0, query->AddOneToFlow()) << "the first query is to pass";
        EXPECT_EQ(
            -2, CallOnAnApplicationThreadThen<int>([&] { return query->AddOneToFlow(); }, row.free))
            << "a query on an application thread while the first is outstanding is to wait";
        EXPECT_EQ(0, query->AddOneToFlow()) << "the query after the slot was freed is to pass";
        m_api->Release();
        m_api = nullptr;
    }
}

// A series' count read on a request thread (a login's resume point), then an answer of the
// series counted on the API thread: the read saw the count before it, the count goes on.
TEST_F(UserApiObjectTest, CountReadOnAnApplicationThreadThenAnAnswerCounted)
{
    Make();
    CVemraFtdcUserSubscriber* query = m_api->GetSubscriber(TSS_QUERY);
    EXPECT_EQ(0, CallOnAnApplicationThreadThen<int>([&] { return query->GetReceivedCount(); },
                                                    [this] { Answer(0x8001, 1, 'L'); }))
        << "a fresh prefix counts nothing";
    EXPECT_EQ(1, query->GetReceivedCount()) << "the answer is to be counted";
}

TEST_F(UserApiObjectTest, OnlyTheLastPackageOfAQueryAnswerReleasesIt)
{
    Make();
    CVemraFtdcUserSubscriber* query = m_api->GetSubscriber(TSS_QUERY);
    query->SetQueryFreq(100);
    EXPECT_EQ(0, query->AddOneToFlow());
    Answer(0x8001, 1, 'C');
    EXPECT_EQ(-2, query->AddOneToFlow());
    Answer(0x4012, 2, 'L');  // the unlimited max-order-volume answer releases nothing
    EXPECT_EQ(-2, query->AddOneToFlow());
    Answer(0x8001, 9, 'L');  // out of sequence: not dispatched, not counted
    EXPECT_EQ(-2, query->AddOneToFlow());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 2}), ReadFileBytes(m_prefix + "QueryRsp.con"));
    EXPECT_EQ(1, m_spi.Count("OnRspQryOrder"));
    Answer(0x8001, 3, 'L');
    EXPECT_EQ(0, query->AddOneToFlow());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 3}), ReadFileBytes(m_prefix + "QueryRsp.con"));
}

namespace {

// One query kind as the source tables give it: the operation, its flow and the package type
// of its answer.
struct TQueryKind
{
    std::string operation;  // "ReqQryOrder"
    std::string flow;       // "query" (flow control) or "query-unlimited"
    std::string answer;     // "RspQryOrder"
    unsigned int answerTid = 0;
};

// Every operation on a query flow (the operations table), with the TID of its answer (the
// package-type table of the field catalogue, "Rsp" and the request's name after "Req"); empty
// when a table cannot be read, into *why.
std::vector<TQueryKind> QueryKinds(const std::string& source, std::string* why)
{
    std::map<std::string, unsigned int> tids;
    std::ifstream catalogue(source + "/src/ftdfield/catalogue.json");
    const std::regex packageType(R"re(^\["0x([0-9A-Fa-f]+)","(Rsp\w+)",\[)re");
    for (std::string line; std::getline(catalogue, line);) {
        std::smatch m;
        if (std::regex_search(line, m, packageType)) {
            tids[m[2]] = static_cast<unsigned int>(std::stoul(m[1], nullptr, 16));
        }
    }
    std::vector<TQueryKind> kinds;
    std::ifstream operations(source + "/src/userapi_qe/tables/UserApiOperations.tab");
    const std::regex row(
        R"re(^\s*\d+\s*\|\s*(\w+)\s*\|\s*\w+\s*\|\s*(\w+)\s*\|\s*(query[\w-]*)\s*\|)re");
    for (std::string line; std::getline(operations, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) {
            continue;
        }
        TQueryKind kind;
        kind.operation = m[1];
        kind.flow = m[3];
        kind.answer = "Rsp" + std::string(m[2]).substr(3);
        if (tids.count(kind.answer) == 0) {
            *why = "no package type " + kind.answer + " in the catalogue for " + kind.operation;
            return {};
        }
        kind.answerTid = tids[kind.answer];
        kinds.push_back(kind);
    }
    if (tids.empty() || kinds.empty()) {
        *why = "no package type or no query operation read under " + source;
    }
    return kinds;
}

}  // namespace

// Whichever kind the outstanding query is, its answer frees it with the answer's last package
// (chain 'L') alone, so the next query passes; a package of the answer before its last (chain
// 'C') frees nothing. The answers of the two queries sent without flow control free nothing,
// with either chain. Every kind of the tables, in their order, while one query is outstanding.
TEST_F(UserApiObjectTest, EachQueryKindsAnswerFreesTheOutstandingQueryWithItsLastPackageAlone)
{
    const char* source = std::getenv("VEMRA_SOURCE_DIR");
    if (source == nullptr) {
        GTEST_SKIP() << "VEMRA_SOURCE_DIR not set";
    }
    std::string why;
    const std::vector<TQueryKind> kinds = QueryKinds(source, &why);
    ASSERT_TRUE(why.empty()) << why;
    ASSERT_EQ(137u, kinds.size()) << "the operations on a query flow in the operations table";
    Make();
    CVemraFtdcUserSubscriber* query = m_api->GetSubscriber(TSS_QUERY);
    query->SetQueryFreq(1000);  // the per-second limit out of the way
    ASSERT_EQ(0, query->AddOneToFlow()) << "the first query, with none outstanding";
    unsigned int sequence = 0;
    int unlimited = 0;
    for (const TQueryKind& kind : kinds) {
        SCOPED_TRACE(kind.operation + " answered by " + kind.answer);
        const bool limited = kind.flow == "query";
        unlimited += limited ? 0 : 1;
        std::ostringstream tid;
        tid << kind.answer << " (TID 0x" << std::hex << kind.answerTid << ")";
        EXPECT_EQ(-2, query->AddOneToFlow()) << "a query while one is outstanding";
        Answer(kind.answerTid, ++sequence, 'C');
        EXPECT_EQ(-2, query->AddOneToFlow())
            << "a query after a package of " << tid.str()
            << " that is not the last of its answer (chain 'C'): the outstanding one stays";
        Answer(kind.answerTid, ++sequence, 'L');
        if (limited) {
            EXPECT_EQ(0, query->AddOneToFlow())
                << "a query after the last package of " << tid.str()
                << " (chain 'L'): the outstanding query it answers is freed";
        } else {
            EXPECT_EQ(-2, query->AddOneToFlow())
                << "a query after the last package of " << tid.str()
                << ", the answer of a query sent without flow control: the outstanding one stays";
        }
    }
    EXPECT_EQ(2, unlimited) << "the query operations sent without flow control";
}

// Release without Init ends everything creation made: no thread and no descriptor is left,
// and the prefix's directory holds only the three counter files creation writes, as it wrote
// them.
TEST_F(UserApiObjectTest, ReleaseWithoutInit)
{
    const auto threads = ProcessThreads();
    const auto descriptors = ProcessDescriptors();
    Make();
    m_api->Release();
    m_api = nullptr;
    EXPECT_EQ("", ThreadsLeftSince(threads)) << "threads Release left running (id and name)";
    EXPECT_EQ("", NewEntries(descriptors, ProcessDescriptors()))
        << "descriptors Release left open (number and file)";
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_prefix)) {
        files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    }
    const Bytes fresh(6, 0);
    EXPECT_EQ((std::map<std::string, Bytes>{
                  {"DialogRsp.con", fresh}, {"QueryRsp.con", fresh}, {"TradingDay.con", fresh}}),
              files)
        << "expected the prefix's directory to hold only the fresh counter files creation makes";
}
