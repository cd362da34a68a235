// Callback delay during the longest call: a front package's callback, the package sent 2 ms
// into a SubscribeMarketData of the longest list a call takes (141,882 instruments, 4,173
// packages), timed from the front's send to the callback on the API thread, beside the
// call's own duration and, as the same run's baseline, the same delay with no call
// running. The front is a loopback socket that the benchmark reads itself (a thread drains
// it); the package is an error answer (OnRspError), whose callback takes no lock a request
// call holds. Each round is one call; the counters are the median, least and greatest of
// the rounds: call_ms, delay_ms (during the call), idle_delay_ms, and delay_share (median
// delay over median call duration; the goal is at most 0.1) and during_call (rounds whose
// callback came before the call returned).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchBrief.h"
#include "support/FrontCodec.h"
#include "support/TempDir.h"
#include "support/UserApiFront.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

namespace {

typedef std::chrono::steady_clock Clock;

const int kInstruments = 141882;
const int kRounds = BenchCount(15, 2);
const int kWaitMs = 5000;
const uint32_t kRspError = 0x0001;

class CCallbackSpi : public CVemraFtdcUserSpi
{
public:
    void OnFrontConnected() override { connected = true; }
    void OnRspError(CVemraFtdcRspInfoField*, int, bool) override
    {
        at.store(Clock::now().time_since_epoch().count());
        ++calls;
    }
    std::atomic<bool> connected{false};
    std::atomic<int> calls{0};
    std::atomic<Clock::rep> at{0};
};

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The front's side: a listening loopback socket, the accepted connection (handshake
// answered) and a thread that reads and drops everything the client sends.
class CDrainedFront
{
public:
    ~CDrainedFront()
    {
        m_stop = true;
        if (m_drain.joinable()) {
            m_drain.join();
        }
        for (int fd : {m_fd, m_listenFd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // "tcp://127.0.0.1:<port>", or empty.
    std::string Listen()
    {
        m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (m_listenFd < 0 ||
            bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_listenFd, 4) != 0 ||
            getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            return "";
        }
        return "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    bool Accept()
    {
        pollfd p = {m_listenFd, POLLIN, 0};
        m_fd = poll(&p, 1, kWaitMs) == 1 ? accept(m_listenFd, nullptr, nullptr) : -1;
        CFrontDecoder decoder;
        if (m_fd < 0 || !AnswerHandshakeOn(m_fd, decoder)) {
            return false;
        }
        m_drain = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            while (!m_stop) {
                pollfd p = {m_fd, POLLIN, 0};
                if (poll(&p, 1, 50) == 1 && recv(m_fd, buffer.data(), buffer.size(), 0) <= 0) {
                    return;
                }
            }
        });
        return true;
    }
    bool Send(const TFrontBytes& bytes)
    {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    int m_listenFd = -1;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_drain;
};

// Sends the error answer and waits for its callback; the milliseconds from the send, or -1.
double CallbackDelayMs(CDrainedFront& front, CCallbackSpi& spi, const TFrontBytes& frame)
{
    const int before = spi.calls.load();
    const Clock::time_point sent = Clock::now();
    if (!front.Send(frame)) {
        return -1;
    }
    while (spi.calls.load() == before) {
        if (Clock::now() - sent > std::chrono::milliseconds(kWaitMs)) {
            return -1;
        }
        std::this_thread::yield();
    }
    return Ms(Clock::time_point(Clock::duration(spi.at.load())) - sent);
}

void Report(benchmark::State& state, const char* name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    state.counters[std::string(name)] = values[values.size() / 2];
    state.counters[std::string(name) + "_min"] = values.front();
    state.counters[std::string(name) + "_max"] = values.back();
}

void BM_CallbackDelayDuringTheLongestCall(benchmark::State& state)
{
    std::vector<std::string> names(kInstruments);
    std::vector<char*> ids;
    for (int i = 0; i < kInstruments; i++) {
        names[static_cast<size_t>(i)] = "i" + std::to_string(i);
        ids.push_back(&names[static_cast<size_t>(i)][0]);
    }
    CUserApiFront frames;  // only makes the frame's bytes
    const TFrontBytes frame =
        frames.PackageFrame(kRspError, 0, 0, 77, CUserApiFront::RspInfo(5, "x"));
    for (auto _ : state) {
        const std::string prefix = MakeTempDir("vemra_bench_longcall_");
        if (prefix.empty()) {
            state.SkipWithError("no temporary directory");
            return;
        }
        CDrainedFront front;
        CCallbackSpi spi;
        std::string address = front.Listen();
        CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
        api->RegisterSpi(&spi);
        api->RegisterFront(&address[0]);
        api->Init();
        bool ready = !address.empty() && front.Accept();
        for (int waited = 0; ready && !spi.connected && waited < kWaitMs; waited++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::vector<double> callMs, delayMs, idleMs;
        int duringCall = 0;
        for (int round = 0; ready && spi.connected && round < kRounds; round++) {
            idleMs.push_back(CallbackDelayMs(front, spi, frame));
            std::atomic<bool> started{false};
            Clock::time_point begin, end;
            int result = -1;
            std::thread call([&] {
                begin = Clock::now();
                started = true;
                result = api->SubscribeMarketData(ids.data(), kInstruments);
                end = Clock::now();
            });
            while (!started) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const double delay = CallbackDelayMs(front, spi, frame);
            const Clock::time_point calledBack(Clock::duration(spi.at.load()));
            call.join();
            if (result != 0 || delay < 0 || idleMs.back() < 0) {
                ready = false;
                break;
            }
            callMs.push_back(Ms(end - begin));
            delayMs.push_back(delay);
            duringCall += calledBack < end ? 1 : 0;
            // The next round's call starts on an idle connection.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        api->Release();
        std::filesystem::remove_all(prefix);
        if (!ready || callMs.empty()) {
            state.SkipWithError("a round failed (no session, a refused call or no callback)");
            return;
        }
        Report(state, "call_ms", callMs);
        Report(state, "delay_ms", delayMs);
        Report(state, "idle_delay_ms", idleMs);
        std::sort(callMs.begin(), callMs.end());
        std::sort(delayMs.begin(), delayMs.end());
        state.counters["delay_share"] = delayMs[delayMs.size() / 2] / callMs[callMs.size() / 2];
        state.counters["during_call"] = duringCall;
        state.counters["rounds"] = static_cast<double>(callMs.size());
    }
}
BENCHMARK(BM_CallbackDelayDuringTheLongestCall)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
