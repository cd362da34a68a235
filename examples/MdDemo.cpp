// A small market-data application written against the installed public header only:
// connects to a front, logs in, subscribes one instrument, waits for its subscription
// answer and two depth records (the full record, then the record completed from an
// incremental update), unsubscribes, logs out. Every callback it receives is printed as
// one line. The login is made from OnFrontConnected and the subscriptions are made again
// after every later login: neither survives a reconnection.
//
// Usage: md_demo --front ADDRESS --broker ID --user ID --password-file FILE
//                --instrument ID [--flow-prefix PREFIX]
// (--help says the same). The password is read from a file so that it never shows in the
// process list, and it is never printed.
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
#include <set>
#include <string>
#include <vector>

#include "FlowDirectory.h"
#include "VemraFtdcMdApi.h"

namespace {

// The settings of one run, all from the command line.
struct TSettings
{
    std::string front;
    std::string flowPrefix;
    std::string broker;
    std::string user;
    std::string password;
    std::string instrument;
};

const char kUsage[] =
    "usage: md_demo --front ADDRESS --broker ID --user ID --password-file FILE\n"
    "               --instrument ID [--flow-prefix PREFIX]\n"
    "Connects to the front, logs in, subscribes the instrument's depth market data, prints\n"
    "two depth records, unsubscribes and logs out.\n"
    "  --front ADDRESS       e.g. tcp://127.0.0.1:41205, tcp6://::1:41205,\n"
    "                        socks5://front:41205/user:password@proxy:1080\n"
    "  --password-file FILE  the password is the first line of FILE\n"
    "  --flow-prefix PREFIX  put in front of the counter file names (a directory needs its\n"
    "                        trailing slash); default: the working directory\n";

// Reads --name value pairs into settings; false (with a message) when one is unknown,
// lacks its value or is missing. --help prints the usage and exits.
bool ReadSettings(int argc, char** argv, TSettings* settings)
{
    std::string passwordFile;
    std::map<std::string, std::string*> options = {
        {"--front", &settings->front},      {"--flow-prefix", &settings->flowPrefix},
        {"--broker", &settings->broker},    {"--user", &settings->user},
        {"--password-file", &passwordFile}, {"--instrument", &settings->instrument}};
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        if (name == "--help") {
            std::printf("%s", kUsage);
            std::exit(0);
        }
        auto option = options.find(name);
        if (option == options.end() || i + 1 >= argc) {
            std::fprintf(stderr, "md_demo: %s %s\n%s", name.c_str(),
                         option == options.end() ? "is not an option" : "needs a value", kUsage);
            return false;
        }
        *option->second = argv[++i];
    }
    for (const auto& option : options) {
        if (option.second->empty() && option.first != "--flow-prefix") {
            std::fprintf(stderr, "md_demo: %s is missing\n%s", option.first.c_str(), kUsage);
            return false;
        }
    }
    std::ifstream file(passwordFile);
    if (!file) {
        std::fprintf(stderr, "md_demo: cannot read the password file %s: %s\n",
                     passwordFile.c_str(), std::strerror(errno));
        return false;
    }
    if (!std::getline(file, settings->password) || settings->password.empty()) {
        std::fprintf(stderr, "md_demo: no password in %s\n", passwordFile.c_str());
        return false;
    }
    return true;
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

// Callbacks arrive on the library's own thread (market data from a UDP or multicast feed on
// the receiver's thread); the main thread waits for the steps below.
class CDemoSpi : public CVemraFtdcMdSpi
{
public:
    enum Step
    {
        LoggedIn,
        Subscribed,
        FullDepth,
        IncrementalDepth,
        Unsubscribed,
        LoggedOut,
        Count
    };

    explicit CDemoSpi(const TSettings& settings) : m_settings(settings) {}

    void SetApi(CVemraFtdcMdApi* api) { m_api = api; }
    int NextRequestId() { return ++m_requestId; }

    // The instruments the application wants, subscribed now and again after every later
    // login; Unsubscribe forgets them.
    int Subscribe(const std::string& instrument)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_wanted.insert(instrument);
        }
        return Send(&CVemraFtdcMdApi::SubscribeMarketData, {instrument});
    }
    int Unsubscribe(const std::string& instrument)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_wanted.erase(instrument);
        }
        return Send(&CVemraFtdcMdApi::UnSubscribeMarketData, {instrument});
    }

    // Every connection, the first and each one after a reconnection, starts here: the
    // library accepts requests from this call on.
    void OnFrontConnected() override
    {
        std::printf("OnFrontConnected\n");
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, m_settings.broker);
        SetText(login.UserID, m_settings.user);
        SetText(login.Password, m_settings.password);
        int result = m_api->ReqUserLogin(&login, NextRequestId());
        std::memset(login.Password, 0, sizeof(login.Password));
        if (result != 0) {
            std::printf("demo: login not accepted\n");
        }
    }
    // The subscriptions end with the connection; OnRspUserLogin makes them again.
    void OnFrontDisconnected(int nReason) override
    {
        std::printf("OnFrontDisconnected reason=0x%x\n", nReason);
        Reset(LoggedIn);
    }
    void OnHeartBeatWarning(int nTimeLapse) override
    {
        std::printf("OnHeartBeatWarning %d s\n", nTimeLapse);
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField* p, CVemraFtdcRspInfoField* info, int id,
                        bool last) override
    {
        std::printf("OnRspUserLogin request=%d last=%d %s TradingDay=%s SessionID=%d\n", id, last,
                    Error(info).c_str(), p ? p->TradingDay : "-", p ? p->SessionID : 0);
        if (!Failed(info)) {
            std::vector<std::string> wanted;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                wanted.assign(m_wanted.begin(), m_wanted.end());
            }
            if (!wanted.empty() && Send(&CVemraFtdcMdApi::SubscribeMarketData, wanted) != 0) {
                std::printf("demo: subscription not accepted\n");
            }
        }
        Reach(LoggedIn, Failed(info));
    }
    void OnRspSubMarketData(CVemraFtdcSpecificInstrumentField* p, CVemraFtdcRspInfoField* info,
                            int id, bool last) override
    {
        std::printf("OnRspSubMarketData request=%d last=%d %s InstrumentID=%s\n", id, last,
                    Error(info).c_str(), p ? p->InstrumentID : "-");
        if (last) {
            Reach(Subscribed, Failed(info));
        }
    }
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* p) override
    {
        std::printf(
            "OnRtnDepthMarketData InstrumentID=%s ExchangeID=%s UpdateTime=%s.%03d LastPrice=%.2f "
            "Volume=%d "
            "OpenPrice=%.2f HighestPrice=%.2f LowestPrice=%.2f Bid1=%.2f x %d Ask1=%.2f x %d\n",
            p->InstrumentID, p->ExchangeID, p->UpdateTime, p->UpdateMillisec, p->LastPrice,
            p->Volume, p->OpenPrice, p->HighestPrice, p->LowestPrice, p->BidPrice1, p->BidVolume1,
            p->AskPrice1, p->AskVolume1);
        Step step;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            step = ++m_depthCount == 1 ? FullDepth : IncrementalDepth;
        }
        Reach(step);
    }
    void OnRspUnSubMarketData(CVemraFtdcSpecificInstrumentField* p, CVemraFtdcRspInfoField* info,
                              int id, bool last) override
    {
        std::printf("OnRspUnSubMarketData request=%d last=%d %s InstrumentID=%s\n", id, last,
                    Error(info).c_str(), p ? p->InstrumentID : "-");
        if (last) {
            Reach(Unsubscribed, Failed(info));
        }
    }
    void OnRspUserLogout(CVemraFtdcUserLogoutField* p, CVemraFtdcRspInfoField* info, int id,
                         bool last) override
    {
        std::printf("OnRspUserLogout request=%d last=%d %s UserID=%s\n", id, last,
                    Error(info).c_str(), p ? p->UserID : "-");
        Reach(LoggedOut, Failed(info));
    }
    void OnRspError(CVemraFtdcRspInfoField* info, int id, bool last) override
    {
        std::printf("OnRspError request=%d last=%d %s\n", id, last, Error(info).c_str());
    }

    // Waits up to ten seconds for a step; false when it did not come or came with an error.
    bool Wait(Step step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_reached[step]; });
        if (!m_reached[step]) {
            std::printf("demo: gave up waiting for %s\n", kStepNames[step]);
        }
        return m_reached[step] && !m_failed[step];
    }

private:
    static constexpr const char* kStepNames[Count] = {
        "the login",       "the subscription answer",   "the full depth record",
        "the next record", "the unsubscription answer", "the logout"};

    // One (un)subscription request for the instruments.
    int Send(int (CVemraFtdcMdApi::*request)(char*[], int), std::vector<std::string> instruments)
    {
        std::vector<char*> ids;
        for (std::string& instrument : instruments) {
            ids.push_back(&instrument[0]);
        }
        return (m_api->*request)(ids.data(), static_cast<int>(ids.size()));
    }
    void Reach(Step step, bool failed = false)
    {
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reached[step] = true;
        m_failed[step] = failed;
        m_cond.notify_all();
    }
    void Reset(Step step)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reached[step] = false;
    }

    const TSettings& m_settings;
    CVemraFtdcMdApi* m_api = nullptr;
    std::atomic<int> m_requestId{0};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_reached[Count] = {};
    bool m_failed[Count] = {};
    int m_depthCount = 0;
    std::set<std::string> m_wanted;
};

}  // namespace

int main(int argc, char** argv)
{
    TSettings settings;
    if (!ReadSettings(argc, argv, &settings)) {
        return 2;
    }
    if (!CheckFlowDirectory("md_demo", settings.flowPrefix)) {
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("market-data library %s\n", CVemraFtdcMdApi::GetApiVersion());

    CDemoSpi spi(settings);
    // Market data over the front connection only (neither UDP nor multicast).
    CVemraFtdcMdApi* api =
        CVemraFtdcMdApi::CreateFtdcMdApi(settings.flowPrefix.c_str(), false, false);
    spi.SetApi(api);
    api->RegisterSpi(&spi);
    api->RegisterFront(&settings.front[0]);
    api->Init();

    // OnFrontConnected logs in (again after every reconnection); the subscription waits for
    // the login.
    bool ok = spi.Wait(CDemoSpi::LoggedIn);
    if (ok) {
        std::printf("trading day %s\n", api->GetTradingDay());
        ok = spi.Subscribe(settings.instrument) == 0 && spi.Wait(CDemoSpi::Subscribed) &&
             spi.Wait(CDemoSpi::FullDepth) && spi.Wait(CDemoSpi::IncrementalDepth);
    }
    if (ok) {
        ok = spi.Unsubscribe(settings.instrument) == 0 && spi.Wait(CDemoSpi::Unsubscribed);
    }
    if (ok) {
        CVemraFtdcUserLogoutField logout = {};
        SetText(logout.BrokerID, settings.broker);
        SetText(logout.UserID, settings.user);
        ok = api->ReqUserLogout(&logout, spi.NextRequestId()) == 0 && spi.Wait(CDemoSpi::LoggedOut);
    }
    api->Release();
    std::printf(ok ? "demo: done\n" : "demo: failed\n");
    return ok ? 0 : 1;
}
