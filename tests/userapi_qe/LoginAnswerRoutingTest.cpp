// Answers that the session core treats itself before the dispatch, fed straight to
// HandlePackage without a front: the login answer's trading-day switch and query limits,
// the packages that are never dispatched, and the final authentication answer's last
// flag. Also the stubs and guards beside them (IPv6 MAC stub, KAES key sizes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/event/SelectReactor.h"
#include "ftdfield/FTDFields.h"
#include "support/ConsoleCapture.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/EthernetMAC.h"
#include "userapi_qe/KAES.h"
#include "userapi_qe/TestPackage.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"

// Holds whole file contents as read back by ReadFileBytes for byte-wise comparison.
typedef std::vector<unsigned char> Bytes;

namespace {

// Counts what reaches the dispatch, then dispatches it.
class CDispatchCountingApi : public CVemraFtdcUserApiImpl
{
public:
    // The API is built directly on its own reactor and never initialised, so no front connection
    // is made. Packages reach it only through the test's HandlePackage calls.
    explicit CDispatchCountingApi(const char* prefix)
        : CVemraFtdcUserApiImpl(prefix, new CSelectReactor(), false, false)
    {
    }
    // Forwarding after counting keeps the normal callbacks, so the spi still records what each
    // package produced.
    void HandleResponse(CFTDCPackage* package, unsigned short series) override
    {
        dispatched++;
        lastSeries = series;
        CVemraFtdcUserApiImpl::HandleResponse(package, series);
    }
    int dispatched = 0;
    // Starts at 0xFFFF, so the later check for 0 shows that a dispatch really happened with series
    // 0.
    unsigned short lastSeries = 0xFFFF;
};

class LoginAnswerRoutingTest : public ::testing::Test
{
protected:
    void SetUp() override { m_prefix = MakeTempPrefix(); }
    // The API is released before its flow directory is removed.
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        std::filesystem::remove_all(m_prefix);
    }
    // Called after a test writes its .con files, so the new API reads them at construction. That
    // is how GetTradingDay starts at 20240715.
    void Make()
    {
        m_api = new CDispatchCountingApi(m_prefix.c_str());
        m_api->RegisterSpi(&m_spi);
    }
    // A login answer: the day (null: no login record), the error id (negative: no error
    // record), the query limit (negative: no limit record).
    TTestPackage LoginAnswer(const char* day, int errorId, int queryFreq)
    {
        // Login answer with chain 'L' and request id 21.
        TTestPackage p = MakeTestPackage(0x3001, 'L', 21);
        if (day != nullptr) {
            AddTestField<CFTDRspUserLoginField>(
                p.get(), [&](CFTDRspUserLoginField& f) { strcpy(f.TradingDay, day); });
        }
        if (errorId >= 0) {
            AddTestField<CFTDRspInfoField>(p.get(),
                                           [&](CFTDRspInfoField& f) { f.ErrorID = errorId; });
        }
        if (queryFreq >= 0) {
            AddTestField<CFTDQueryFreqField>(p.get(), [&](CFTDQueryFreqField& f) {
                f.QueryFreq = queryFreq;
                f.FTDPkgFreq = 300;
            });
        }
        return p;
    }

    std::string m_prefix;
    CDispatchCountingApi* m_api = nullptr;
    CRecordingSpi m_spi;
};

}  // namespace

// Day numbers (1980-01-01 is day 1): 2024-07-15 is 16268 (3F 8C), 2024-07-16 is 16269 (3F 8D).
TEST_F(LoginAnswerRoutingTest, NewDayRestartsOnlyTopicsOfAnotherDay)
{
    // Each .con file holds a two-byte day followed by a four-byte count. Private is already on the
    // new day with count 7, while Public is on the old day with count 9.
    WriteFileBytes(m_prefix + "TradingDay.con", {0x3F, 0x8C, 0, 0, 0, 0});
    WriteFileBytes(m_prefix + "Private.con", {0x3F, 0x8D, 0, 0, 0, 7});
    WriteFileBytes(m_prefix + "Public.con", {0x3F, 0x8C, 0, 0, 0, 9});
    Make();
    EXPECT_STREQ("20240715", m_api->GetTradingDay());
    m_api->SubscribePrivateTopic(VEMRA_TERT_RESUME);
    m_api->SubscribePublicTopic(VEMRA_TERT_RESUME);

    // Only topics of another day restart: Public goes to the new day with 0, Private keeps 7, and
    // both dialog and query files are written as zeros. The limit record sets the query frequency
    // to 5.
    m_api->HandlePackage(LoginAnswer("20240716", 0, 5).get(), nullptr);
    EXPECT_STREQ("20240716", m_api->GetTradingDay());
    EXPECT_EQ(Bytes({0x3F, 0x8D, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "TradingDay.con"));
    EXPECT_EQ(Bytes({0x3F, 0x8D, 0, 0, 0, 7}), ReadFileBytes(m_prefix + "Private.con"));
    EXPECT_EQ(Bytes({0x3F, 0x8D, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "Public.con"));
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "DialogRsp.con"));
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "QueryRsp.con"));
    EXPECT_EQ(5, m_api->GetSubscriber(TSS_QUERY)->GetQueryFreq());

    // The day already held, and no limit record: no counter file and no limit changes.
    m_api->GetSubscriber(TSS_PUBLIC)->MoveTo(3);
    m_api->HandlePackage(LoginAnswer("20240716", 0, -1).get(), nullptr);
    EXPECT_EQ(Bytes({0x3F, 0x8D, 0, 0, 0, 3}), ReadFileBytes(m_prefix + "Public.con"));
    EXPECT_EQ(Bytes({0x3F, 0x8D, 0, 0, 0, 0}), ReadFileBytes(m_prefix + "TradingDay.con"));
    EXPECT_EQ(5, m_api->GetSubscriber(TSS_QUERY)->GetQueryFreq());
    EXPECT_EQ(2, m_spi.Count("OnRspUserLogin"));
}

TEST_F(LoginAnswerRoutingTest, RefusedLoginKeepsTheDayButRecordsTheVersion)
{
    Make();
    std::string day = m_api->GetTradingDay();
    // A refused login leaves the trading day alone, yet its version is still recorded.
    m_api->HandlePackage(LoginAnswer("20240801", 3, -1).get(), nullptr);
    EXPECT_EQ(day, m_api->GetTradingDay());
    EXPECT_EQ(0x34, m_api->GetLoginVersion());
    ASSERT_EQ(1, m_spi.Count("OnRspUserLogin"));
    EXPECT_EQ(3, m_spi.Last("OnRspUserLogin").errorId);
}

TEST_F(LoginAnswerRoutingTest, PackagesThatAreNeverDispatched)
{
    Make();
    struct
    {
        const char* name;
        TTestPackage package;
        int dispatched;
    } cases[] = {
        {"login without error record", LoginAnswer("20240716", -1, 5), 0},
        {"login without login record", LoginAnswer(nullptr, 0, 5), 0},
        {"multicast group notice", MakeTestPackage(0x3012), 0},
        {"complete login", LoginAnswer("20240716", 0, -1), 1},
    };
    // The notice gets a zeroed group info record so that it is a complete package that still must
    // not be dispatched.
    AddZeroField<CFTDMulticastGroupInfoField>(cases[2].package.get());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_api->dispatched = 0;
        EXPECT_EQ(0, m_api->HandlePackage(c.package.get(), nullptr));
        EXPECT_EQ(c.dispatched, m_api->dispatched);
    }
    EXPECT_EQ(0, m_api->lastSeries);
    EXPECT_EQ(1, m_spi.Count("OnRspUserLogin"));
    // The frequency is 1, not 5: the limit records of the two incomplete logins were never
    // applied, and the complete login carries none.
    EXPECT_EQ(1, m_api->GetSubscriber(TSS_QUERY)->GetQueryFreq());
}

TEST_F(LoginAnswerRoutingTest, FinalAuthenticationIsLastOnlyOnChainLWithOneRecord)
{
    Make();
    struct
    {
        unsigned char chain;
        int records;
        bool last;
    } cases[] = {{'L', 1, true}, {'C', 1, false}, {'L', 2, false}};
    for (const auto& c : cases) {
        // Request id 31, which the callback must report back.
        TTestPackage p = MakeTestPackage(0x3011, c.chain, 31);
        for (int i = 0; i < c.records; i++) {
            AddTestField<CFTDAuthenticationInfoField>(p.get(), [&](CFTDAuthenticationInfoField& f) {
                strcpy(f.UserID, i == 0 ? "first" : "second");
                f.IsResult = 1;
                f.AppType = '1';
            });
        }
        int before = m_spi.Count("OnRspAuthenticate");
        m_api->HandlePackage(p.get(), nullptr);
        // Each package gives exactly one callback whatever its record count, and it carries the
        // first record's fields.
        ASSERT_EQ(before + 1, m_spi.Count("OnRspAuthenticate")) << c.chain << c.records;
        TSpiEvent e = m_spi.Last("OnRspAuthenticate");
        EXPECT_EQ("first", e.text);
        EXPECT_EQ('1', e.appType);
        EXPECT_EQ(31, e.requestId);
        EXPECT_FALSE(e.hasError);
        EXPECT_EQ(c.last, e.last) << c.chain << c.records;
    }
}

TEST_F(LoginAnswerRoutingTest, WithoutCallbackObjectAnswersOnlyPrint)
{
    Make();
    m_api->RegisterSpi(nullptr);
    TTestPackage refused = MakeTestPackage(0x3026);
    AddTestField<CFTDRspInfoField>(refused.get(), [](CFTDRspInfoField& f) { f.ErrorID = 2; });
    TTestPackage noField = MakeTestPackage(0x3026);
    AddZeroField<CFTDRspInfoField>(noField.get());
    TTestPackage verified = MakeTestPackage(0x3028);
    AddZeroField<CFTDRspInfoField>(verified.get());
    TTestPackage notVerified = MakeTestPackage(0x3028);
    AddTestField<CFTDRspInfoField>(notVerified.get(), [](CFTDRspInfoField& f) { f.ErrorID = 2; });
    TTestPackage noAuthRecord = MakeTestPackage(0x3011);
    AddZeroField<CFTDRspInfoField>(noAuthRecord.get());
    TTestPackage login = LoginAnswer("20240716", 0, 4);
    std::vector<int> handled;
    // Captures standard output for the whole loop, so the only text printed is the two lines
    // checked below.
    CConsoleCapture capturedOut;
    for (CFTDCPackage* p : {refused.get(), noField.get(), verified.get(), notVerified.get(),
                            noAuthRecord.get(), login.get()}) {
        handled.push_back(m_api->HandlePackage(p, nullptr));
    }
    EXPECT_EQ("Unsupported API\nAPI Handshake failed\n", capturedOut.Take());
    EXPECT_EQ(std::vector<int>(6, 0), handled);
    // With no callback object the answers only print, yet the login's limit of 4 is still applied
    // and every call returns 0.
    EXPECT_EQ(4, m_api->GetSubscriber(TSS_QUERY)->GetQueryFreq());
    EXPECT_TRUE(m_spi.Events().empty());
}

TEST(EthernetMacTest, StubsWriteNothing)
{
    char mac[8] = "keep";
    // The stub returns 0 and leaves the caller's buffer as it was.
    EXPECT_EQ(0, GetIPv6EthernetMAC(3, nullptr, mac));
    EXPECT_STREQ("keep", mac);
}

TEST(KAESDeathTest, OtherKeySizeIsADesignError)
{
    char key[40] = {};
    // Standard output is redirected to standard error inside the dying block, because EXPECT_DEATH
    // matches only standard error. A key size of 40 is outside the 16, 24 and 32 that the cipher
    // test uses.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            KAES aes(40, key);
        },
        "DesignError:Invalid key size of KAES in line");
}
