// The main road through the built shared library (loaded as an application loads it): connect,
// authenticate, log in with terminal system information, insert an order and receive its
// answer on the dialog flow and its order and trade returns on the private flow; after the
// front drops the connection, reconnect, log in again from the private flow's stored count
// and go on receiving the private flow where it stopped; query the orders and log out. An
// application run again on the same counter files with the private flow restarted is given
// every return of the day again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VemraFtdcTraderApi.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "traderapi_qe/TraderLibraryTest.h"

namespace {

// What the application was told, one event per callback (reactor thread) with its line as
// the text, for the test thread.
class CLineSpi : public CVemraFtdcTraderSpi, public CSpiRecorder
{
public:
    void OnFrontConnected() override { AddLine("OnFrontConnected", ""); }
    void OnFrontDisconnected(int) override { AddLine("OnFrontDisconnected", ""); }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField* p, CVemraFtdcRspInfoField* info, int id,
                           bool) override
    {
        AddLine("OnRspAuthenticate",
                Info(info, id) + " AppType=" + (p ? std::string(1, p->AppType) : "-"));
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField* p, CVemraFtdcRspInfoField* info, int id,
                        bool) override
    {
        AddLine("OnRspUserLogin", Info(info, id) + " TradingDay=" + (p ? p->TradingDay : "-"));
    }
    void OnRspOrderInsert(CVemraFtdcInputOrderField* p, CVemraFtdcRspInfoField* info, int id,
                          bool last) override
    {
        AddLine("OnRspOrderInsert",
                Info(info, id) + " OrderRef=" + (p ? p->OrderRef : "-") + (last ? " last" : ""));
    }
    void OnRtnOrder(CVemraFtdcOrderField* p) override
    {
        AddLine("OnRtnOrder", std::string("OrderRef=") + p->OrderRef +
                                  " OrderSysID=" + p->OrderSysID + " Status=" + p->OrderStatus +
                                  " Traded=" + std::to_string(p->VolumeTraded));
    }
    void OnRtnTrade(CVemraFtdcTradeField* p) override
    {
        AddLine("OnRtnTrade", std::string("TradeID=") + p->TradeID + " Volume=" +
                                  std::to_string(p->Volume) + " Instrument=" + p->InstrumentID);
    }
    void OnRspQryOrder(CVemraFtdcOrderField* p, CVemraFtdcRspInfoField* info, int id,
                       bool last) override
    {
        AddLine("OnRspQryOrder", Info(info, id) + " OrderSysID=" + (p ? p->OrderSysID : "-") +
                                     (last ? " last" : ""));
    }
    void OnRspUserLogout(CVemraFtdcUserLogoutField* p, CVemraFtdcRspInfoField* info, int id,
                         bool) override
    {
        AddLine("OnRspUserLogout", Info(info, id) + " UserID=" + (p ? p->UserID : "-"));
    }

private:
    static std::string Info(CVemraFtdcRspInfoField* info, int id)
    {
        return "id=" + std::to_string(id) +
               " error=" + (info ? std::to_string(info->ErrorID) : "none");
    }
    void AddLine(const char* name, const std::string& text)
    {
        TSpiEvent e = Event(name);
        e.text = text;
        Add(e);
    }
};

class TraderEndToEnd : public CTraderLibraryTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenLibrary(&m_create));
        m_api = m_create(m_prefix.c_str());
        m_script.Start();
    }
    void AuthenticateAndLogIn(int connection)
    {
        ASSERT_EQ(0, RequestDemoAuthenticate(10 * connection + 1));
        ASSERT_TRUE(m_spi.WaitFor("OnRspAuthenticate", connection));
        ASSERT_EQ(0, RequestDemoLogin(10 * connection + 2));
        ASSERT_TRUE(m_spi.WaitFor("OnRspUserLogin", connection));
    }

    void InsertOrder(const char* orderRef, int requestId)
    {
        CVemraFtdcInputOrderField order = {};
        SetText(order.BrokerID, "9999");
        SetText(order.InvestorID, "demo01");
        SetText(order.UserID, "demo01");
        SetText(order.OrderRef, orderRef);
        SetText(order.InstrumentID, "ag2412");
        SetText(order.ExchangeID, "SHFE");
        order.Direction = '0';
        order.LimitPrice = 5321.0;
        order.VolumeTotalOriginal = 2;
        ASSERT_EQ(0, m_api->ReqOrderInsert(&order, requestId));
    }

    TCreateFtdcTraderApi m_create = nullptr;
    CLineSpi m_spi;
    // The second object's, in a test that makes two.
    CLineSpi m_secondSpi;
};

}  // namespace

// The private topic from the start of the trading day: an application run again on the same
// counter files (a new object) is given again every return of the day, then the new ones.
TEST_F(TraderEndToEnd, RestartedApplicationSeesAgainEveryReturnOfTheDay)
{
    std::string address = m_front.Address();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        CLineSpi& spi = run == 0 ? m_spi : m_secondSpi;
        if (run > 0) {
            m_api->Release();
            m_api = m_create(m_prefix.c_str());
        }
        m_api->RegisterSpi(&spi);
        m_api->RegisterFront(&address[0]);
        m_api->SubscribePrivateTopic(VEMRA_TERT_RESTART);
        m_api->SubscribePublicTopic(VEMRA_TERT_QUICK);
        m_api->Init();
        ASSERT_TRUE(spi.WaitFor("OnFrontConnected"));
        ASSERT_EQ(0, RequestDemoAuthenticate(1));
        ASSERT_TRUE(spi.WaitFor("OnRspAuthenticate"));
        ASSERT_EQ(0, RequestDemoLogin(2));
        ASSERT_TRUE(spi.WaitFor("OnRspUserLogin"));
        // The second run is given the first run's three returns before any order of its own.
        ASSERT_TRUE(spi.WaitFor("OnRtnOrder", 2 * run));
        ASSERT_TRUE(spi.WaitFor("OnRtnTrade", run));
        ASSERT_NO_FATAL_FAILURE(InsertOrder(run == 0 ? "7" : "8", 3));
        ASSERT_TRUE(spi.WaitFor("OnRtnOrder", 2 * run + 2));
    }
    EXPECT_EQ((std::vector<std::string>{"OrderRef=7 OrderSysID=1 Status=3 Traded=0",
                                        "OrderRef=7 OrderSysID=1 Status=0 Traded=2",
                                        "OrderRef=8 OrderSysID=2 Status=3 Traded=0",
                                        "OrderRef=8 OrderSysID=2 Status=0 Traded=2"}),
              m_secondSpi.Texts("OnRtnOrder"));
    EXPECT_EQ((std::vector<std::string>{"TradeID=T1 Volume=2 Instrument=ag2412",
                                        "TradeID=T2 Volume=2 Instrument=ag2412"}),
              m_secondSpi.Texts("OnRtnTrade"));
    EXPECT_EQ((std::vector<int>{0, 0}), m_script.PrivateResumePoints());
}

TEST_F(TraderEndToEnd, OrderRoadAndResumeOfThePrivateFlowAfterReconnect)
{
    m_api->RegisterSpi(&m_spi);
    std::string address = m_front.Address();
    m_api->RegisterFront(&address[0]);
    m_api->SubscribePrivateTopic(VEMRA_TERT_RESUME);
    m_api->SubscribePublicTopic(VEMRA_TERT_QUICK);
    m_api->Init();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected", 1));
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(1));
    EXPECT_EQ((std::vector<std::string>{"id=11 error=0 AppType=1"}),
              m_spi.Texts("OnRspAuthenticate"));
    EXPECT_EQ((std::vector<std::string>{"id=12 error=0 TradingDay=20261214"}),
              m_spi.Texts("OnRspUserLogin"));
    EXPECT_STREQ("20261214", m_api->GetTradingDay());

    ASSERT_NO_FATAL_FAILURE(InsertOrder("7", 13));
    ASSERT_TRUE(m_spi.WaitFor("OnRtnOrder", 2));
    EXPECT_EQ((std::vector<std::string>{"id=13 error=0 OrderRef=7 last"}),
              m_spi.Texts("OnRspOrderInsert"));
    EXPECT_EQ((std::vector<std::string>{"TradeID=T1 Volume=2 Instrument=ag2412"}),
              m_spi.Texts("OnRtnTrade"));
    EXPECT_EQ((std::vector<std::string>{"OrderRef=7 OrderSysID=1 Status=3 Traded=0",
                                        "OrderRef=7 OrderSysID=1 Status=0 Traded=2"}),
              m_spi.Texts("OnRtnOrder"));

    // The front drops the connection; the library reconnects by itself.
    m_front.DropConnection();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontDisconnected", 1));
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected", 2));
    ASSERT_NO_FATAL_FAILURE(AuthenticateAndLogIn(2));
    // The first login resumed the private flow from 0, the second from the three stored returns.
    EXPECT_EQ((std::vector<int>{0, 3}), m_script.PrivateResumePoints());

    ASSERT_NO_FATAL_FAILURE(InsertOrder("8", 23));
    ASSERT_TRUE(m_spi.WaitFor("OnRtnOrder", 4));
    EXPECT_EQ(2u, m_spi.Texts("OnRtnTrade").size());
    EXPECT_EQ("OrderRef=8 OrderSysID=2 Status=0 Traded=2", m_spi.Texts("OnRtnOrder").back());

    CVemraFtdcQryOrderField query = {};
    SetText(query.BrokerID, "9999");
    ASSERT_EQ(0, m_api->ReqQryOrder(&query, 24));
    ASSERT_TRUE(m_spi.WaitFor("OnRspQryOrder", 1));
    EXPECT_EQ((std::vector<std::string>{"id=24 error=0 OrderSysID=2 last"}),
              m_spi.Texts("OnRspQryOrder"));
    CVemraFtdcUserLogoutField logout = {};
    SetText(logout.BrokerID, "9999");
    SetText(logout.UserID, "demo01");
    ASSERT_EQ(0, m_api->ReqUserLogout(&logout, 25));
    ASSERT_TRUE(m_spi.WaitFor("OnRspUserLogout", 1));
    EXPECT_EQ((std::vector<std::string>{"id=25 error=0 UserID=demo01"}),
              m_spi.Texts("OnRspUserLogout"));

    // Under application type '1' each login sent its system information just before it.
    std::vector<uint32_t> logins;
    for (uint32_t tid : m_script.ReceivedTids()) {
        if (tid == 0x3024 || tid == 0x3000) {
            logins.push_back(tid);
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{0x3024, 0x3000, 0x3024, 0x3000}), logins);
}
