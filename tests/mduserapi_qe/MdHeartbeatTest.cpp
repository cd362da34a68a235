// The market-data session's heartbeat, built in-process (its timeouts need the test clock,
// which only the build of the same sources linked into this test lets a test move): a session
// that only receives, market data pushed every second while the application sends nothing,
// still tells the front it lives within the write timeout the front gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VemraFtdcMdApi.h"
#include "foundation/event/Reactor.h"
#include "ftdfield/FTDFields.h"
#include "mduserapi_qe/FtdcMdApiImpl.h"
#include "support/HeartbeatWrites.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

const uint32_t TID_RTN_DEPTH_MARKET_DATA = 0xF101;
const uint32_t TID_REQ_SUB_MARKET_DATA = 0x4401;
const uint32_t TID_REQ_USER_LOGOUT = 0x3002;

// What the application was told (API reactor thread), for the test thread.
class CMdRecordingSpi : public CVemraFtdcMdSpi, public CSpiRecorder
{
public:
    void OnFrontConnected() override { Add(Event("connected")); }
    void OnFrontDisconnected(int reason) override
    {
        TSpiEvent e = Event("disconnected");
        e.param = reason;
        Add(e);
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField*, int, bool) override
    {
        Add(Event("loggedIn"));
    }
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField*) override { Add(Event("depth")); }
    void OnRspError(CVemraFtdcRspInfoField*, int, bool) override { Add(Event("error")); }
};

class MdHeartbeat : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        m_script.Stop();
        std::filesystem::remove_all(m_prefix);
    }

    CUserApiFront m_front;
    CTraderFrontScript m_script{m_front};
    CMdRecordingSpi m_spi;
    std::string m_prefix;
    CVemraFtdcMdApi* m_api = nullptr;
};

}  // namespace

// Market data for a subscribed instrument pushed every second, the application silent: the
// session's heartbeat is timed from its own last write, so between the subscription and the
// logout that ends the 9 seconds the front hears three heartbeats, at seconds 3, 6 and 9,
// and nothing else.
TEST_F(MdHeartbeat, MarketDataPushedEverySecondLeavesTheHeartbeatOnTime)
{
    CMonotonicClockTestAccess::CHold hold;
    m_prefix = MakeTempPrefix();
    // Made as the library's CreateFtdcMdApi makes it, keeping the session core, whose reactor
    // the test waits on.
    CVemraFtdcUserApiImplBase* user = static_cast<CVemraFtdcUserApiImplBase*>(
        CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
    CReactor* reactor = user->GetReactor();
    m_api = new CFtdcMdApiImpl(user);
    m_api->RegisterSpi(&m_spi);
    std::string address = m_front.Address();
    m_api->RegisterFront(&address[0]);
    m_script.Start();
    m_api->Init();
    ASSERT_TRUE(m_spi.WaitFor("connected")) << "the session never connected";
    CVemraFtdcReqUserLoginField login = {};
    SetText(login.BrokerID, "9999");
    SetText(login.UserID, "md01");
    ASSERT_EQ(0, m_api->ReqUserLogin(&login, 1));
    ASSERT_TRUE(m_spi.WaitFor("loggedIn")) << "the login was never answered";
    char if1[] = "IF1";
    char* instruments[] = {if1};
    ASSERT_EQ(0, m_api->SubscribeMarketData(instruments, 1));
    ASSERT_TRUE(m_front.WaitForPackage(TID_REQ_SUB_MARKET_DATA, nullptr))
        << "the subscription never reached the front";
    ASSERT_TRUE(m_front.SendRaw(kWriteTimeout3));
    const size_t start = m_front.RawReceived(1).size();

    CFTDDepthMarketDataField depth;
    memset(&depth, 0, sizeof(depth));
    SetText(depth.InstrumentID, "IF1");
    for (int second = 1; second <= 9; ++second) {
        ASSERT_NO_FATAL_FAILURE(StepSecondSeen(reactor, second));
        depth.LastPrice = second;
        ASSERT_TRUE(m_front.SendPackage(
            TID_RTN_DEPTH_MARKET_DATA, 0, 0, 0,
            CTraderFrontScript::FieldBytes(CFTDDepthMarketDataField::m_Describe, &depth)))
            << "the front has no connection to push market data " << second << " on";
        ASSERT_TRUE(m_spi.WaitFor("depth", second))
            << "market data " << second << " never reached the application";
    }
    CVemraFtdcUserLogoutField logout = {};
    SetText(logout.BrokerID, "9999");
    SetText(logout.UserID, "md01");
    ASSERT_EQ(0, m_api->ReqUserLogout(&logout, 2));
    ASSERT_TRUE(m_front.WaitForPackage(TID_REQ_USER_LOGOUT, nullptr))
        << "the logout never reached the front";
    const TFrontBytes raw = m_front.RawReceived(1);
    ASSERT_NO_FATAL_FAILURE(ExpectHeartbeatsThenLogout(raw, start, "market data"));
    EXPECT_EQ(0, m_spi.Count("disconnected"));
}
