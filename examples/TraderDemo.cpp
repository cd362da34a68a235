// A small trading application written against the installed public header only: connects
// to a front, authenticates, logs in, inserts one order, waits for its order and trade
// returns, queries its orders, logs out. Every callback it receives is printed as one line.
// Authentication and login are made from the callbacks, so they are made again after every
// reconnection, as the library requires.
//
// Usage: trader_demo --front ADDRESS --broker ID --user ID --password-file FILE
//                    --app-id ID --auth-code-file FILE --instrument ID --exchange ID
//                    [--flow-prefix PREFIX]
// (--help says the same). The password and the authentication code are read from files so
// that they never show in the process list, and they are never printed. When a step fails,
// the last line names it and its result.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "FlowDirectory.h"
#include "VemraFtdcTraderApi.h"

namespace {

// The settings of one run, all from the command line.
struct TSettings
{
    std::string front;
    std::string flowPrefix;
    std::string broker;
    std::string user;
    std::string password;
    std::string appId;
    std::string authCode;
    std::string instrument;
    std::string exchange;
};

const char kUsage[] =
    "usage: trader_demo --front ADDRESS --broker ID --user ID --password-file FILE\n"
    "                   --app-id ID --auth-code-file FILE --instrument ID --exchange ID\n"
    "                   [--flow-prefix PREFIX]\n"
    "Connects to the front, authenticates, logs in, inserts one buy order of 2 lots at 5321\n"
    "for the instrument, waits for its trade, queries the orders and logs out.\n"
    "  --front ADDRESS       e.g. tcp://127.0.0.1:41205, tcp6://::1:41205,\n"
    "                        socks5://front:41205/user:password@proxy:1080\n"
    "  --password-file FILE  the password is the first line of FILE\n"
    "  --auth-code-file FILE the authentication code is the first line of FILE\n"
    "  --flow-prefix PREFIX  put in front of the counter file names (a directory needs its\n"
    "                        trailing slash); default: the working directory\n";

// The first line of a file holding a secret; false (with a message naming the file and
// what is wrong) when the file cannot be read or the line is empty.
bool ReadSecret(const std::string& path, const char* what, std::string* secret)
{
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "trader_demo: cannot read the %s file %s: %s\n", what, path.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (!std::getline(file, *secret) || secret->empty()) {
        std::fprintf(stderr, "trader_demo: no %s in %s\n", what, path.c_str());
        return false;
    }
    return true;
}

// Reads --name value pairs into settings; false (with a message) when one is unknown,
// lacks its value or is missing. --help prints the usage and exits.
bool ReadSettings(int argc, char** argv, TSettings* settings)
{
    std::string passwordFile;
    std::string authCodeFile;
    std::map<std::string, std::string*> options = {
        {"--front", &settings->front},       {"--flow-prefix", &settings->flowPrefix},
        {"--broker", &settings->broker},     {"--user", &settings->user},
        {"--password-file", &passwordFile},  {"--app-id", &settings->appId},
        {"--auth-code-file", &authCodeFile}, {"--instrument", &settings->instrument},
        {"--exchange", &settings->exchange}};
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        if (name == "--help") {
            std::printf("%s", kUsage);
            std::exit(0);
        }
        auto option = options.find(name);
        if (option == options.end() || i + 1 >= argc) {
            std::fprintf(stderr, "trader_demo: %s %s\n%s", name.c_str(),
                         option == options.end() ? "is not an option" : "needs a value", kUsage);
            return false;
        }
        *option->second = argv[++i];
    }
    for (const auto& option : options) {
        if (option.second->empty() && option.first != "--flow-prefix") {
            std::fprintf(stderr, "trader_demo: %s is missing\n%s", option.first.c_str(), kUsage);
            return false;
        }
    }
    return ReadSecret(passwordFile, "password", &settings->password) &&
           ReadSecret(authCodeFile, "authentication code", &settings->authCode);
}

template <size_t N>
void SetText(char (&member)[N], const std::string& text)
{
    std::snprintf(member, N, "%s", text.c_str());
}

std::string Error(const CVemraFtdcRspInfoField* info)
{
    if (info == nullptr) {
        return "no error record";
    }
    return "ErrorID=" + std::to_string(info->ErrorID) + " ErrorMsg=\"" + info->ErrorMsg + "\"";
}

bool Failed(const CVemraFtdcRspInfoField* info)
{
    return info != nullptr && info->ErrorID != 0;
}

class CDemoSpi : public CVemraFtdcTraderSpi
{
public:
    // The steps the main thread waits for.
    enum Step
    {
        LoggedIn,
        OrderAnswered,
        Traded,
        Queried,
        LoggedOut,
        Count
    };

    explicit CDemoSpi(const TSettings& settings) : m_settings(settings) {}

    void SetApi(CVemraFtdcTraderApi* api) { m_api = api; }
    int NextRequestId() { return ++m_requestId; }

    // Every connection, the first and each one after a reconnection, starts here: the
    // library accepts requests from this call on, and a new connection knows nothing of
    // the last one's authentication or login.
    void OnFrontConnected() override
    {
        std::printf("OnFrontConnected\n");
        CVemraFtdcReqAuthenticateField auth = {};
        SetText(auth.BrokerID, m_settings.broker);
        SetText(auth.UserID, m_settings.user);
        SetText(auth.AppID, m_settings.appId);
        SetText(auth.AuthCode, m_settings.authCode);
        int result = m_api->ReqAuthenticate(&auth, NextRequestId());
        std::memset(auth.AuthCode, 0, sizeof(auth.AuthCode));
        if (result != 0) {
            std::printf("demo: ReqAuthenticate returned %d\n", result);
        }
    }
    // What was accepted and not yet answered may be lost: the steps wait in vain, and the
    // next OnFrontConnected logs in again.
    void OnFrontDisconnected(int nReason) override
    {
        std::printf("OnFrontDisconnected reason=0x%x\n", nReason);
        Reset(LoggedIn);
    }
    void OnHeartBeatWarning(int nTimeLapse) override
    {
        std::printf("OnHeartBeatWarning %d s\n", nTimeLapse);
    }
    void OnRspError(CVemraFtdcRspInfoField* info, int id, bool last) override
    {
        std::printf("OnRspError request=%d last=%d %s\n", id, last, Error(info).c_str());
    }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField* p, CVemraFtdcRspInfoField* info, int id,
                           bool last) override
    {
        std::printf("OnRspAuthenticate request=%d last=%d %s AppID=%s AppType=%c\n", id, last,
                    Error(info).c_str(), p ? p->AppID : "-", p ? p->AppType : '-');
        if (Failed(info)) {
            Reach(LoggedIn, "the authentication answered " + Error(info));
            return;
        }
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, m_settings.broker);
        SetText(login.UserID, m_settings.user);
        SetText(login.Password, m_settings.password);
        // No terminal information of its own: nLength and pSystemInfo stay empty.
        int result = m_api->ReqUserLogin(&login, NextRequestId(), 0, nullptr);
        std::memset(login.Password, 0, sizeof(login.Password));
        if (result != 0) {
            std::printf("demo: ReqUserLogin returned %d\n", result);
        }
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField* p, CVemraFtdcRspInfoField* info, int id,
                        bool last) override
    {
        std::printf(
            "OnRspUserLogin request=%d last=%d %s TradingDay=%s FrontID=%d SessionID=%d "
            "MaxOrderRef=%s\n",
            id, last, Error(info).c_str(), p ? p->TradingDay : "-", p ? p->FrontID : 0,
            p ? p->SessionID : 0, p ? p->MaxOrderRef : "-");
        Reach(LoggedIn, Failed(info) ? "the login answered " + Error(info) : "");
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
    void OnErrRtnOrderInsert(CVemraFtdcInputOrderField* p, CVemraFtdcRspInfoField* info) override
    {
        std::printf("OnErrRtnOrderInsert OrderRef=%s %s\n", p ? p->OrderRef : "-",
                    Error(info).c_str());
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

    // Makes a step's request (its name and what the call returned) and waits up to ten
    // seconds for the step; false, with the step and its result in *failure, when the
    // request was refused, the step did not come or came with an error.
    bool Request(const char* name, int result, Step step, std::string* failure)
    {
        if (result != 0) {
            *failure = std::string(name) + " returned " + std::to_string(result);
            return false;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_reached[step]; });
        if (!m_reached[step]) {
            *failure = std::string("gave up waiting 10 s for ") + kStepNames[step];
            return false;
        }
        if (!m_failure[step].empty()) {
            *failure = m_failure[step];
            return false;
        }
        return true;
    }

private:
    static constexpr const char* kStepNames[Count] = {"the login", "the order's answer",
                                                      "the trade", "the order query", "the logout"};

    // failure: what went wrong, empty when the step succeeded.
    void Reach(Step step, const std::string& failure = "")
    {
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reached[step] = true;
        m_failure[step] = failure;
        m_cond.notify_all();
    }
    void Reset(Step step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reached[step] = false;
    }

    const TSettings& m_settings;
    CVemraFtdcTraderApi* m_api = nullptr;
    std::atomic<int> m_requestId{0};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_reached[Count] = {};
    std::string m_failure[Count];
};

}  // namespace

int main(int argc, char** argv)
{
    TSettings settings;
    if (!ReadSettings(argc, argv, &settings)) {
        return 2;
    }
    if (!CheckFlowDirectory("trader_demo", settings.flowPrefix)) {
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("trading library %s\n", CVemraFtdcTraderApi::GetApiVersion());

    CDemoSpi spi(settings);
    CVemraFtdcTraderApi* api =
        CVemraFtdcTraderApi::CreateFtdcTraderApi(settings.flowPrefix.c_str());
    spi.SetApi(api);
    api->RegisterSpi(&spi);
    api->RegisterFront(&settings.front[0]);
    // The private topic (this user's orders and trades) from the start of the trading day:
    // a restarted application sees again every return of the day, including those it missed
    // while it was down. The public topic only from the login on: this application keeps no
    // state of it that older records would complete.
    api->SubscribePrivateTopic(VEMRA_TERT_RESTART);
    api->SubscribePublicTopic(VEMRA_TERT_QUICK);
    api->Init();

    // OnFrontConnected authenticates and OnRspAuthenticate logs in (again after every
    // reconnection); the orders wait for the login.
    std::string failure;
    bool ok = spi.Request("Init", 0, CDemoSpi::LoggedIn, &failure);
    if (ok) {
        std::printf("trading day %s\n", api->GetTradingDay());
        CVemraFtdcInputOrderField order = {};
        SetText(order.BrokerID, settings.broker);
        SetText(order.InvestorID, settings.user);
        SetText(order.UserID, settings.user);
        SetText(order.OrderRef, "1");
        SetText(order.InstrumentID, settings.instrument);
        SetText(order.ExchangeID, settings.exchange);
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
        ok = spi.Request("ReqOrderInsert", api->ReqOrderInsert(&order, spi.NextRequestId()),
                         CDemoSpi::Traded, &failure);
    }
    if (ok) {
        CVemraFtdcQryOrderField query = {};
        SetText(query.BrokerID, settings.broker);
        SetText(query.InvestorID, settings.user);
        ok = spi.Request("ReqQryOrder", api->ReqQryOrder(&query, spi.NextRequestId()),
                         CDemoSpi::Queried, &failure);
    }
    if (ok) {
        CVemraFtdcUserLogoutField logout = {};
        SetText(logout.BrokerID, settings.broker);
        SetText(logout.UserID, settings.user);
        ok = spi.Request("ReqUserLogout", api->ReqUserLogout(&logout, spi.NextRequestId()),
                         CDemoSpi::LoggedOut, &failure);
    }
    api->Release();
    if (ok) {
        std::printf("demo: done\n");
    } else {
        std::printf("demo: failed: %s\n", failure.c_str());
    }
    return ok ? 0 : 1;
}
