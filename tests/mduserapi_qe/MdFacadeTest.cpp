// The market-data facade: its interface orders, the name-server login mode, forwarded
// results, and callbacks passed on only while an application callback object is set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mduserapi_qe/FtdcMdApiImpl.h"
#include "support/ProcessResources.h"
#include "support/TempDir.h"
#include "support/ThreadsLeft.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"

namespace {

// Builds the slot names in declaration order with an X-macro: VEMRA_SLOT is defined to push only
// the stringified function name, and then one of the two slot tables is included, so the list
// follows the table's entry order.
std::vector<std::string> Generated(bool callbacks)
{
    std::vector<std::string> names;
// The class and count arguments are ignored here, and the macro is undefined after the includes so
// it does not reach any later inclusion of the tables.
#define VEMRA_SLOT(cls, fn, n) names.push_back(#fn);
    if (callbacks) {
#include "MdSpiSlots.inc"
    } else {
#include "MdApiSlots.inc"
    }
#undef VEMRA_SLOT
    return names;
}

// Both lists are compared element by element, so a renamed, added, removed or reordered slot in
// either table fails this test.
TEST(MdFacade, InterfaceOrders)
{
    const std::vector<std::string> operations = {"Release",
                                                 "Init",
                                                 "Join",
                                                 "GetTradingDay",
                                                 "RegisterFront",
                                                 "RegisterNameServer",
                                                 "RegisterFensUserInfo",
                                                 "RegisterSpi",
                                                 "SubscribeMarketData",
                                                 "UnSubscribeMarketData",
                                                 "SubscribeForQuoteRsp",
                                                 "UnSubscribeForQuoteRsp",
                                                 "ReqUserLogin",
                                                 "ReqUserLogout",
                                                 "ReqQryMulticastInstrument"};
    const std::vector<std::string> callbacks = {
        "OnFrontConnected",    "OnFrontDisconnected",   "OnHeartBeatWarning",
        "OnRspUserLogin",      "OnRspUserLogout",       "OnRspQryMulticastInstrument",
        "OnRspError",          "OnRspSubMarketData",    "OnRspUnSubMarketData",
        "OnRspSubForQuoteRsp", "OnRspUnSubForQuoteRsp", "OnRtnDepthMarketData",
        "OnRtnForQuoteRsp"};
    EXPECT_EQ(operations, Generated(false));
    EXPECT_EQ(callbacks, Generated(true));
    // No data and no destructor slot: the interfaces are one table pointer each.
    EXPECT_EQ(sizeof(void*), sizeof(CVemraFtdcMdApi));
    EXPECT_EQ(sizeof(void*), sizeof(CVemraFtdcMdSpi));
}

// Overrides every one of the thirteen market-data callbacks with a gmock method. It is used as a
// StrictMock, so any call that no expectation covers fails the test.
class CMockMdSpi : public CVemraFtdcMdSpi
{
public:
    MOCK_METHOD(void, OnFrontConnected, (), (override));
    MOCK_METHOD(void, OnFrontDisconnected, (int), (override));
    MOCK_METHOD(void, OnHeartBeatWarning, (int), (override));
    MOCK_METHOD(void, OnRspUserLogin,
                (CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField*, int, bool), (override));
    MOCK_METHOD(void, OnRspUserLogout,
                (CVemraFtdcUserLogoutField*, CVemraFtdcRspInfoField*, int, bool), (override));
    MOCK_METHOD(void, OnRspQryMulticastInstrument,
                (CVemraFtdcMulticastInstrumentField*, CVemraFtdcRspInfoField*, int, bool),
                (override));
    MOCK_METHOD(void, OnRspError, (CVemraFtdcRspInfoField*, int, bool), (override));
    MOCK_METHOD(void, OnRspSubMarketData,
                (CVemraFtdcSpecificInstrumentField*, CVemraFtdcRspInfoField*, int, bool),
                (override));
    MOCK_METHOD(void, OnRspUnSubMarketData,
                (CVemraFtdcSpecificInstrumentField*, CVemraFtdcRspInfoField*, int, bool),
                (override));
    MOCK_METHOD(void, OnRspSubForQuoteRsp,
                (CVemraFtdcSpecificInstrumentField*, CVemraFtdcRspInfoField*, int, bool),
                (override));
    MOCK_METHOD(void, OnRspUnSubForQuoteRsp,
                (CVemraFtdcSpecificInstrumentField*, CVemraFtdcRspInfoField*, int, bool),
                (override));
    MOCK_METHOD(void, OnRtnDepthMarketData, (CVemraFtdcDepthMarketDataField*), (override));
    MOCK_METHOD(void, OnRtnForQuoteRsp, (CVemraFtdcForQuoteRspField*), (override));
};

// Each test gets a fresh facade under its own temporary prefix, and a second view of the same
// object as the user API's callback interface, so tests can drive callbacks as the user API below
// would.
class MdFacadeObject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_prefix = MakeTempPrefix();
        m_api = CVemraFtdcMdApi::CreateFtdcMdApi(m_prefix.c_str(), false, false);
        // The facade and the user callback interface are separate bases, so the cast goes down to
        // CFtdcMdApiImpl first and then up, which moves the pointer to the CVemraFtdcUserSpi part
        // of the same object; this holds only if CreateFtdcMdApi returns a CFtdcMdApiImpl.
        m_spi = static_cast<CVemraFtdcUserSpi*>(static_cast<CFtdcMdApiImpl*>(m_api));
    }
    void TearDown() override
    {
        // The object is released before its prefix directory is deleted; system returns 0 only if
        // the rm command succeeded.
        m_api->Release();
        std::string command = "rm -rf '" + m_prefix + "'";
        EXPECT_EQ(0, system(command.c_str()));
    }

    std::string m_prefix;
    CVemraFtdcMdApi* m_api = nullptr;
    CVemraFtdcUserSpi* m_spi = nullptr;
};

// RegisterFensUserInfo rewrites the caller's own record in place, not a copy: a LoginMode of '1'
// comes back as '0', while the other fields stay as given.
TEST_F(MdFacadeObject, FensUserInfoAlwaysCarriesLoginModeZeroAndNoneIsRefused)
{
    CVemraFtdcFensUserInfoField info;
    memset(&info, 0, sizeof(info));
    strcpy(info.BrokerID, "9999");
    strcpy(info.UserID, "u1");
    // Starting from a value other than '0' proves the facade wrote the field, rather than memset
    // having left it.
    info.LoginMode = '1';
    m_api->RegisterFensUserInfo(&info);
    EXPECT_EQ('0', info.LoginMode) << "the record's login mode was not set to '0'";
    EXPECT_STREQ("u1", info.UserID) << "the record's user id was changed";
    // No record at all is refused quietly, as the user API below refuses it: the facade
    // itself must not touch it.
    m_api->RegisterFensUserInfo(nullptr);
}

TEST_F(MdFacadeObject, ForwardedResultsComeBackUnchanged)
{
    // The facade's version string must match the user API's, which shows it is passed through.
    EXPECT_STREQ(CVemraFtdcUserApi::GetApiVersion(), CVemraFtdcMdApi::GetApiVersion());
    // A trading day is available before Init, and it is eight characters long.
    EXPECT_EQ(8u, strlen(m_api->GetTradingDay()));
    char instrument[] = "IF2612";
    char* list[] = {instrument};
    // No front session yet: the user API's -1 comes back.
    EXPECT_EQ(-1, m_api->SubscribeMarketData(list, 1));
    EXPECT_EQ(-1, m_api->UnSubscribeForQuoteRsp(list, 1));
    CVemraFtdcUserLogoutField logout;
    memset(&logout, 0, sizeof(logout));
    EXPECT_EQ(-1, m_api->ReqUserLogout(&logout, 3));
}

TEST_F(MdFacadeObject, CallbacksReachTheApplicationWithTheirArgumentsOnlyWhileRegistered)
{
    CVemraFtdcRspInfoField info;
    CVemraFtdcDepthMarketDataField depth;
    CVemraFtdcSpecificInstrumentField instrument;
    CVemraFtdcForQuoteRspField quote;
    // Nothing registered: dropped without failure.
    m_spi->OnFrontConnected();
    m_spi->OnRtnDepthMarketData(&depth);

    ::testing::StrictMock<CMockMdSpi> app;
    // The mock is registered before any expectation is set, so the two unregistered calls above
    // reach nothing and cannot trip the strict mock.
    m_api->RegisterSpi(&app);
    ::testing::InSequence order;
    // InSequence requires these calls in exactly this order; a callback forwarded twice or out of
    // order fails the test.
    EXPECT_CALL(app, OnFrontConnected());
    EXPECT_CALL(app, OnFrontDisconnected(0x1001));
    EXPECT_CALL(app, OnHeartBeatWarning(30));
    // Pointer arguments are matched by address, so the facade must pass on the very objects it
    // received, not copies.
    EXPECT_CALL(app, OnRspError(&info, 7, true));
    EXPECT_CALL(app, OnRspSubMarketData(&instrument, &info, 8, false));
    // A null instrument pointer must pass through as null, not be replaced.
    EXPECT_CALL(app, OnRspUnSubForQuoteRsp(nullptr, &info, 9, true));
    EXPECT_CALL(app, OnRtnDepthMarketData(&depth));
    EXPECT_CALL(app, OnRtnForQuoteRsp(&quote));
    m_spi->OnFrontConnected();
    m_spi->OnFrontDisconnected(0x1001);
    m_spi->OnHeartBeatWarning(30);
    m_spi->OnRspError(&info, 7, true);
    m_spi->OnRspSubMarketData(&instrument, &info, 8, false);
    // Callbacks outside the market-data interface stay with the empty default bodies.
    m_spi->OnRspSubMarketDataByExchange(nullptr, &info, 5, true);
    m_spi->OnRspQryInstrument(nullptr, &info, 6, true);
    m_spi->OnRspUnSubForQuoteRsp(nullptr, &info, 9, true);
    m_spi->OnRtnDepthMarketData(&depth);
    m_spi->OnRtnForQuoteRsp(&quote);

    // Once the callback object is cleared, the OnFrontConnected that follows must be dropped; the
    // strict mock would fail on a seventh, unexpected call.
    m_api->RegisterSpi(nullptr);
    m_spi->OnFrontConnected();
}

// Release ends what the object and its Init started: no thread and no descriptor is left.
TEST(MdFacadeRelease, LeavesNoThreadAndNoDescriptor)
{
    const std::string prefix = MakeTempPrefix();
    ASSERT_FALSE(prefix.empty());
    // Threads and descriptors are captured before the object exists, so only entries that appear
    // afterwards count as left over.
    const auto threads = ProcessThreads();
    const auto descriptors = ProcessDescriptors();
    CVemraFtdcMdApi* api = CVemraFtdcMdApi::CreateFtdcMdApi(prefix.c_str(), false, false);
    api->Init();
    api->Release();
    // Each leftover thread would be listed by id and name, so an empty result means none outlived
    // Release.
    EXPECT_EQ("", ThreadsLeftSince(threads)) << "threads Release left running (id and name)";
    EXPECT_EQ("", NewEntries(descriptors, ProcessDescriptors()))
        << "descriptors Release left open (number and file)";
    // The directory is removed only after the descriptor comparison, so its removal cannot change
    // what the check sees.
    RemoveTempDir(prefix);
}

}  // namespace
