// The user API's terminal system information over loopback: the record check (-5), the
// package 0x3024 with request id 1000 and its field bytes, -1 without a session, and the
// trading login under application type '1' sending the system information before the login.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "VemraFtdcTraderApi.h"
#include "VemraFtdcUserApi.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

// Builds a record that differs from a passing one only in its length. It is zeroed so every string
// is terminated, and ClientSystemInfo is filled with 'i' over its whole size, so every byte the
// package test compares is 'i'. Tests overwrite single members to make it fail.
CVemraFtdcUserSystemInfoField Record(int length)
{
    CVemraFtdcUserSystemInfoField record;
    std::memset(&record, 0, sizeof(record));
    std::strcpy(record.BrokerID, "9999");
    std::strcpy(record.UserID, "u1");
    record.ClientSystemInfoLen = length;
    std::memset(record.ClientSystemInfo, 'i', sizeof(record.ClientSystemInfo));
    record.ClientIPPort = 0x1234;
    std::strcpy(record.ClientAppID, "app");
    return record;
}

class UserSystemInfoSubmit : public ::testing::Test
{
protected:
    // Each test gets its own prefix and API object. The SPI is registered before any connection,
    // so the OnFrontConnected callback that Connect waits for is recorded.
    void SetUp() override
    {
        m_prefix = MakeTempPrefix();
        m_api = CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false);
        m_api->RegisterSpi(&m_spi);
    }
    void TearDown() override
    {
        // Release comes first, so the API is stopped before its prefix directory is removed.
        m_api->Release();
        std::filesystem::remove_all(m_prefix);
    }

    // Fatal failures: callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Connect()
    {
        std::string address = m_front.Address();
        // The address is handed to RegisterFront as a writable char buffer taken from a local
        // copy.
        m_api->RegisterFront(&address[0]);
        m_api->Init();
        // Init returns before the connection exists; waiting for the callback makes the requests
        // that follow go over a live session.
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected")) << "the connection was never reported";
    }

    std::string m_prefix;
    CUserApiFront m_front;
    CRecordingSpi m_spi;
    CVemraFtdcUserApi* m_api = nullptr;
};

}  // namespace

// There is no session here. A passing record gets -1, but a failing one (length 0) gets -5, so the
// record check comes before the session check.
TEST_F(UserSystemInfoSubmit, WithoutSessionTheCheckedRecordGivesMinusOne)
{
    CVemraFtdcUserSystemInfoField record = Record(272);
    EXPECT_EQ(-1, m_api->SubmitUserSystemInfo(&record));
    record.ClientSystemInfoLen = 0;
    EXPECT_EQ(-5, m_api->SubmitUserSystemInfo(&record));
}

TEST_F(UserSystemInfoSubmit, CheckedRecordsGoOutAsPackage3024WithRequestId1000)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    struct Row
    {
        const char* what;
        int length;
        const char* appId;
        const char* remark;
        int result;
    };
    // Each row changes one thing from Record's defaults. Only the last passes, so 272 is the
    // largest length accepted; 0 and negative lengths fail; an at sign is refused in ClientAppID
    // but allowed in ClientLoginRemark.
    const Row rows[] = {
        {"length 0", 0, "app", "", -5},
        {"length 273", 273, "app", "", -5},
        {"length 4096", 4096, "app", "", -5},
        {"length INT_MAX", INT_MAX, "app", "", -5},
        {"length -1", -1, "app", "", -5},
        {"length INT_MIN", INT_MIN, "app", "", -5},
        {"at sign in ClientAppID", 100, "a@p", "", -5},
        {"length 272, at sign in the remark", 272, "app", "r@mark", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CVemraFtdcUserSystemInfoField record = Record(row.length);
        std::strcpy(record.ClientAppID, row.appId);
        std::strcpy(record.ClientLoginRemark, row.remark);
        EXPECT_EQ(row.result, m_api->SubmitUserSystemInfo(&record))
            << "the record check of a record with ClientSystemInfoLen " << row.length;
    }
    TFrontPackage sent;
    // This waits for the first 0x3024 package. The refused rows came before the passing one, and
    // the count at the end confirms they sent nothing.
    ASSERT_TRUE(m_front.WaitForPackage(0x3024, &sent));
    // SubmitUserSystemInfo takes no request id, and the package always carries 1000.
    EXPECT_EQ(1000u, sent.message.requestId);
    EXPECT_EQ(0x34, sent.message.version);
    EXPECT_EQ('L', sent.message.chain);
    EXPECT_EQ(1, sent.message.fieldCount);
    const TFrontBytes& body = sent.message.body;
    // The body is one field: a 4-byte header followed by 550 bytes of field data.
    ASSERT_EQ(4u + 550u, body.size());
    // Field header: FID 0x4022, length 550 = 0x0226.
    EXPECT_EQ((TFrontBytes{0x40, 0x22, 0x02, 0x26}), TFrontBytes(body.begin(), body.begin() + 4));
    const uint8_t* field = body.data() + 4;
    // BrokerID "9999" is sent zero-padded to 11 bytes.
    EXPECT_EQ(0, std::memcmp(field, "9999\0\0\0\0\0\0\0", 11));
    EXPECT_EQ((TFrontBytes{0x00, 0x00, 0x01, 0x10}), TFrontBytes(field + 27, field + 31));  // 272
    // The length member says 272, yet 273 bytes of ClientSystemInfo are sent after it.
    EXPECT_EQ(TFrontBytes(273, 'i'), TFrontBytes(field + 31, field + 304));
    EXPECT_EQ((TFrontBytes{0x00, 0x00, 0x12, 0x34}), TFrontBytes(field + 320, field + 324));
    // Comparing 4 bytes for "app" and 7 for "r@mark" also checks each terminating zero.
    EXPECT_EQ(0, std::memcmp(field + 333, "app", 4));
    EXPECT_EQ(0, std::memcmp(field + 399, "r@mark", 7));
    // Only the passing record went out.
    int count = 0;
    // Packages() holds every package the front has received so far, in arrival order.
    for (const TFrontPackage& package : m_front.Packages()) {
        count += package.message.tid == 0x3024 ? 1 : 0;
    }
    EXPECT_EQ(1, count);
}

// The trading login's call with its terminal record: the record leaves just before the
// login, in one call; a record that fails its check is left out and the login goes alone.
TEST_F(UserSystemInfoSubmit, ALoginCarriesItsRecordJustBeforeItUnlessTheRecordFailsItsCheck)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The login call that carries a system record is reached through the implementation base,
    // which the API object is cast to.
    CVemraUserLoginCall* call = static_cast<CVemraFtdcUserApiImplBase*>(m_api);
    CVemraFtdcReqUserLoginField login;
    std::memset(&login, 0, sizeof(login));
    std::strcpy(login.BrokerID, "9999");
    std::strcpy(login.UserID, "u1");
    CVemraFtdcUserSystemInfoField refused = Record(0);
    // The call still returns 0 when the record fails its check; the login goes out on its own.
    EXPECT_EQ(0, call->ReqUserLoginWithSystemInfo(&login, 21, &refused));
    CVemraFtdcUserSystemInfoField passing = Record(272);
    EXPECT_EQ(0, call->ReqUserLoginWithSystemInfo(&login, 22, &passing));
    TFrontPackage last;
    ASSERT_TRUE(m_front.WaitForPackage(0x3000, &last));
    // The second wait makes sure both logins have arrived before Packages is read.
    ASSERT_TRUE(m_front.WaitForPackage(0x3000, &last));
    std::vector<std::pair<uint32_t, uint32_t>> sent;  // tid, request id
    for (const TFrontPackage& package : m_front.Packages()) {
        if (package.message.tid == 0x3000 || package.message.tid == 0x3024) {
            sent.emplace_back(package.message.tid, package.message.requestId);
        }
    }
    // The expected order: login 21 alone; then the record, with request id 1000, immediately
    // before login 22.
    EXPECT_EQ(
        (std::vector<std::pair<uint32_t, uint32_t>>{{0x3000, 21}, {0x3024, 1000}, {0x3000, 22}}),
        sent);
}
