/*
 * Tests the user API object made without Init, so no thread runs and no session exists. It checks
 * the counter files created under the prefix, the trading day read from its file, requests refused
 * without a session, how a front address yields the UDP front or is refused, the resume types of
 * topics, query flow control and a bare Release. Query flow control reads whole seconds from
 * g_seconds, through TestSeconds, and the monotonic clock, which a test can hold and advance by
 * hand. Each test makes the object through Make, and TearDown releases it unless the test released
 * it and cleared m_api.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "comm/ftdprotocol/FTDCPackage.h"
#include "foundation/utility/Date.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/ProcessResources.h"
#include "support/ThreadsLeft.h"
#include "support/UserApiTestUtil.h"
#include "support/UserSubscriberTestAccess.h"
#include "support/WaitFor.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"

typedef std::vector<unsigned char> Bytes;

namespace {

// Tests move the subscriber's seconds forward by hand to cross a second; SetUp sets it back to
// 1000 so each test starts from the same second.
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
        // Query counting per second reads TestSeconds; TearDown removes the source so no later
        // test sees it.
        CUserSubscriberTestAccess::SetSecondsSourceForTest(TestSeconds);
    }
    void TearDown() override
    {
        // Null when the test never called Make or released the object itself, so Release is not
        // called twice.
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
        // In these tests an answer with chain 'C' leaves the query outstanding and one with 'L'
        // frees it.
        CFTDCPackage package;
        package.ConstructAllocate(100, 100);
        package.PreparePackage(tid, chain, 0x34);
        package.SetSequenceSeries(TSS_QUERY);
        package.SetSequenceNumber(sequenceNumber);
        // Handed straight to the query subscriber with no connection, as if it had arrived from
        // the session.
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
        // On a fresh prefix each counter file is six zero bytes.
        EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + name)) << name;
    }
    EXPECT_STREQ(CDate::LongToDate(0), m_api->GetTradingDay());
    EXPECT_STREQ("v6.7.7_MacOS_20240716 15:00:00", CVemraFtdcUserApi::GetApiVersion());
}

TEST_F(UserApiObjectTest, TradingDayFileGivesTheDate)
{
    unsigned int day = static_cast<unsigned int>(CDate::DateToLong("20240716"));
    // The date's long value goes in the first two bytes, high byte first.
    WriteFileBytes(m_prefix + "TradingDay.con", {static_cast<unsigned char>(day >> 8),
                                                 static_cast<unsigned char>(day), 0, 0, 0, 7});
    WriteFileBytes(m_prefix + "QueryRsp.con", {0x3F, 0x87, 0, 0, 0, 0xFA});
    Make();
    EXPECT_STREQ("20240716", m_api->GetTradingDay());
    // QueryRsp.con is written back as six zero bytes when the object is created, whatever it held
    // before.
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "QueryRsp.con"));
}

TEST_F(UserApiObjectTest, NothingWithoutSession)
{
    Make();
    CVemraFtdcFrontInfoField info;
    // The 0x5A pattern shows any byte GetFrontInfo writes; without a session it writes none, and a
    // null pointer is accepted.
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
    // Every request returns -1 while there is no session.
    EXPECT_EQ(-1, m_api->ReqUserLogin(&login, 1));
    EXPECT_EQ(-1, m_api->ReqAuthenticate(&auth, 2));
    EXPECT_EQ(-1, m_api->ReqUserPasswordUpdate(&password, 3));
    EXPECT_EQ(-1, static_cast<CVemraFtdcUserApiImpl*>(m_api)->ReqQryOrder(&qryOrder, 4));
    EXPECT_EQ(-1, static_cast<CVemraFtdcUserApiImpl*>(m_api)->ReqQryMaxOrderVolume(&qryMax, 5));
    char mac[8] = "keep";
    EXPECT_EQ(-1, m_api->GetEthernetMAC(mac));
    // The buffer is left as it was.
    EXPECT_STREQ("keep", mac);
}

TEST_F(UserApiObjectTest, UdpFrontAddressIsBounded)
{
    Make(true);
    char front[] = "tcp://127.0.0.1:17001";
    m_api->RegisterFront(front);
    // The UDP front keeps the host and port and swaps the scheme.
    EXPECT_STREQ("udpp://127.0.0.1:17001", m_api->GetUdpFrontAddress());
    std::string longFront = "tcp://" + std::string(70, 'h') + ":1";
    // A host of 70 characters gives no UDP front, and the earlier one is cleared.
    m_api->RegisterFront(&longFront[0]);
    EXPECT_STREQ("", m_api->GetUdpFrontAddress());
    char noColon[] = "nothing";
    m_api->RegisterFront(noColon);
    EXPECT_STREQ("", m_api->GetUdpFrontAddress());
}

TEST_F(UserApiObjectTest, AddressThatCannotWorkIsRefusedWithOneLineAndNoUdpFront)
{
    Make(true);
    char front[] = "tcp://127.0.0.1:17001";
    m_api->RegisterFront(front);
    char wrapping[] = "tcp://127.0.0.1:99999";
    testing::internal::CaptureStdout();
    m_api->RegisterFront(wrapping);
    // A port above 65535 is refused with one line, unlike the long host, which was accepted and
    // cleared the UDP front.
    EXPECT_EQ(
        "Front address \"tcp://127.0.0.1:99999\" refused: port not a number from 1 to 65535\n",
        testing::internal::GetCapturedStdout());
    // No connecter is added and the earlier UDP front stays.
    EXPECT_EQ(1, m_api->GetConnecterManager()->GetConnecterCount());
    EXPECT_STREQ("udpp://127.0.0.1:17001", m_api->GetUdpFrontAddress());

    char nameServer[] = "tcp://";
    testing::internal::CaptureStdout();
    m_api->RegisterNameServer(nameServer);
    EXPECT_EQ("Name server address \"tcp://\" refused: no host\n",
              testing::internal::GetCapturedStdout());
    EXPECT_FALSE(m_api->IsNameServerMode());
}

TEST_F(UserApiObjectTest, RegistrationAfterInitOrOfANullAddressDoesNothing)
{
    Make();
    testing::internal::CaptureStdout();
    // Null addresses are ignored without printing anything.
    m_api->RegisterFront(nullptr);
    m_api->RegisterNameServer(nullptr);
    EXPECT_EQ("", testing::internal::GetCapturedStdout())
        << "a null front or name server address was to be ignored, without a line";
    EXPECT_EQ(0, m_api->GetConnecterManager()->GetConnecterCount())
        << "fronts registered by calls with a null address";
    EXPECT_FALSE(m_api->IsNameServerMode()) << "a null name server address asked for name servers";
    m_api->Init();
    char front[] = "tcp://127.0.0.1:17001";
    char nameServer[] = "tcp://127.0.0.1:17002";
    // After Init, registration changes nothing: no connecter, no name server mode.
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
    // A private counter file already present makes the topic resume from the number it holds
    // (250), not with either type asked for.
    CVemraFtdcUserSubscriber* privateTopic = m_api->GetSubscriber(TSS_PRIVATE);
    ASSERT_NE(nullptr, privateTopic);
    EXPECT_EQ(VEMRA_TERT_RESUME, privateTopic->GetResumeType());
    EXPECT_EQ(250, privateTopic->GetResumeSequenceNo());
    // The public topic, with no file, gets -2 and a fresh zeroed file.
    EXPECT_EQ(-2, m_api->GetSubscriber(TSS_PUBLIC)->GetResumeSequenceNo());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "Public.con"));
}

TEST_F(UserApiObjectTest, OneOutstandingQueryForThirtySeconds)
{
    // The held monotonic clock moves only through AdvanceForTest, so the timeout is measured on it
    // and not on g_seconds.
    CMonotonicClockTestAccess::CHold hold;
    Make();
    CVemraFtdcUserSubscriber* query = m_api->GetSubscriber(TSS_QUERY);
    // A limit of 100 per second keeps the per-second check out of the way, so only the single
    // outstanding slot counts.
    query->SetQueryFreq(100);
    EXPECT_EQ(0, query->AddOneToFlow());
    g_seconds += 5;
    // -2: the first query is still outstanding.
    EXPECT_EQ(-2, query->AddOneToFlow());
    CMonotonicClockTestAccess::AdvanceForTest(30000);
    g_seconds += 30;
    // After 30000 ms the slot is still held; after 31000 ms it is freed.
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
    // The default limit is one query per second.
    EXPECT_EQ(1, query->GetQueryFreq());
    EXPECT_EQ(0, query->AddOneToFlow());
    Answer(0x8001, 1, 'L');
    // -3: the answer freed the slot, but the second has already had its query; one more second
    // lets the next query pass.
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
    // The counter file holds the last sequence number dispatched, 2, which counts the 0x4012
    // answer but not the one numbered 9.
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 2}), ReadFileBytes(m_prefix + "QueryRsp.con"));
    EXPECT_EQ(1, m_spi.Count("OnRspQryOrder"));
    Answer(0x8001, 3, 'L');
    EXPECT_EQ(0, query->AddOneToFlow());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 3}), ReadFileBytes(m_prefix + "QueryRsp.con"));
}

// Release without Init ends everything creation made: no thread and no descriptor is left,
// and the prefix's directory holds only the three counter files creation writes, as it wrote
// them.
TEST_F(UserApiObjectTest, ReleaseWithoutInit)
{
    // Snapshots taken before Make, so anything still left afterwards was made by creation.
    const auto threads = ProcessThreads();
    const auto descriptors = ProcessDescriptors();
    Make();
    m_api->Release();
    // Cleared so TearDown does not release the object a second time.
    m_api = nullptr;
    EXPECT_EQ("", ThreadsLeftSince(threads)) << "threads Release left running (id and name)";
    EXPECT_EQ("", NewEntries(descriptors, ProcessDescriptors()))
        << "descriptors Release left open (number and file)";
    std::map<std::string, Bytes> files;
    // The counter files land inside m_prefix as a directory, and every file found there is
    // collected.
    for (const auto& entry : std::filesystem::directory_iterator(m_prefix)) {
        files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    }
    const Bytes fresh(6, 0);
    EXPECT_EQ((std::map<std::string, Bytes>{
                  {"DialogRsp.con", fresh}, {"QueryRsp.con", fresh}, {"TradingDay.con", fresh}}),
              files)
        << "expected the prefix's directory to hold only the fresh counter files creation makes";
}
