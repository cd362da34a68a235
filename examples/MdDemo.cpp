// A small market-data application written against the installed public header only:
// connects to a front, logs in, subscribes one instrument, waits for its subscription
// answer and two depth records (the full record, then the record completed from an
// incremental update), unsubscribes, logs out. Every callback it receives is printed as
// one line.
//
// Usage: md_demo <front address, e.g. tcp://127.0.0.1:41205> [counter file prefix]
// The account below is the demonstration front's; the password is never printed.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "VemraFtdcMdApi.h"

namespace {

const char kBrokerID[] = "9999";
const char kUserID[] = "demo01";
const char kPassword[] = "demo-password";
const char kInstrumentID[] = "ag2412";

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

// Callbacks arrive on the library's own thread (market data from a UDP or multicast feed on
// the receiver's thread); the main thread waits for the steps below.
class CDemoSpi : public CVemraFtdcMdSpi
{
public:
    enum Step
    {
        Connected,
        LoggedIn,
        Subscribed,
        FullDepth,
        IncrementalDepth,
        Unsubscribed,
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
    void OnRspUserLogin(CVemraFtdcRspUserLoginField* p, CVemraFtdcRspInfoField* info, int id,
                        bool last) override
    {
        std::printf("OnRspUserLogin request=%d last=%d %s TradingDay=%s SessionID=%d\n", id, last,
                    Error(info).c_str(), p ? p->TradingDay : "-", p ? p->SessionID : 0);
        Reach(LoggedIn, info);
    }
    void OnRspSubMarketData(CVemraFtdcSpecificInstrumentField* p, CVemraFtdcRspInfoField* info,
                            int id, bool last) override
    {
        std::printf("OnRspSubMarketData request=%d last=%d %s InstrumentID=%s\n", id, last,
                    Error(info).c_str(), p ? p->InstrumentID : "-");
        if (last) {
            Reach(Subscribed, info);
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
            Reach(Unsubscribed, info);
        }
    }
    void OnRspUserLogout(CVemraFtdcUserLogoutField* p, CVemraFtdcRspInfoField* info, int id,
                         bool last) override
    {
        std::printf("OnRspUserLogout request=%d last=%d %s UserID=%s\n", id, last,
                    Error(info).c_str(), p ? p->UserID : "-");
        Reach(LoggedOut, info);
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
    int m_depthCount = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <front address> [counter file prefix]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("market-data library %s\n", CVemraFtdcMdApi::GetApiVersion());

    CDemoSpi spi;
    // Market data over the front connection only (neither UDP nor multicast).
    CVemraFtdcMdApi* api = CVemraFtdcMdApi::CreateFtdcMdApi(argc > 2 ? argv[2] : "", false, false);
    api->RegisterSpi(&spi);
    std::string front = argv[1];
    api->RegisterFront(&front[0]);
    api->Init();

    std::string instrument = kInstrumentID;
    char* instruments[] = {&instrument[0]};
    bool ok = spi.Wait(CDemoSpi::Connected);
    if (ok) {
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, kBrokerID);
        SetText(login.UserID, kUserID);
        SetText(login.Password, kPassword);
        ok = api->ReqUserLogin(&login, 1) == 0 && spi.Wait(CDemoSpi::LoggedIn);
    }
    if (ok) {
        std::printf("trading day %s\n", api->GetTradingDay());
        ok = api->SubscribeMarketData(instruments, 1) == 0 && spi.Wait(CDemoSpi::Subscribed) &&
             spi.Wait(CDemoSpi::FullDepth) && spi.Wait(CDemoSpi::IncrementalDepth);
    }
    if (ok) {
        ok = api->UnSubscribeMarketData(instruments, 1) == 0 && spi.Wait(CDemoSpi::Unsubscribed);
    }
    if (ok) {
        CVemraFtdcUserLogoutField logout = {};
        SetText(logout.BrokerID, kBrokerID);
        SetText(logout.UserID, kUserID);
        ok = api->ReqUserLogout(&logout, 2) == 0 && spi.Wait(CDemoSpi::LoggedOut);
    }
    api->Release();
    std::printf(ok ? "demo: done\n" : "demo: failed\n");
    return ok ? 0 : 1;
}
