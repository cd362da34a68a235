// The user API's own costs: ReqOrderInsert on the caller's thread (record to package,
// appended to the dialog flow of a live session and written to a loopback sink on the
// caller's thread),
// and the inbound rate of order returns (0xF001) and incremental depth market data
// (0xF103) through HandleResponse on one thread; private-topic pushes (order returns on
// series 2) through the topic's subscriber: sequence check, callback and the count
// written to its counter file, beside the same returns through HandleResponse alone.
//
// Memory of one session: the process's resident set after 10,000 and after 1,000,000
// orders made back to back in one session against the sink front, and the minor page
// faults (getrusage) of 200,000 order calls in its steady state beside those of 200,000
// plain send() calls of an order package's wire size on a loopback connection.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchBrief.h"
#include "BenchOrder.h"
#include "ftdfield/FTDFields.h"
#include "support/FrontCodec.h"
#include "support/LoopbackTcp.h"
#include "support/TempDir.h"
#include "support/UserApiFront.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"

namespace {

class CCountingSpi : public CVemraFtdcUserSpi
{
public:
    long orders = 0;
    long depth = 0;
    double lastPrice = 0;
    void OnRtnOrder(CVemraFtdcOrderField*) override { orders++; }
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* p) override
    {
        depth++;
        lastPrice = p->LastPrice;
    }
};

// The one scratch directory of this program's counter files (a prefix ending in '/'), made
// at its first use and removed with its files when the program exits.
const std::string& TempPrefix()
{
    static const std::string prefix = [] {
        std::string made = MakeTempDir("vemra_bench_");
        if (made.empty()) {
            fprintf(stderr, "no temporary directory under %s: %s\n", TempBase().c_str(),
                    strerror(errno));
            std::exit(1);
        }
        return made;
    }();
    static const bool removedAtExit = std::atexit([] { RemoveTempDir(prefix); }) == 0;
    (void)removedAtExit;
    return prefix;
}

CVemraFtdcUserApiImpl* MakeApi(CVemraFtdcUserSpi* spi)
{
    const std::string& prefix = TempPrefix();
    CVemraFtdcUserApiImpl* api = static_cast<CVemraFtdcUserApiImpl*>(
        CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false));
    api->RegisterSpi(spi);
    return api;
}

// A loopback front that accepts one connection at a time, answers its handshake and
// discards whatever it reads after.
class CSinkFront
{
public:
    CSinkFront() : m_listenFd(socket(AF_INET, SOCK_STREAM, 0)), m_port(0), m_stop(false)
    {
        sockaddr_in addr;
        memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(m_listenFd, 4) == 0 &&
            getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            m_port = ntohs(addr.sin_port);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~CSinkFront()
    {
        m_stop = true;
        m_thread.join();
        close(m_listenFd);
    }
    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

private:
    void Run()
    {
        int conn = -1;
        char buffer[65536];
        while (!m_stop) {
            pollfd p = {conn >= 0 ? conn : m_listenFd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            if (conn < 0) {
                conn = accept(m_listenFd, nullptr, nullptr);
                CFrontDecoder decoder;
                if (conn >= 0 && !AnswerHandshakeOn(conn, decoder)) {
                    close(conn);
                    conn = -1;
                }
            } else if (read(conn, buffer, sizeof(buffer)) <= 0) {
                close(conn);
                conn = -1;
            }
        }
        if (conn >= 0) {
            close(conn);
        }
    }

    int m_listenFd;
    int m_port;
    std::atomic<bool> m_stop;
    std::thread m_thread;
};

// A user API with a session at front: waits (up to 5 s) until an order is accepted;
// until the session is up every request is refused.
CVemraFtdcUserApiImpl* MakeSessionApi(CSinkFront& front, CVemraFtdcUserSpi* spi,
                                      CVemraFtdcInputOrderField* order)
{
    CVemraFtdcUserApiImpl* api = MakeApi(spi);
    std::string address = front.Address();
    api->RegisterFront(&address[0]);
    api->Init();
    for (int i = 0; i < 5000 && api->ReqOrderInsert(order, 0) != 0; i++) {
        usleep(1000);
    }
    return api;
}

void BM_ReqOrderInsert(benchmark::State& state)
{
    CSinkFront front;
    CCountingSpi spi;
    CVemraFtdcInputOrderField order = BenchOrder();
    CVemraFtdcUserApiImpl* api = MakeSessionApi(front, &spi, &order);
    // A full request flow (10000 packages waiting for the reactor) refuses; the wait
    // until it takes the package again is not timed.
    long refused = 0;
    int requestId = 0;
    for (auto _ : state) {
        if (api->ReqOrderInsert(&order, ++requestId) != 0) {
            state.PauseTiming();
            refused++;
            while (api->ReqOrderInsert(&order, requestId) != 0) {
                usleep(100);
            }
            state.ResumeTiming();
        }
    }
    state.counters["flow_full"] = static_cast<double>(refused);
    state.SetItemsProcessed(state.iterations());
    fflush(stdout);
    api->Release();
}
BENCHMARK(BM_ReqOrderInsert)->UseRealTime();

// The process's resident set in KB (/proc/self/statm), 0 when it cannot be read.
double ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    double size = 0;
    double resident = 0;
    if (!(statm >> size >> resident)) {
        return 0;
    }
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

long MinorFaults()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Makes orders until count of them have been accepted; a refused one (a full request
// flow) is made again after a short pause. False when nothing is accepted for 5 s.
bool MakeOrders(CVemraFtdcUserApiImpl* api, CVemraFtdcInputOrderField* order, long count,
                int* requestId)
{
    for (long made = 0; made < count;) {
        int refusedInARow = 0;
        while (api->ReqOrderInsert(order, ++*requestId) != 0) {
            if (++refusedInARow > 50000) {
                return false;
            }
            usleep(100);
        }
        made++;
    }
    return true;
}

const long MEMORY_FEW_ORDERS = 10000;
const long MEMORY_MANY_ORDERS = BenchCount(1000000L, 20000L);

void BM_SessionResidentSet(benchmark::State& state)
{
    CSinkFront front;
    CCountingSpi spi;
    CVemraFtdcInputOrderField order = BenchOrder();
    CVemraFtdcUserApiImpl* api = MakeSessionApi(front, &spi, &order);
    int requestId = 0;
    double few = 0;
    double many = 0;
    for (auto _ : state) {
        if (!MakeOrders(api, &order, MEMORY_FEW_ORDERS, &requestId)) {
            state.SkipWithError("orders refused");
            break;
        }
        few = ResidentKb();
        if (!MakeOrders(api, &order, MEMORY_MANY_ORDERS - MEMORY_FEW_ORDERS, &requestId)) {
            state.SkipWithError("orders refused");
            break;
        }
        many = ResidentKb();
    }
    state.counters["rss_10k_kb"] = few;
    state.counters["rss_1m_kb"] = many;
    state.counters["growth_kb"] = many - few;
    api->Release();
}
BENCHMARK(BM_SessionResidentSet)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

const long FAULT_CALLS = BenchCount(200000L, 20000L);

// Minor page faults of the whole process (the reactor's too) over 200,000 order calls,
// after 50,000 that bring the session to its steady state.
void BM_OrderPageFaults(benchmark::State& state)
{
    CSinkFront front;
    CCountingSpi spi;
    CVemraFtdcInputOrderField order = BenchOrder();
    CVemraFtdcUserApiImpl* api = MakeSessionApi(front, &spi, &order);
    int requestId = 0;
    long faults = 0;
    for (auto _ : state) {
        if (!MakeOrders(api, &order, BenchCount(50000L, 5000L), &requestId)) {
            state.SkipWithError("orders refused");
            break;
        }
        long before = MinorFaults();
        if (!MakeOrders(api, &order, FAULT_CALLS, &requestId)) {
            state.SkipWithError("orders refused");
            break;
        }
        faults += MinorFaults() - before;
    }
    state.counters["faults_per_200k"] =
        static_cast<double>(faults) / static_cast<double>(state.iterations());
    api->Release();
}
BENCHMARK(BM_OrderPageFaults)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: 200,000 send() calls of 72 bytes, an order package's size on the wire,
// on a loopback TCP connection that a thread reads.
void BM_PlainSendPageFaults(benchmark::State& state)
{
    int fds[2] = {-1, -1};
    int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    if (listenFd < 0 || BindLoopbackTcp(listenFd, 1, &addr) == 0 ||
        (fds[0] = socket(AF_INET, SOCK_STREAM, 0)) < 0 ||
        connect(fds[0], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        (fds[1] = accept(listenFd, nullptr, nullptr)) < 0) {
        state.SkipWithError("no loopback connection");
    } else {
        std::thread reader([&] {
            char buffer[65536];
            while (read(fds[1], buffer, sizeof(buffer)) > 0) {
            }
        });
        std::vector<char> bytes(72, 'x');
        long faults = 0;
        for (auto _ : state) {
            long before = MinorFaults();
            for (long i = 0; i < FAULT_CALLS; i++) {
                if (send(fds[0], bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
                    state.SkipWithError("send failed");
                    break;
                }
            }
            faults += MinorFaults() - before;
        }
        state.counters["faults_per_200k"] =
            static_cast<double>(faults) / static_cast<double>(state.iterations());
        shutdown(fds[0], SHUT_WR);
        reader.join();
    }
    for (int fd : {fds[0], fds[1], listenFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}
BENCHMARK(BM_PlainSendPageFaults)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// One package of the given TID in the user API's own package class.
CFTDCPackage* NewPackage(unsigned int tid)
{
    CFTDCPackage* p = CFTDCPackage::CreatePackage(64);
    p->PreparePackage(tid, 'L', 0x34);
    return p;
}

// An order return (0xF001) with one order record.
CFTDCPackage* NewRtnOrderPackage()
{
    CFTDCPackage* package = NewPackage(0xF001);
    CFTDOrderField order;
    memset(&order, 0, sizeof(order));
    strcpy(order.InstrumentID, "cu2501");
    strcpy(order.OrderRef, "1");
    order.LimitPrice = 70000.0;
    package->AddField(&CFTDOrderField::m_Describe, &order);
    return package;
}

void BM_DispatchRtnOrder(benchmark::State& state)
{
    CCountingSpi spi;
    CVemraFtdcUserApiImpl* api = MakeApi(&spi);
    CFTDCPackage* package = NewRtnOrderPackage();
    for (auto _ : state) {
        api->HandleResponse(package, 2);
    }
    benchmark::DoNotOptimize(spi.orders);
    state.SetItemsProcessed(state.iterations());
    package->Release();
    api->Release();
}
BENCHMARK(BM_DispatchRtnOrder);

void BM_PrivateTopicPush(benchmark::State& state)
{
    CCountingSpi spi;
    CVemraFtdcUserApiImpl* api = MakeApi(&spi);
    api->SubscribePrivateTopic(VEMRA_TERT_RESTART);
    CVemraFtdcUserSubscriber* subscriber = api->GetSubscriber(TSS_PRIVATE);
    subscriber->MoveTo(0);
    CFTDCPackage* package = NewRtnOrderPackage();
    package->SetSequenceSeries(TSS_PRIVATE);
    unsigned int sequence = 0;
    for (auto _ : state) {
        package->SetSequenceNumber(++sequence);
        subscriber->HandleMessage(package);
    }
    if (spi.orders != static_cast<long>(state.iterations())) {
        state.SkipWithError("pushes not delivered in sequence");
    }
    state.SetItemsProcessed(state.iterations());
    package->Release();
    api->Release();
}
BENCHMARK(BM_PrivateTopicPush);

// The write each push must make: six bytes at offset 0 of a file in the same directory.
void BM_CounterFileWrite(benchmark::State& state)
{
    std::string path = TempPrefix() + "baseline.con";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        state.SkipWithError("no file");
        return;
    }
    unsigned char bytes[6] = {0, 0, 0, 0, 0, 0};
    unsigned int count = 0;
    for (auto _ : state) {
        ++count;
        bytes[5] = static_cast<unsigned char>(count);
        if (pwrite(fd, bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
    unlink(path.c_str());
}
BENCHMARK(BM_CounterFileWrite);

// Update time, last match and best prices of one of state.range(0) instruments.
void BM_DispatchIncrementalDepth(benchmark::State& state)
{
    CCountingSpi spi;
    CVemraFtdcUserApiImpl* api = MakeApi(&spi);
    const int instruments = static_cast<int>(state.range(0));
    std::vector<CFTDCPackage*> packages;
    for (int i = 0; i < instruments; i++) {
        CFTDCPackage* p = NewPackage(0xF103);
        CFTDMarketDataUpdateTimeField time;
        memset(&time, 0, sizeof(time));
        snprintf(time.InstrumentID, sizeof(time.InstrumentID), "ins%04d", i);
        strcpy(time.UpdateTime, "09:30:00");
        p->AddField(&CFTDMarketDataUpdateTimeField::m_Describe, &time);
        CFTDMarketDataLastMatchField last;
        memset(&last, 0, sizeof(last));
        last.LastPrice = 100.0 + i;
        last.Volume = i;
        p->AddField(&CFTDMarketDataLastMatchField::m_Describe, &last);
        CFTDMarketDataBestPriceField best;
        memset(&best, 0, sizeof(best));
        best.BidPrice1 = 99.5;
        best.AskPrice1 = 100.5;
        p->AddField(&CFTDMarketDataBestPriceField::m_Describe, &best);
        packages.push_back(p);
    }
    size_t next = 0;
    for (auto _ : state) {
        api->HandleResponse(packages[next], 0);
        next = next + 1 == packages.size() ? 0 : next + 1;
    }
    benchmark::DoNotOptimize(spi.lastPrice);
    state.SetItemsProcessed(state.iterations());
    for (CFTDCPackage* p : packages) {
        p->Release();
    }
    api->Release();
}
BENCHMARK(BM_DispatchIncrementalDepth)->Arg(1)->Arg(1000);

}  // namespace
