// The demonstration's front: the loopback user API front (handshake) with the scripted
// trading answers (authentication, login with the notice of where the private topic resumes
// and its resend, order insert with its returns, order query, logout) and the market-data answers of CMdDemoScript below (the login and logout answers
// are the trading script's). Test support, not part of any library. Writes its address
// ("tcp://127.0.0.1:<port>") as the first line of standard output, then serves one
// connection at a time until SIGTERM or SIGINT. Any account logs in; the authentication
// answers success only for the code "DEMOAUTHCODE0001". "--help" prints the usage instead.
#include <pthread.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ftdfield/FTDFields.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"

namespace {

// Market data of the demonstration, on series 0 (outside every subscribed topic):
//   0x4401 subscription: the answer 0x4402 with every instrument named and no error, then
//          for each instrument a full depth record (0xF101) and an incremental update
//          (0xF103: update time, last trade and best prices; the rest stays as stored);
//   0x4403 unsubscription: the answer 0x4404 with every instrument named.
// Threads: a thread of its own polls the front's packages between Start and Stop.
class CMdDemoScript
{
public:
    explicit CMdDemoScript(CUserApiFront& front) : m_front(front), m_stop(false) {}
    ~CMdDemoScript() { Stop(); }
    CMdDemoScript(const CMdDemoScript&) = delete;
    CMdDemoScript& operator=(const CMdDemoScript&) = delete;

    void Start()
    {
        m_thread = std::thread([this] { Run(); });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    static TFrontBytes Join(TFrontBytes a, const TFrontBytes& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    // Every instrument field of a request body, in order; the walk stops at a field whose
    // length runs past the body.
    static std::vector<CFTDSpecificInstrumentField> Instruments(const TFrontBytes& body)
    {
        std::vector<CFTDSpecificInstrumentField> instruments;
        const CFieldDescribe& describe = CFTDSpecificInstrumentField::m_Describe;
        for (size_t at = 0; at + 4 <= body.size();) {
            unsigned fid = (body[at] << 8) | body[at + 1];
            size_t length = (body[at + 2] << 8) | body[at + 3];
            if (at + 4 + length > body.size()) {
                break;
            }
            if (fid == describe.GetFieldID()) {
                CFTDSpecificInstrumentField field;
                std::memset(&field, 0, sizeof(field));
                describe.StreamToStruct(reinterpret_cast<char*>(&field),
                                        reinterpret_cast<const char*>(&body[at + 4]),
                                        static_cast<int>(length));
                instruments.push_back(field);
            }
            at += 4 + length;
        }
        return instruments;
    }

    void Run()
    {
        size_t handled = 0;
        while (!m_stop) {
            std::vector<TFrontPackage> packages = m_front.Packages();
            for (; handled < packages.size(); ++handled) {
                Handle(packages[handled].message);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void Handle(const TFrontMessage& message)
    {
        if (message.tid != 0x4401 && message.tid != 0x4403) {
            return;
        }
        std::vector<CFTDSpecificInstrumentField> instruments = Instruments(message.body);
        TFrontBytes answer;
        for (const CFTDSpecificInstrumentField& instrument : instruments) {
            answer = Join(answer, CTraderFrontScript::FieldBytes(
                                      CFTDSpecificInstrumentField::m_Describe, &instrument));
        }
        answer = Join(answer, CUserApiFront::RspInfo(0, ""));
        m_front.SendPackage(message.tid + 1, 0, 0, message.requestId, answer);
        if (message.tid == 0x4403) {
            return;
        }
        for (const CFTDSpecificInstrumentField& instrument : instruments) {
            SendDepth(instrument.InstrumentID);
        }
    }

    void SendDepth(const char* instrumentId)
    {
        CFTDDepthMarketDataField full;
        std::memset(&full, 0, sizeof(full));
        SetText(full.TradingDay, "20261214");
        SetText(full.ActionDay, "20261214");
        SetText(full.ExchangeID, "SHFE");
        SetText(full.InstrumentID, instrumentId);
        SetText(full.ExchangeInstID, instrumentId);
        full.PreSettlementPrice = 5300.0;
        full.PreClosePrice = 5302.0;
        full.OpenPrice = 5310.0;
        full.HighestPrice = 5330.0;
        full.LowestPrice = 5295.0;
        full.LastPrice = 5321.0;
        full.Volume = 1200;
        full.Turnover = 95778000.0;
        full.OpenInterest = 40210.0;
        full.UpperLimitPrice = 5830.0;
        full.LowerLimitPrice = 4770.0;
        SetText(full.UpdateTime, "09:00:05");
        full.UpdateMillisec = 0;
        full.BidPrice1 = 5320.0;
        full.BidVolume1 = 10;
        full.AskPrice1 = 5322.0;
        full.AskVolume1 = 8;
        full.AveragePrice = 79815.0;
        m_front.SendPackage(
            0xF101, 0, 0, 0,
            CTraderFrontScript::FieldBytes(CFTDDepthMarketDataField::m_Describe, &full));

        CFTDMarketDataUpdateTimeField time;
        std::memset(&time, 0, sizeof(time));
        SetText(time.InstrumentID, instrumentId);
        SetText(time.UpdateTime, "09:00:06");
        time.UpdateMillisec = 500;
        SetText(time.ActionDay, "20261214");
        CFTDMarketDataLastMatchField last;
        std::memset(&last, 0, sizeof(last));
        last.LastPrice = 5323.0;
        last.Volume = 1205;
        last.Turnover = 96044150.0;
        last.OpenInterest = 40213.0;
        CFTDMarketDataBestPriceField best;
        std::memset(&best, 0, sizeof(best));
        best.BidPrice1 = 5322.0;
        best.BidVolume1 = 4;
        best.AskPrice1 = 5324.0;
        best.AskVolume1 = 6;
        TFrontBytes update = Join(
            Join(CTraderFrontScript::FieldBytes(CFTDMarketDataLastMatchField::m_Describe, &last),
                 CTraderFrontScript::FieldBytes(CFTDMarketDataBestPriceField::m_Describe, &best)),
            CTraderFrontScript::FieldBytes(CFTDMarketDataUpdateTimeField::m_Describe, &time));
        m_front.SendPackage(0xF103, 0, 0, 0, update);
    }

    CUserApiFront& m_front;
    std::atomic<bool> m_stop;
    std::thread m_thread;
};

}  // namespace

const char USAGE[] =
    "usage: vemra_demo_front\n"
    "Serves the demonstration's front on a free loopback port, one connection at a time,\n"
    "until SIGTERM or SIGINT. The first line of standard output is its address\n"
    "(tcp://127.0.0.1:<port>). Any broker, user and password log in; the authentication\n"
    "succeeds only with the code DEMOAUTHCODE0001.\n";

int main(int argc, char** argv)
{
    if (argc > 1) {
        bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fputs(USAGE, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    // Blocked before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CUserApiFront front;
    CTraderFrontScript script(front);
    CMdDemoScript mdScript(front);
    script.Start();
    mdScript.Start();
    std::printf("%s\n", front.Address().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    mdScript.Stop();
    script.Stop();
    return 0;
}
