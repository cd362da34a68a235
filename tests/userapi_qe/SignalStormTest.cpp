// Every road of the user API while SIGUSR1 is sent again and again to every thread of the
// process (the handler the library installs as an object is made stays in place): every
// wait the library makes on the road (the connect thread's pending connects to a front, to
// a SOCKS proxy and to a name server, the proxy handshakes, the reactors' polls of the API
// thread and of the receivers, their reads and writes) is interrupted many times over, and
// none may take the interruption for a failure. Each road checks that every answer and
// return arrives once and in order, that no disconnection is reported, that the front (and
// the name server) see one connection, and that nothing is written on standard error.
//
// A connect that completes at once is never waited for: on the roads through a held door
// (HeldDoor.h) the client's first SYN is dropped, so the connect thread waits about a second
// for its connect (to the front, to the name server) or for the proxy's answer (the proxy's
// own connect to the front is held) with the signals coming.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "VemraFtdcUserApi.h"
#include "ftdfield/FTDFields.h"
#include "support/ConsoleCapture.h"
#include "support/HeldDoor.h"
#include "support/ProcessResources.h"
#include "support/ProxyProcess.h"
#include "support/ScriptedStubServer.h"
#include "support/SetText.h"
#include "support/SignalStorm.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"

namespace {

const int kOrders = 4;          // each answered, then two order returns and a trade return
const int kPublicReturns = 24;  // instrument status returns on the public topic
const int kDepthRecords = 24;   // depth records of the market-data roads

// Every callback of the trading and market-data roads, as a line of the values a road checks.
class CStormSpi : public CVemraFtdcUserSpi, public CSpiRecorder
{
public:
    void OnFrontConnected() override { Line("OnFrontConnected", ""); }
    void OnFrontDisconnected(int reason) override
    {
        Line("OnFrontDisconnected", std::to_string(reason));
    }
    void OnHeartBeatWarning(int lapse) override
    {
        Line("OnHeartBeatWarning", std::to_string(lapse));
    }
    void OnRspError(CVemraFtdcRspInfoField* info, int id, bool) override
    {
        Line("OnRspError", Info(info, id));
    }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField*, CVemraFtdcRspInfoField* info, int id,
                           bool) override
    {
        Line("OnRspAuthenticate", Info(info, id));
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField* p, CVemraFtdcRspInfoField* info, int id,
                        bool) override
    {
        Line("OnRspUserLogin", Info(info, id) + " TradingDay=" + (p ? p->TradingDay : "-"));
    }
    void OnRspOrderInsert(CVemraFtdcInputOrderField* p, CVemraFtdcRspInfoField* info, int id,
                          bool last) override
    {
        Line("OnRspOrderInsert",
             Info(info, id) + " OrderRef=" + (p ? p->OrderRef : "-") + (last ? " last" : ""));
    }
    void OnRtnOrder(CVemraFtdcOrderField* p) override
    {
        Line("OnRtnOrder", std::string("OrderRef=") + p->OrderRef + " OrderSysID=" + p->OrderSysID +
                               " Status=" + p->OrderStatus);
    }
    void OnRtnTrade(CVemraFtdcTradeField* p) override
    {
        Line("OnRtnTrade", std::string("TradeID=") + p->TradeID + " OrderRef=" + p->OrderRef);
    }
    void OnRtnInstrumentStatus(CVemraFtdcInstrumentStatusField* p) override
    {
        Line("OnRtnInstrumentStatus",
             std::string(p->InstrumentID) + " segment " + std::to_string(p->TradingSegmentSN));
    }
    void OnRspQryOrder(CVemraFtdcOrderField* p, CVemraFtdcRspInfoField* info, int id,
                       bool last) override
    {
        Line("OnRspQryOrder",
             Info(info, id) + " OrderSysID=" + (p ? p->OrderSysID : "-") + (last ? " last" : ""));
    }
    void OnRspUserLogout(CVemraFtdcUserLogoutField*, CVemraFtdcRspInfoField* info, int id,
                         bool) override
    {
        Line("OnRspUserLogout", Info(info, id));
    }
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* p) override
    {
        Line("OnRtnDepthMarketData",
             std::string(p->InstrumentID) + ":" + std::to_string(static_cast<int>(p->LastPrice)));
    }

    // Every callback so far, one "name text" a line, for a failure's message.
    std::string Told()
    {
        std::string all;
        for (const TSpiEvent& e : Events()) {
            all += "\n  " + e.name + " " + e.text;
        }
        return all;
    }

private:
    static std::string Info(CVemraFtdcRspInfoField* info, int id)
    {
        return "id=" + std::to_string(id) +
               " error=" + (info ? std::to_string(info->ErrorID) : "none");
    }
    void Line(const char* name, const std::string& text)
    {
        TSpiEvent e = Event(name);
        e.text = text;
        Add(e);
    }
};

enum TRoadKind
{
    TRADE,         // the trading road: login, orders, private and public returns, a query
    MARKET_FRONT,  // depth records over the front session
    MARKET_UDP,    // depth records over the UDP feed
    MARKET_GROUP   // depth records over the multicast group
};

enum TWay
{
    DIRECT,       // straight to the front
    HELD,         // to the front through a held door
    SOCKS5,       // through microsocks, whose connect to the front is held
    SOCKS4,       // through dante's SOCKS4, whose connect to the front is held
    NAME_SERVER,  // the fronts asked of a name server behind a held door
};

struct TRoad
{
    const char* name;
    TRoadKind kind;
    TWay way;
};

void PrintTo(const TRoad& road, std::ostream* out)
{
    *out << road.name;
}

const TRoad kRoads[] = {
    {"TradeDirect", TRADE, DIRECT},          {"TradeConnectHeld", TRADE, HELD},
    {"TradeSocks5", TRADE, SOCKS5},          {"TradeSocks4", TRADE, SOCKS4},
    {"TradeNameServer", TRADE, NAME_SERVER}, {"MarketDataFront", MARKET_FRONT, DIRECT},
    {"MarketDataUdp", MARKET_UDP, DIRECT},   {"MarketDataGroup", MARKET_GROUP, DIRECT},
};

std::vector<std::string> Numbered(int count, const std::function<std::string(int)>& line)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        lines.push_back(line(i));
    }
    return lines;
}

// A depth datagram of the UDP feed and of the group: the instrument and its LastPrice.
std::string DepthDatagram(const char* instrument, int last)
{
    return std::string("`1^") + instrument + "^" + std::to_string(last) +
           "^0^0^0^0^0^0^1^0^0^0^0^09:30:00^0^0^0^0^0^CFX^0^0^0^0^20261213^~";
}

class SignalStorm : public ::testing::TestWithParam<TRoad>
{
protected:
    void SetUp() override
    {
        m_prefix = MakeTempPrefix();
        m_fronts = MakeFrontPair();
        ASSERT_TRUE(m_fronts.udp->Bound());
        m_script.reset(new CTraderFrontScript(Front()));
        m_script->SetTradingDay("20261213");
        m_script->Start();
    }
    void TearDown() override
    {
        if (m_script != nullptr) {
            m_script->Stop();
        }
        RemoveTempDir(m_prefix);
    }

    CUserApiFront& Front() { return *m_fronts.front; }
    int FrontPort() const { return m_fronts.udp->Port(); }

    // Where the object is told its front is, for the row's way; starts the proxy, the door
    // and the name server it needs. It ASSERTs.
    void PrepareWay(CVemraFtdcUserApi* api)
    {
        const TWay way = GetParam().way;
        std::string front = Front().Address();
        if (way == HELD || way == SOCKS5 || way == SOCKS4) {
            m_door.reset(new CHeldDoor(FrontPort()));
            front = "tcp://127.0.0.1:" + std::to_string(m_door->Port());
        }
        if (way == SOCKS5 || way == SOCKS4) {
            m_proxy.reset(new CProxyProcess());
            ASSERT_TRUE(way == SOCKS5 ? m_proxy->StartMicrosocks() : m_proxy->StartDante())
                << "the proxy did not start: " << m_proxy->Failure();
            front = std::string(way == SOCKS5 ? "socks5" : "socks4") +
                    "://127.0.0.1:" + std::to_string(m_door->Port()) +
                    "/127.0.0.1:" + std::to_string(m_proxy->GetPort());
        }
        if (way == NAME_SERVER) {
            // The reply names the front: group type 1 (tcp), one entry, 127.0.0.1 and the
            // port low byte first. The name server keeps its connection open to the end.
            const int port = FrontPort();
            m_nameServer.reset(new CScriptedStubServer());
            m_nameServer->Expect(28)
                .Send({0x01, 0x01, 127, 0, 0, 1, static_cast<uint8_t>(port & 0xFF),
                       static_cast<uint8_t>(port >> 8)})
                .Until(&m_nameServerDone);
            m_nameServer->Start(2);
            m_door.reset(new CHeldDoor(m_nameServer->GetPort()));
            std::string ns = "tcp://127.0.0.1:" + std::to_string(m_door->Port());
            api->RegisterNameServer(&ns[0]);
            CVemraFtdcFensUserInfoField info = {};
            SetText(info.BrokerID, "9999");
            SetText(info.UserID, "demo01");
            api->RegisterFensUserInfo(&info);
            return;
        }
        api->RegisterFront(&front[0]);
    }

    // The trading road on a connected object. It ASSERTs.
    void Trade(CVemraFtdcUserApi* api)
    {
        CVemraFtdcReqAuthenticateField auth = {};
        SetText(auth.BrokerID, "9999");
        SetText(auth.UserID, "demo01");
        SetText(auth.AppID, "vemra_demo_1.0");
        SetText(auth.AuthCode, "DEMOAUTHCODE0001");
        ASSERT_EQ(0, api->ReqAuthenticate(&auth, 1)) << "the authentication was not sent";
        ASSERT_TRUE(m_spi.WaitFor("OnRspAuthenticate")) << "no answer to the authentication";
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, "demo01");
        SetText(login.Password, "demo-password");
        ASSERT_EQ(0, api->ReqUserLogin(&login, 2)) << "the login was not sent";
        ASSERT_TRUE(m_spi.WaitFor("OnRspUserLogin")) << "no answer to the login";

        // The public topic resumes at its start: the front pushes its returns from 1 while
        // the orders go.
        for (int i = 1; i <= kPublicReturns; ++i) {
            CFTDInstrumentStatusField status;
            memset(&status, 0, sizeof(status));
            SetText(status.ExchangeID, "SHFE");
            SetText(status.InstrumentID, "ag2412");
            status.InstrumentStatus = '2';
            status.TradingSegmentSN = i;
            ASSERT_TRUE(Front().SendPackage(
                0xF104, 3, static_cast<uint32_t>(i), 0,
                CTraderFrontScript::FieldBytes(CFTDInstrumentStatusField::m_Describe, &status)))
                << "the front could not push public return " << i;
            if (i <= kOrders) {
                CVemraFtdcInputOrderField order = {};
                SetText(order.BrokerID, "9999");
                SetText(order.InvestorID, "demo01");
                SetText(order.UserID, "demo01");
                SetText(order.OrderRef, std::to_string(i).c_str());
                SetText(order.InstrumentID, "ag2412");
                SetText(order.ExchangeID, "SHFE");
                order.Direction = '0';
                order.LimitPrice = 5321.0;
                order.VolumeTotalOriginal = 2;
                ASSERT_EQ(0, api->ReqOrderInsert(&order, 100 + i)) << "order " << i << " not sent";
            }
        }
        ASSERT_TRUE(m_spi.WaitFor("OnRtnOrder", 2 * kOrders)) << "not every order return came";
        ASSERT_TRUE(m_spi.WaitFor("OnRtnInstrumentStatus", kPublicReturns))
            << "not every public return came";

        CVemraFtdcQryOrderField query = {};
        SetText(query.BrokerID, "9999");
        ASSERT_EQ(0, api->ReqQryOrder(&query, 200)) << "the order query was not sent";
        ASSERT_TRUE(m_spi.WaitFor("OnRspQryOrder", kOrders))
            << "the order query's answer; the callbacks:" << m_spi.Told();
        CVemraFtdcUserLogoutField logout = {};
        SetText(logout.BrokerID, "9999");
        SetText(logout.UserID, "demo01");
        ASSERT_EQ(0, api->ReqUserLogout(&logout, 201)) << "the logout was not sent";
        ASSERT_TRUE(m_spi.WaitFor("OnRspUserLogout")) << "no answer to the logout";

        EXPECT_EQ((std::vector<std::string>{"id=1 error=0"}), m_spi.Texts("OnRspAuthenticate"))
            << "one authentication answer, without an error";
        EXPECT_EQ((std::vector<std::string>{"id=2 error=0 TradingDay=20261213"}),
                  m_spi.Texts("OnRspUserLogin"))
            << "one login answer, without an error";
        EXPECT_EQ(Numbered(kOrders,
                           [](int i) {
                               return "id=" + std::to_string(100 + i) +
                                      " error=0 OrderRef=" + std::to_string(i) + " last";
                           }),
                  m_spi.Texts("OnRspOrderInsert"))
            << "each order answered once, in the order sent";
        std::vector<std::string> orders;
        for (int i = 1; i <= kOrders; ++i) {
            const std::string head =
                "OrderRef=" + std::to_string(i) + " OrderSysID=" + std::to_string(i);
            orders.push_back(head + " Status=3");
            orders.push_back(head + " Status=0");
        }
        EXPECT_EQ(orders, m_spi.Texts("OnRtnOrder"))
            << "each order's two returns once, in the private topic's order";
        EXPECT_EQ(Numbered(kOrders,
                           [](int i) {
                               return "TradeID=T" + std::to_string(i) +
                                      " OrderRef=" + std::to_string(i);
                           }),
                  m_spi.Texts("OnRtnTrade"))
            << "each order's trade return once, in order";
        EXPECT_EQ(
            Numbered(kPublicReturns, [](int i) { return "ag2412 segment " + std::to_string(i); }),
            m_spi.Texts("OnRtnInstrumentStatus"))
            << "each public return once, in the public topic's order";
        EXPECT_EQ(Numbered(kOrders,
                           [](int i) {
                               return "id=200 error=0 OrderSysID=" + std::to_string(i) +
                                      (i == kOrders ? " last" : "");
                           }),
                  m_spi.Texts("OnRspQryOrder"))
            << "the query's answer: every order of the session once, the last marked";
        EXPECT_EQ((std::vector<std::string>{"id=201 error=0"}), m_spi.Texts("OnRspUserLogout"))
            << "one logout answer";
    }

    // A market-data road on a connected object: log in, start the row's feed, subscribe IF1
    // and receive its records. It ASSERTs.
    void ReceiveMarketData(CVemraFtdcUserApi* api)
    {
        const TRoadKind kind = GetParam().kind;
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, "md01");
        ASSERT_EQ(0, api->ReqUserLogin(&login, 1)) << "the login was not sent";
        ASSERT_TRUE(m_spi.WaitFor("OnRspUserLogin")) << "no answer to the login";

        sockaddr_in receiver = {};
        if (kind == MARKET_UDP) {
            // The script's session ids are 1000 + the connection number.
            ASSERT_EQ("`0x000030001001~", m_fronts.udp->Await(&receiver))
                << "the UDP receiver's login never reached the UDP front";
            ASSERT_TRUE(m_fronts.udp->SendTo("`0x000030011001~", receiver))
                << "the UDP front's answer to the receiver's login";
        }
        if (kind == MARKET_GROUP) {
            ASSERT_NO_FATAL_FAILURE(StartGroupFeed());
        }
        char instrument[] = "IF1";
        char* instruments[] = {instrument};
        ASSERT_EQ(0, api->SubscribeMarketData(instruments, 1)) << "the subscription of IF1";
        TFrontPackage subscription;
        ASSERT_TRUE(Front().WaitForPackage(0x4401, &subscription))
            << "the subscription never reached the front";

        for (int i = 1; i <= kDepthRecords; ++i) {
            if (kind == MARKET_FRONT) {
                CFTDDepthMarketDataField depth;
                memset(&depth, 0, sizeof(depth));
                SetText(depth.TradingDay, "20261213");
                SetText(depth.InstrumentID, "IF1");
                SetText(depth.ExchangeID, "CFX");
                depth.LastPrice = i;
                ASSERT_TRUE(Front().SendPackage(
                    0xF101, 0, 0, 0,
                    CTraderFrontScript::FieldBytes(CFTDDepthMarketDataField::m_Describe, &depth)))
                    << "the front could not send depth record " << i;
            } else if (kind == MARKET_UDP) {
                ASSERT_TRUE(m_fronts.udp->SendTo(DepthDatagram("IF1", i), receiver))
                    << "the UDP front could not send depth record " << i;
            } else {
                ASSERT_TRUE(m_group->SendTo(DepthDatagram("IF1", i), GroupAddress()))
                    << "the source could not send depth record " << i;
            }
        }
        ASSERT_TRUE(m_spi.WaitFor("OnRtnDepthMarketData", kDepthRecords))
            << "not every depth record came";
        EXPECT_EQ(Numbered(kDepthRecords, [](int i) { return "IF1:" + std::to_string(i); }),
                  m_spi.Texts("OnRtnDepthMarketData"))
            << "each depth record once, in the order sent";
    }

    sockaddr_in GroupAddress() const { return CLoopbackUdp::Address(OwnGroup(), m_group->Port()); }

    // Announces the program's own group (the source's port, source 127.0.0.1), and sends to
    // it through the loopback interface until the front hears that the feed has started.
    // It ASSERTs.
    void StartGroupFeed()
    {
        m_group.reset(new CLoopbackUdp());
        ASSERT_TRUE(m_group->Bound());
        CFTDMulticastGroupInfoField group;
        memset(&group, 0, sizeof(group));
        SetText(group.GroupIP, OwnGroup());
        group.GroupPort = m_group->Port();
        SetText(group.SourceIP, "127.0.0.1");
        ASSERT_TRUE(Front().SendPackage(
            0x3012, 0, 0, 0,
            CTraderFrontScript::FieldBytes(CFTDMulticastGroupInfoField::m_Describe, &group)))
            << "the front could not announce the group";
        in_addr loopback;
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(
            0, setsockopt(m_group->Fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)))
            << "IP_MULTICAST_IF 127.0.0.1 on the source: " << strerror(errno);
        unsigned char on = 1;
        ASSERT_EQ(0, setsockopt(m_group->Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on)))
            << "IP_MULTICAST_LOOP on the source: " << strerror(errno);
        // The join happens on the receiver's thread: send until the front hears of the feed,
        // reading each package the front receives once.
        size_t next = 0;
        ASSERT_TRUE(WaitFor("the front to hear the group feed started", [&] {
            m_group->SendTo("x", GroupAddress());
            for (const TFrontPackage& p : Front().PackagesFrom(&next)) {
                if (p.message.tid == 0x3013) {
                    return true;
                }
            }
            return false;
        })) << "the front never heard that the feed of the group started";
    }

    std::string m_prefix;
    TFrontPair m_fronts;
    std::unique_ptr<CTraderFrontScript> m_script;
    std::atomic<bool> m_nameServerDone{false};
    std::unique_ptr<CScriptedStubServer> m_nameServer;
    std::unique_ptr<CProxyProcess> m_proxy;
    std::unique_ptr<CHeldDoor> m_door;
    std::unique_ptr<CLoopbackUdp> m_group;
    CStormSpi m_spi;
};

TEST_P(SignalStorm, NothingFailsIsLostOrRepeatedOnTheRoad)
{
    const TRoad& road = GetParam();
    if (road.way == SOCKS5 && !CProxyProcess::HaveMicrosocks()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    if (road.way == SOCKS4 && !CProxyProcess::HaveDante()) {
        GTEST_SKIP() << "dante-server is not installed";
    }
    if (road.kind == MARKET_GROUP) {
        VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    }
    const std::map<std::string, std::string> threadsBefore = ProcessThreads();
    std::map<std::string, std::string> libraryThreads;
    std::string errors;
    {
        // Declared in this order so that the object is released first (the storm still
        // running), then the storm stops, then the capture ends.
        CConsoleCapture standardError(CConsoleCapture::STANDARD_ERROR);
        CSignalStorm storm;
        CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(
            m_prefix.c_str(), road.kind == MARKET_UDP || road.kind == MARKET_GROUP,
            road.kind == MARKET_GROUP);
        CReleaseAtExit<CVemraFtdcUserApi> release(api);
        ASSERT_TRUE(storm.Start())
            << "SIGUSR1 has no handler once the object is made: the storm would end the process";
        api->RegisterSpi(&m_spi);
        ASSERT_NO_FATAL_FAILURE(PrepareWay(api));
        api->SubscribePrivateTopic(VEMRA_TERT_RESUME);
        api->SubscribePublicTopic(VEMRA_TERT_QUICK);
        api->Init();
        if (m_door != nullptr) {
            ASSERT_TRUE(m_door->OpenOncePending())
                << "the connect through the held door never stayed pending; standard error: "
                << standardError.Take();
        }
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"))
            << "the object never connected; standard error: " << standardError.Take();
        if (road.kind == TRADE) {
            ASSERT_NO_FATAL_FAILURE(Trade(api));
        } else {
            ASSERT_NO_FATAL_FAILURE(ReceiveMarketData(api));
        }
        // The threads the object started (and the test's servers): each one signalled.
        for (const auto& thread : ProcessThreads()) {
            if (threadsBefore.count(thread.first) == 0) {
                libraryThreads.insert(thread);
            }
        }
        EXPECT_FALSE(libraryThreads.empty()) << "no thread of the object was listed";
        // A thread started just now is reached by the storm's next round; one that has
        // ended since the list is left out.
        std::string missed;
        EXPECT_TRUE(
            WaitFor("the storm to reach every thread listed",
                    [&] {
                        missed.clear();
                        for (const auto& thread : libraryThreads) {
                            if (!storm.Reached(static_cast<pid_t>(std::stoi(thread.first))) &&
                                access(("/proc/self/task/" + thread.first).c_str(), F_OK) == 0) {
                                missed += " " + thread.first + " (" + thread.second + ")";
                            }
                        }
                        return missed.empty();
                    }))
            << "the storm never reached the threads" << missed;
        release.ReleaseNow();
        storm.Stop();
        EXPECT_GT(storm.Sent(), 0) << "the storm sent no signal";
        errors = standardError.Take();
        RecordProperty("signals_sent", std::to_string(storm.Sent()));
        RecordProperty("threads_reached", std::to_string(storm.ThreadsReached()));
    }
    m_nameServerDone = true;
    EXPECT_EQ(1, m_spi.Count("OnFrontConnected")) << "one connection, never made again";
    EXPECT_EQ((std::vector<std::string>{}), m_spi.Texts("OnFrontDisconnected"))
        << "no disconnection while the object ran";
    EXPECT_EQ((std::vector<std::string>{}), m_spi.Texts("OnRspError")) << "no error answer";
    EXPECT_EQ(1, Front().ConnectionCount()) << "the front saw one connection";
    if (m_door != nullptr) {
        EXPECT_EQ(1, m_door->Relayed()) << "one connection came through the held door";
    }
    if (m_nameServer != nullptr) {
        EXPECT_EQ(1, m_nameServer->GetAccepted()) << "the name server saw one connection";
    }
    EXPECT_EQ("", errors) << "nothing written on standard error (a failed wait's line)";
}

INSTANTIATE_TEST_SUITE_P(Roads, SignalStorm, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<TRoad>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
