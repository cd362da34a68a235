// A small trading application written against the installed public header only: connects
// to a front, authenticates, logs in, inserts one order, waits for its order and trade
// returns, queries its orders, logs out. Every callback it receives is printed as one line.
//
// Usage: trader_demo <front address, e.g. tcp://127.0.0.1:41205> [counter file prefix]
// The account below is the demonstration front's; the password is never printed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "VemraFtdcTraderApi.h"

namespace {

const char kBrokerID[] = "9999";
const char kUserID[] = "demo01";
const char kPassword[] = "demo-password";
const char kAppID[] = "vemra_demo_1.0";
const char kAuthCode[] = "DEMOAUTHCODE0001";
const char kInstrumentID[] = "ag2412";
const char kExchangeID[] = "SHFE";

template <size_t N>
void SetText(char (&member)[N], const char* text)
{
    std::snprintf(member, N, "%s", text);
}

std::string Error(const CVemraFtdcRspInfoField* info)
{
    if (info == nullptr) {
        return "no error record";
    }
    return "ErrorID=" + std::to_string(info->ErrorID) + " ErrorMsg=\"" + info->ErrorMsg + "\"";
}

class CDemoSpi : public CVemraFtdcTraderSpi
{
public:
    // The steps the main thread waits for.
    enum Step
    {
        Connected,
        Authenticated,
        LoggedIn,
        OrderAnswered,
        Traded,
        Queried,
        LoggedOut,
        Count
    };

    void OnFrontConnected() override
    {
        std::printf("OnFrontConnected\n");
        Reach(Connected);
    }
    void OnFrontDisconnected(int nReason) override
    {
        std::printf("OnFrontDisconnected reason=0x%x\n", nReason);
    }
    void OnHeartBeatWarning(int nTimeLapse) override
    {
        std::printf("OnHeartBeatWarning %d s\n", nTimeLapse);
    }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField* p, CVemraFtdcRspInfoField* info, int id,
                           bool last) override
    {
        std::printf("OnRspAuthenticate request=%d last=%d %s AppID=%s AppType=%c\n", id, last,
                    Error(info).c_str(), p ? p->AppID : "-", p ? p->AppType : '-');
        Reach(Authenticated, info);
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField* p, CVemraFtdcRspInfoField* info, int id,
                        bool last) override
    {
        std::printf(
            "OnRspUserLogin request=%d last=%d %s TradingDay=%s FrontID=%d SessionID=%d "
            "MaxOrderRef=%s\n",
            id, last, Error(info).c_str(), p ? p->TradingDay : "-", p ? p->FrontID : 0,
            p ? p->SessionID : 0, p ? p->MaxOrderRef : "-");
        Reach(LoggedIn, info);
    }
    void OnRspOrderInsert(CVemraFtdcInputOrderField* p, CVemraFtdcRspInfoField* info, int id,
                          bool last) override
    {
        std::printf("OnRspOrderInsert request=%d last=%d %s OrderRef=%s InstrumentID=%s\n", id,
                    last, Error(info).c_str(), p ? p->OrderRef : "-", p ? p->InstrumentID : "-");
        Reach(OrderAnswered);
    }
    void OnRtnOrder(CVemraFtdcOrderField* p) override
    {
        std::printf(
            "OnRtnOrder OrderRef=%s OrderSysID=%s InstrumentID=%s Direction=%c Price=%.2f "
            "Volume=%d "
            "Traded=%d OrderStatus=%c\n",
            p->OrderRef, p->OrderSysID, p->InstrumentID, p->Direction, p->LimitPrice,
            p->VolumeTotalOriginal, p->VolumeTraded, p->OrderStatus);
    }
    void OnRtnTrade(CVemraFtdcTradeField* p) override
    {
        std::printf(
            "OnRtnTrade TradeID=%s OrderRef=%s InstrumentID=%s Direction=%c Price=%.2f Volume=%d "
            "Time=%s\n",
            p->TradeID, p->OrderRef, p->InstrumentID, p->Direction, p->Price, p->Volume,
            p->TradeTime);
        Reach(Traded);
    }
    void OnRspQryOrder(CVemraFtdcOrderField* p, CVemraFtdcRspInfoField* info, int id,
                       bool last) override
    {
        if (p == nullptr) {
            std::printf("OnRspQryOrder request=%d last=%d %s no order\n", id, last,
                        Error(info).c_str());
        } else {
            std::printf(
                "OnRspQryOrder request=%d last=%d OrderRef=%s OrderSysID=%s InstrumentID=%s "
                "Traded=%d "
                "OrderStatus=%c\n",
                id, last, p->OrderRef, p->OrderSysID, p->InstrumentID, p->VolumeTraded,
                p->OrderStatus);
        }
        if (last) {
            Reach(Queried);
        }
    }
    void OnRspUserLogout(CVemraFtdcUserLogoutField* p, CVemraFtdcRspInfoField* info, int id,
                         bool last) override
    {
        std::printf("OnRspUserLogout request=%d last=%d %s UserID=%s\n", id, last,
                    Error(info).c_str(), p ? p->UserID : "-");
        Reach(LoggedOut);
    }
    void OnRspError(CVemraFtdcRspInfoField* info, int id, bool last) override
    {
        std::printf("OnRspError request=%d last=%d %s\n", id, last, Error(info).c_str());
    }
    void OnErrRtnOrderInsert(CVemraFtdcInputOrderField* p, CVemraFtdcRspInfoField* info) override
    {
        std::printf("OnErrRtnOrderInsert OrderRef=%s %s\n", p ? p->OrderRef : "-",
                    Error(info).c_str());
    }

    // Waits up to ten seconds for a step; false when it did not come or came with an error.
    bool Wait(Step step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_reached[step]; });
        if (!m_reached[step]) {
            std::printf("demo: gave up waiting for step %d\n", static_cast<int>(step));
        }
        return m_reached[step] && !m_failed[step];
    }

private:
    void Reach(Step step, const CVemraFtdcRspInfoField* info = nullptr)
    {
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reached[step] = true;
        m_failed[step] = info != nullptr && info->ErrorID != 0;
        m_cond.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_reached[Count] = {};
    bool m_failed[Count] = {};
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <front address> [counter file prefix]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("trading library %s\n", CVemraFtdcTraderApi::GetApiVersion());

    CDemoSpi spi;
    CVemraFtdcTraderApi* api = CVemraFtdcTraderApi::CreateFtdcTraderApi(argc > 2 ? argv[2] : "");
    api->RegisterSpi(&spi);
    std::string front = argv[1];
    api->RegisterFront(&front[0]);
    api->SubscribePrivateTopic(VEMRA_TERT_RESTART);
    api->SubscribePublicTopic(VEMRA_TERT_QUICK);
    api->Init();

    bool ok = spi.Wait(CDemoSpi::Connected);
    if (ok) {
        CVemraFtdcReqAuthenticateField auth = {};
        SetText(auth.BrokerID, kBrokerID);
        SetText(auth.UserID, kUserID);
        SetText(auth.AppID, kAppID);
        SetText(auth.AuthCode, kAuthCode);
        ok = api->ReqAuthenticate(&auth, 1) == 0 && spi.Wait(CDemoSpi::Authenticated);
    }
    if (ok) {
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, kBrokerID);
        SetText(login.UserID, kUserID);
        SetText(login.Password, kPassword);
        ok = api->ReqUserLogin(&login, 2, 0, nullptr) == 0 && spi.Wait(CDemoSpi::LoggedIn);
    }
    if (ok) {
        std::printf("trading day %s\n", api->GetTradingDay());
        CVemraFtdcInputOrderField order = {};
        SetText(order.BrokerID, kBrokerID);
        SetText(order.InvestorID, kUserID);
        SetText(order.UserID, kUserID);
        SetText(order.OrderRef, "1");
        SetText(order.InstrumentID, kInstrumentID);
        SetText(order.ExchangeID, kExchangeID);
        order.OrderPriceType = '2';  // limit price
        order.Direction = '0';       // buy
        SetText(order.CombOffsetFlag, "0");
        SetText(order.CombHedgeFlag, "1");
        order.LimitPrice = 5321.0;
        order.VolumeTotalOriginal = 2;
        order.TimeCondition = '3';
        order.VolumeCondition = '1';
        order.MinVolume = 1;
        order.ContingentCondition = '1';
        order.ForceCloseReason = '0';
        ok = api->ReqOrderInsert(&order, 3) == 0 && spi.Wait(CDemoSpi::Traded);
    }
    if (ok) {
        CVemraFtdcQryOrderField query = {};
        SetText(query.BrokerID, kBrokerID);
        SetText(query.InvestorID, kUserID);
        ok = api->ReqQryOrder(&query, 4) == 0 && spi.Wait(CDemoSpi::Queried);
    }
    if (ok) {
        CVemraFtdcUserLogoutField logout = {};
        SetText(logout.BrokerID, kBrokerID);
        SetText(logout.UserID, kUserID);
        ok = api->ReqUserLogout(&logout, 5) == 0 && spi.Wait(CDemoSpi::LoggedOut);
    }
    api->Release();
    std::printf(ok ? "demo: done\n" : "demo: failed\n");
    return ok ? 0 : 1;
}
