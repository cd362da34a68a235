// Order-to-wire latency of the user API: from the ReqOrderInsert call to the first bytes
// of its package readable at a loopback front (the benchmark thread polls the front's
// socket itself), reported beside a plain TCP send of the same bytes over loopback in
// the same run. Both time each iteration by the monotonic clock up to the moment poll
// reports the bytes readable; reading the rest of the package is not timed. Argument 0:
// back to back; 1: a random pause of 0-2 ms before each order (not timed). The counters
// p50_us, p99_us and p999_us are the percentiles of the iterations. The same figures from
// the first orders of fresh sessions, each in a process of its own, with the page faults
// they take (below).
//
// Bursts (argument: 5,000 or 50,000 orders): the orders made as fast as ReqOrderInsert
// returns, timed until the front has read all their packages, beside as many plain send()
// calls of the same bytes timed until all are read (in both a reader thread decodes
// them); refused orders are counted. Between the two, a plain sender that before each
// send does the wire protocol's own work for that order and nothing else (record, FTDC
// package and header, zero-run code, frame headers; its first frame checked to be the
// library's bytes): what a burst costs with none of the library's machinery, so the part
// of the library's burst time that cutting its own work can remove. Also plain sends each
// after a little spinning work (25 ns to 1 us), which shows how a burst's time depends on
// whether the sender outruns its reader. Every burst also reports, per order, the sending
// thread's user and system CPU time over its sends (user_ns, sys_ns) and the reader's
// reads (reads_per_order): how often a send found the reader waiting and had to wake it.
//
// Stall: the slowest request calls while the front does not read, with and without direct
// requests among them, and the drain: how long the front takes to receive everything
// accepted once it reads again, beside a plain drain of the same bytes (below).
//
// Idle: CPU time of the threads of one logged-in user API object (its reactors) over 3
// seconds with nothing to do, beside a thread waiting in poll() with no timeout, both
// read from the kernel's per-thread run time (cpu_pct: percent of one core).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchBrief.h"
#include "BenchOrder.h"
#include "BenchSession.h"
#include "LoopbackListener.h"
#include "OrderWireEncoder.h"
#include "ftdfield/FTDFields.h"
#include "ftdfield/FTDPackageTids.h"
#include "support/FrontCodec.h"
#include "support/TempDir.h"
#include "support/UserApiFront.h"
#include "support/UserApiImplTestAccess.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

namespace {

const uint32_t TID_ORDER_INSERT = 0x4000;
const uint32_t TID_API_HANDSHAKE = 0x3025;
const int WAIT_MS = 5000;

// A plain loopback TCP connection with TCP_NODELAY, as the library's own connection has
// it. Returns the accepting end, or -1; *sender and *listenFd are the other two
// descriptors (-1 when not made), for the caller to close.
int ConnectPlainLoopback(int* sender, int* listenFd)
{
    uint16_t port = 0;
    *listenFd = ListenLoopback(&port);
    *sender = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int on = 1;
    if (*listenFd >= 0 && *sender >= 0 &&
        setsockopt(*sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 &&
        connect(*sender, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        return AcceptWithin(*listenFd, WAIT_MS);
    }
    return -1;
}

bool WaitReadable(int fd, int timeoutMs)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// Reads and decodes until an FTDC package of this TID is complete; the raw bytes read go
// to raw when given.
bool ReadPackage(int fd, CFrontDecoder& decoder, uint32_t tid, TFrontBytes* raw)
{
    uint8_t buffer[8192];
    std::vector<TFrontMessage> messages;
    for (;;) {
        if (!WaitReadable(fd, WAIT_MS)) {
            return false;
        }
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        if (raw != nullptr) {
            raw->insert(raw->end(), buffer, buffer + n);
        }
        messages.clear();
        if (!decoder.Feed(buffer, static_cast<size_t>(n), messages)) {
            return false;
        }
        for (const TFrontMessage& m : messages) {
            if (!m.isControl && m.tid == tid) {
                return true;
            }
        }
    }
}

// Takes whatever is readable now (a heartbeat of the client) so that it is not timed.
bool DrainReadable(int fd, CFrontDecoder& decoder)
{
    uint8_t buffer[8192];
    std::vector<TFrontMessage> messages;
    while (WaitReadable(fd, 0)) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            return false;
        }
        decoder.Feed(buffer, static_cast<size_t>(n), messages);
    }
    return true;
}

class CConnectedSpi : public CVemraFtdcUserSpi
{
public:
    void OnFrontConnected() override { connected = true; }
    std::atomic<bool> connected{false};
};

// A user API session against a front whose socket the benchmark thread reads itself,
// once the benchmark thread has answered its handshake.
class COrderSession
{
public:
    COrderSession() : m_order(BenchOrder()), m_requestId(0) {}

    // Connects, waits for the handshake package and captures the bytes of one order.
    bool Start()
    {
        if (!m_session.StartAtLoopback("wire", &m_spi, m_spi.connected, m_decoder, WAIT_MS)) {
            return false;
        }
        m_orderBytes.clear();
        return SendOrder() && ReadPackage(Fd(), m_decoder, TID_ORDER_INSERT, &m_orderBytes) &&
               m_decoder.Pending() == 0;
    }
    bool SendOrder() { return m_session.Api()->ReqOrderInsert(&m_order, ++m_requestId) == 0; }
    int Fd() const { return m_session.Fd(); }
    CFrontDecoder& Decoder() { return m_decoder; }
    // The wire bytes of one order insert package as the front received them.
    const TFrontBytes& OrderBytes() const { return m_orderBytes; }

private:
    CConnectedSpi m_spi;
    CVemraFtdcInputOrderField m_order;
    int m_requestId;
    CFrontDecoder m_decoder;
    TFrontBytes m_orderBytes;
    CBenchSession m_session;  // after m_spi: released before it
};

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Sleeps 0-2 ms (uniform) when gaps is set: the pause before an order, not timed.
void RandomGap(bool gaps, std::mt19937& random)
{
    if (gaps) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2001));
    }
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& samples)
{
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        size_t index = static_cast<size_t>(q * static_cast<double>(samples.size() - 1));
        return samples[index] * 1e6;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["p999_us"] = at(0.999);
}

void BM_OrderToWire(benchmark::State& state)
{
    COrderSession session;
    if (!session.Start()) {
        state.SkipWithError("no session with the loopback front");
        return;
    }
    const bool gaps = state.range(0) != 0;
    std::mt19937 random(7);
    std::vector<double> samples;
    for (auto _ : state) {
        RandomGap(gaps, random);
        if (!DrainReadable(session.Fd(), session.Decoder())) {
            state.SkipWithError("front connection lost");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        if (!session.SendOrder()) {
            state.SkipWithError("order refused");
            break;
        }
        bool readable = WaitReadable(session.Fd(), WAIT_MS);
        auto end = std::chrono::steady_clock::now();
        if (!readable || !ReadPackage(session.Fd(), session.Decoder(), TID_ORDER_INSERT, nullptr)) {
            state.SkipWithError("order package not received");
            break;
        }
        state.SetIterationTime(Seconds(start, end));
        samples.push_back(Seconds(start, end));
    }
    state.counters["wire_bytes"] = static_cast<double>(session.OrderBytes().size());
    ReportPercentiles(state, samples);
}
// Back to back over 100,000 orders of one session, so that the 99.9th percentile is the
// session's steady state rather than its first orders.
BENCHMARK(BM_OrderToWire)->Arg(0)->UseManualTime()->Iterations(BenchCount(100000, 1000));
BENCHMARK(BM_OrderToWire)->Arg(1)->UseManualTime()->Iterations(BenchCount(10000, 100));

// Fresh sessions (argument: rounds): each round, in a new process, makes a new session and
// times 5,000 orders back to back after its first as BM_OrderToWire does, then a new plain
// connection and 5,000 sends of the same bytes as BM_PlainSocketSend does, so each
// session's figures have their baseline beside them in time. Counters, each the median over the
// rounds: the 99.9th percentile of the library (p999_us) and of the plain sends (plain_p999_us),
// their ratio (p999_ratio, taken per round), and the minor page faults of the whole process over
// the timed orders (faults) and over the plain sends (plain_faults).
const int FRESH_ORDERS = BenchCount(5000, 500);

long MinorFaults()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The q-quantile of samples (0 when there are none).
double Quantile(std::vector<double> samples, double q)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty()
               ? 0
               : samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))];
}

// FRESH_ORDERS sends of bytes on a new plain connection, each timed until readable.
bool PlainSendRound(const TFrontBytes& bytes, std::vector<double>* samples, long* faults)
{
    int listenFd = -1;
    int sender = -1;
    int receiver = ConnectPlainLoopback(&sender, &listenFd);
    bool ok = receiver >= 0;
    std::vector<uint8_t> buffer(bytes.size());
    // Written through before the count starts, so that the samples' own pages are not
    // counted.
    samples->assign(FRESH_ORDERS, 0);
    long before = MinorFaults();
    for (int i = 0; ok && i < FRESH_ORDERS; i++) {
        auto start = std::chrono::steady_clock::now();
        ok = send(sender, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(bytes.size()) &&
             WaitReadable(receiver, WAIT_MS);
        auto end = std::chrono::steady_clock::now();
        size_t got = 0;
        while (ok && got < bytes.size()) {
            ssize_t n = recv(receiver, buffer.data() + got, bytes.size() - got, 0);
            ok = n > 0;
            got += ok ? static_cast<size_t>(n) : 0;
        }
        (*samples)[static_cast<size_t>(i)] = Seconds(start, end);
    }
    *faults = MinorFaults() - before;
    for (int fd : {receiver, sender, listenFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return ok;
}

// FRESH_ORDERS orders of a new session after the one Start makes, each timed until
// readable.
bool FreshSessionRound(TFrontBytes* bytes, std::vector<double>* samples, long* faults)
{
    COrderSession session;
    if (!session.Start()) {
        return false;
    }
    *bytes = session.OrderBytes();
    bool ok = true;
    samples->assign(FRESH_ORDERS, 0);  // as in PlainSendRound
    long before = MinorFaults();
    for (int i = 0; ok && i < FRESH_ORDERS; i++) {
        ok = DrainReadable(session.Fd(), session.Decoder());
        auto start = std::chrono::steady_clock::now();
        ok = ok && session.SendOrder() && WaitReadable(session.Fd(), WAIT_MS);
        auto end = std::chrono::steady_clock::now();
        ok = ok && ReadPackage(session.Fd(), session.Decoder(), TID_ORDER_INSERT, nullptr);
        (*samples)[static_cast<size_t>(i)] = Seconds(start, end);
    }
    *faults = MinorFaults() - before;
    return ok;
}

// One round in a child process of its own, so that the session's memory comes to the
// allocator fresh from the kernel as in a new application (a session made after another
// in the same process may reuse what its predecessor freed).
struct TFreshRound
{
    bool ok;
    double p999Us;
    double plainP999Us;
    long faults;
    long plainFaults;
};

TFreshRound RunFreshRound()
{
    TFreshRound round = {false, 0, 0, 0, 0};
    int fds[2];
    if (pipe(fds) != 0) {
        return round;
    }
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        TFrontBytes bytes;
        std::vector<double> ours, theirs;
        round.ok = FreshSessionRound(&bytes, &ours, &round.faults) &&
                   PlainSendRound(bytes, &theirs, &round.plainFaults);
        round.p999Us = Quantile(ours, 0.999) * 1e6;
        round.plainP999Us = Quantile(theirs, 0.999) * 1e6;
        ssize_t written = write(fds[1], &round, sizeof(round));
        _exit(written == static_cast<ssize_t>(sizeof(round)) ? 0 : 1);
    }
    close(fds[1]);
    if (child > 0) {
        if (read(fds[0], &round, sizeof(round)) != static_cast<ssize_t>(sizeof(round))) {
            round.ok = false;
        }
        waitpid(child, nullptr, 0);
    }
    close(fds[0]);
    return round;
}

void BM_FreshSessionOrderToWire(benchmark::State& state)
{
    std::vector<double> library, plain, ratio, faults, plainFaults;
    for (auto _ : state) {
        for (int64_t i = 0; i < BenchCount<int64_t>(state.range(0), 2); i++) {
            TFreshRound round = RunFreshRound();
            if (!round.ok) {
                state.SkipWithError("a round failed");
                return;
            }
            library.push_back(round.p999Us);
            plain.push_back(round.plainP999Us);
            ratio.push_back(round.p999Us / round.plainP999Us);
            faults.push_back(static_cast<double>(round.faults));
            plainFaults.push_back(static_cast<double>(round.plainFaults));
        }
    }
    state.counters["p999_us"] = Median(library);
    state.counters["plain_p999_us"] = Median(plain);
    state.counters["p999_ratio"] = Median(ratio);
    state.counters["p999_ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    state.counters["faults"] = Median(faults);
    state.counters["plain_faults"] = Median(plainFaults);
}
BENCHMARK(BM_FreshSessionOrderToWire)
    ->Arg(20)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The bytes the library puts on the wire for one order (taken from a session with the
// loopback front); false, with the benchmark skipped, when no session could be made.
bool LibraryOrderBytes(benchmark::State& state, TFrontBytes* bytes)
{
    COrderSession session;
    if (!session.Start()) {
        state.SkipWithError("no session with the loopback front");
        return false;
    }
    *bytes = session.OrderBytes();
    return true;
}

// The same bytes through a plain loopback TCP connection with TCP_NODELAY, as the
// library's own connection has it.
void BM_PlainSocketSend(benchmark::State& state)
{
    TFrontBytes bytes;
    if (!LibraryOrderBytes(state, &bytes)) {
        return;
    }
    int listenFd = -1;
    int sender = -1;
    int receiver = ConnectPlainLoopback(&sender, &listenFd);
    if (receiver < 0) {
        state.SkipWithError("no loopback connection");
    } else {
        std::vector<uint8_t> buffer(bytes.size());
        const bool gaps = state.range(0) != 0;
        std::mt19937 random(7);
        std::vector<double> samples;
        for (auto _ : state) {
            RandomGap(gaps, random);
            auto start = std::chrono::steady_clock::now();
            if (send(sender, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(bytes.size())) {
                state.SkipWithError("send failed");
                break;
            }
            bool readable = WaitReadable(receiver, WAIT_MS);
            auto end = std::chrono::steady_clock::now();
            size_t got = 0;
            while (readable && got < bytes.size()) {
                ssize_t n = recv(receiver, buffer.data() + got, bytes.size() - got, 0);
                if (n <= 0) {
                    break;
                }
                got += static_cast<size_t>(n);
            }
            if (got != bytes.size()) {
                state.SkipWithError("bytes not received");
                break;
            }
            state.SetIterationTime(Seconds(start, end));
            samples.push_back(Seconds(start, end));
        }
        ReportPercentiles(state, samples);
        close(receiver);
    }
    state.counters["wire_bytes"] = static_cast<double>(bytes.size());
    if (sender >= 0) {
        close(sender);
    }
    if (listenFd >= 0) {
        close(listenFd);
    }
}
BENCHMARK(BM_PlainSocketSend)->Arg(0)->UseManualTime()->Iterations(BenchCount(100000, 1000));
BENCHMARK(BM_PlainSocketSend)->Arg(1)->UseManualTime()->Iterations(BenchCount(10000, 100));

// Reads fd on its own thread and decodes until count FTDC packages of tid have arrived;
// End() tells when.
class CBurstReader
{
public:
    CBurstReader(int fd, CFrontDecoder* decoder, uint32_t tid, size_t count)
        : m_fd(fd), m_decoder(decoder), m_tid(tid), m_count(count), m_ok(true)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CBurstReader() { Join(); }
    void Join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    bool Ok() const { return m_ok; }
    std::chrono::steady_clock::time_point End() const { return m_end; }
    // The reads that returned bytes: how often the reader found bytes waiting after a
    // wait (nearly once a send when each send has to wake it).
    long Reads() const { return m_reads; }

private:
    void Run()
    {
        uint8_t buffer[65536];
        std::vector<TFrontMessage> messages;
        size_t got = 0;
        while (got < m_count) {
            if (!WaitReadable(m_fd, WAIT_MS)) {
                m_ok = false;
                break;
            }
            ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                m_ok = false;
                break;
            }
            m_reads++;
            messages.clear();
            m_decoder->Feed(buffer, static_cast<size_t>(n), messages);
            for (const TFrontMessage& m : messages) {
                got += !m.isControl && m.tid == m_tid ? 1 : 0;
            }
        }
        m_end = std::chrono::steady_clock::now();
    }

    int m_fd;
    CFrontDecoder* m_decoder;
    uint32_t m_tid;
    size_t m_count;
    std::atomic<bool> m_ok;
    std::chrono::steady_clock::time_point m_end;
    long m_reads = 0;
    std::thread m_thread;
};

// The sending thread's CPU time over its sends (user and system apart) and the reader's
// reads, summed over a benchmark's bursts and reported per order: user_ns is the
// sender's own work, sys_ns the kernel's (the send, and the wake of a waiting reader).
class CBurstCost
{
public:
    void BeginSends() { m_begin = ThreadTimes(); }
    void EndSends(const CBurstReader& reader)
    {
        const TTimes end = ThreadTimes();
        m_userNs += end.userNs - m_begin.userNs;
        m_sysNs += end.sysNs - m_begin.sysNs;
        m_reads += reader.Reads();
    }
    void Report(benchmark::State& state, long ordersPerBurst) const
    {
        const double orders =
            static_cast<double>(ordersPerBurst) * static_cast<double>(state.iterations());
        if (orders > 0) {
            state.counters["user_ns"] = m_userNs / orders;
            state.counters["sys_ns"] = m_sysNs / orders;
            state.counters["reads_per_order"] = static_cast<double>(m_reads) / orders;
        }
    }

private:
    struct TTimes
    {
        double userNs = 0;
        double sysNs = 0;
    };
    static double Ns(const timeval& t)
    {
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
    }
    static TTimes ThreadTimes()
    {
        TTimes times;
        rusage usage;
        if (getrusage(RUSAGE_THREAD, &usage) == 0) {
            times.userNs = Ns(usage.ru_utime);
            times.sysNs = Ns(usage.ru_stime);
        }
        return times;
    }

    TTimes m_begin;
    double m_userNs = 0;
    double m_sysNs = 0;
    long m_reads = 0;
};

void BM_OrderBurst(benchmark::State& state)
{
    COrderSession session;
    if (!session.Start()) {
        state.SkipWithError("no session with the loopback front");
        return;
    }
    const int burst = static_cast<int>(state.range(0));
    long refused = 0;
    CBurstCost cost;
    for (auto _ : state) {
        if (!DrainReadable(session.Fd(), session.Decoder())) {
            state.SkipWithError("front connection lost");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        bool ok;
        {
            CBurstReader reader(session.Fd(), &session.Decoder(), TID_ORDER_INSERT,
                                static_cast<size_t>(burst));
            cost.BeginSends();
            for (int i = 0; i < burst; i++) {
                while (!session.SendOrder()) {
                    refused++;
                }
            }
            cost.EndSends(reader);
            reader.Join();
            ok = reader.Ok();
            state.SetIterationTime(Seconds(start, reader.End()));
        }
        if (!ok) {
            state.SkipWithError("burst not received");
            break;
        }
    }
    cost.Report(state, burst);
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["orders_per_s"] =
        benchmark::Counter(static_cast<double>(burst) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OrderBurst)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Spins for ns nanoseconds (by the monotonic clock).
void Spin(long ns)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
    while (std::chrono::steady_clock::now() < end) {
    }
}

// Bursts of state.range(0) sends on one plain loopback connection, one burst per
// iteration, timed from the first send until a reader thread has decoded every package;
// each send's bytes come from next() (a frame with null data stops the burst as failed).
// beforeBurst() runs before each burst's clock starts. Counts sends_per_s.
template <class TNext, class TBefore>
void PlainBurst(benchmark::State& state, TNext next, TBefore beforeBurst)
{
    int listenFd = -1;
    int sender = -1;
    int receiver = ConnectPlainLoopback(&sender, &listenFd);
    const int burst = static_cast<int>(state.range(0));
    CBurstCost cost;
    if (receiver < 0) {
        state.SkipWithError("no loopback connection");
    } else {
        for (auto _ : state) {
            beforeBurst();
            auto start = std::chrono::steady_clock::now();
            CFrontDecoder decoder;
            CBurstReader reader(receiver, &decoder, TID_ORDER_INSERT, static_cast<size_t>(burst));
            bool sent = true;
            cost.BeginSends();
            for (int i = 0; i < burst && sent; i++) {
                const COrderWireEncoder::TFrame frame = next();
                sent =
                    frame.data != nullptr && send(sender, frame.data, frame.length, MSG_NOSIGNAL) ==
                                                 static_cast<ssize_t>(frame.length);
            }
            cost.EndSends(reader);
            reader.Join();
            state.SetIterationTime(Seconds(start, reader.End()));
            if (!sent || !reader.Ok()) {
                state.SkipWithError("burst not sent or not received");
                break;
            }
        }
        close(receiver);
    }
    cost.Report(state, burst);
    state.counters["sends_per_s"] =
        benchmark::Counter(static_cast<double>(burst) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    if (sender >= 0) {
        close(sender);
    }
    if (listenFd >= 0) {
        close(listenFd);
    }
}

// Plain sends of the library's bytes for one order, each after workNs of spinning (0:
// none).
void PlainSendBurst(benchmark::State& state, long workNs)
{
    TFrontBytes bytes;
    if (!LibraryOrderBytes(state, &bytes)) {
        return;
    }
    const COrderWireEncoder::TFrame frame = {bytes.data(), bytes.size()};
    PlainBurst(
        state,
        [&] {
            if (workNs > 0) {
                Spin(workNs);
            }
            return frame;
        },
        [] {});
}
void BM_PlainSendBurst(benchmark::State& state)
{
    PlainSendBurst(state, 0);
}
BENCHMARK(BM_PlainSendBurst)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same sends, each after a pause of some work (second argument, ns). Whether a
// sender outruns the reader decides what a send costs: a sender that does not leaves
// the reader waiting in poll(), so each send also wakes it. This shows how far a burst's
// time moves with a little work per send, the library's own per-order work included.
void BM_PlainSendBurstWithWork(benchmark::State& state)
{
    PlainSendBurst(state, static_cast<long>(state.range(1)));
}
BENCHMARK(BM_PlainSendBurstWithWork)
    ->Args({50000, 25})
    ->Args({50000, 50})
    ->Args({50000, 100})
    ->Args({50000, 300})
    ->Args({50000, 1000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A plain sender that does, before each send, only the wire protocol's own work for
// that order (COrderWireEncoder: record, FTDC package and header, zero-run code, frame
// headers) and none of the library's machinery: the floor under BM_OrderBurst that
// cutting the library's work can reach. Its first frame is checked once to be the
// library's own wire bytes for the same order. ns_work_per_order: the same work alone,
// timed over a burst's worth of orders without sends before each burst; package_bytes
// and wire_bytes: one order's FTDC package before zero-run coding, and its frame.
void BM_ProtocolWorkBurst(benchmark::State& state)
{
    TFrontBytes library;
    if (!LibraryOrderBytes(state, &library)) {
        return;
    }
    // The library's numbers for its first order; its SessionReqSeq starts at 1.
    CFrontDecoder decoder;
    std::vector<TFrontMessage> messages;
    if (!decoder.Feed(library.data(), library.size(), messages) || messages.size() != 1) {
        state.SkipWithError("the library's order bytes are not one package");
        return;
    }
    COrderWireEncoder encoder(1, messages[0].sequenceNumber);
    const CVemraFtdcInputOrderField order = BenchOrder();
    int requestId = 1;
    const COrderWireEncoder::TFrame first = encoder.Encode(order, requestId);
    if (first.data == nullptr || TFrontBytes(first.data, first.data + first.length) != library) {
        state.SkipWithError("the protocol work's bytes differ from the library's");
        return;
    }
    const int burst = static_cast<int>(state.range(0));
    double workSeconds = 0;
    PlainBurst(
        state, [&] { return encoder.Encode(order, ++requestId); },
        [&] {
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < burst; i++) {
                const COrderWireEncoder::TFrame frame = encoder.Encode(order, ++requestId);
                benchmark::DoNotOptimize(frame.data);
            }
            workSeconds += Seconds(start, std::chrono::steady_clock::now());
        });
    state.counters["ns_work_per_order"] =
        workSeconds * 1e9 /
        (static_cast<double>(burst) *
         static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
    state.counters["orders_per_s"] =
        benchmark::Counter(static_cast<double>(burst) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    // The package before and after zero-run coding and framing.
    state.counters["package_bytes"] =
        FTDC_HEADER_LENGTH + FIELD_HEADER_LENGTH + CFTDInputOrderField::m_Describe.m_StreamSize;
    state.counters["wire_bytes"] = static_cast<double>(library.size());
}
BENCHMARK(BM_ProtocolWorkBurst)
    ->Arg(5000)
    ->Arg(50000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Thread ids of this process now.
std::set<int> ThreadIds()
{
    std::set<int> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return ids;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ids.insert(atoi(entry->d_name));
        }
    }
    closedir(dir);
    return ids;
}

// Nanoseconds the threads have run so far (the kernel's per-thread run time).
double RunNs(const std::set<int>& ids)
{
    double total = 0;
    for (int id : ids) {
        std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/schedstat");
        double ns = 0;
        if (stat >> ns) {
            total += ns;
        }
    }
    return total;
}

std::set<int> NewThreads(const std::set<int>& before)
{
    std::set<int> added;
    for (int id : ThreadIds()) {
        if (before.count(id) == 0) {
            added.insert(id);
        }
    }
    return added;
}

const int IDLE_MS = BenchCount(3000, 200);

void ReportIdle(benchmark::State& state, const std::set<int>& threads)
{
    double total = 0;
    for (auto _ : state) {
        double before = RunNs(threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_MS));
        total += RunNs(threads) - before;
    }
    double seconds = static_cast<double>(state.iterations()) * IDLE_MS / 1000.0;
    state.counters["cpu_pct"] = total / 1e9 / seconds * 100.0;
    state.counters["threads"] = static_cast<double>(threads.size());
}

class CLoginSpi : public CVemraFtdcUserSpi
{
public:
    void OnFrontConnected() override { connected = true; }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField*, int, bool) override
    {
        loggedIn = true;
    }
    std::atomic<bool> connected{false};
    std::atomic<bool> loggedIn{false};
};

template <class TField>
TFrontBytes FieldBytes(const TField& record)
{
    TFrontBytes content(static_cast<size_t>(TField::m_Describe.m_StreamSize));
    TField::m_Describe.StructToStream(reinterpret_cast<const char*>(&record),
                                      reinterpret_cast<char*>(content.data()));
    return EncodeField(TField::FID, content);
}

void BM_IdleLoggedInObjectCpu(benchmark::State& state)
{
    CUserApiFront front;
    std::string prefix = MakeTempDir("vemra_bench_idle_");
    if (prefix.empty()) {
        state.SkipWithError("no directory");
        return;
    }
    std::set<int> before = ThreadIds();
    CLoginSpi spi;
    CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
    api->RegisterSpi(&spi);
    api->SubscribePrivateTopic(VEMRA_TERT_QUICK);
    api->SubscribePublicTopic(VEMRA_TERT_QUICK);
    std::string address = front.Address();
    api->RegisterFront(&address[0]);
    api->Init();
    bool ok = WaitFlag(spi.connected, WAIT_MS);
    if (ok) {
        CVemraFtdcReqUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "user01");
        strcpy(login.Password, "secret");
        ok = api->ReqUserLogin(&login, 1) == 0 && front.WaitForPackage(0x3000, nullptr);
    }
    if (ok) {
        CFTDRspUserLoginField answer;
        memset(&answer, 0, sizeof(answer));
        strcpy(answer.TradingDay, "20240716");
        TFrontBytes body = FieldBytes(answer);
        TFrontBytes info = CUserApiFront::RspInfo(0, "");
        body.insert(body.end(), info.begin(), info.end());
        ok = front.SendPackage(0x3001, 0, 0, 1, body) && WaitFlag(spi.loggedIn, WAIT_MS);
    }
    if (!ok) {
        state.SkipWithError("no logged-in session");
    } else {
        std::set<int> threads = NewThreads(before);
        ReportIdle(state, threads);
    }
    api->Release();
    std::filesystem::remove_all(prefix);
}
BENCHMARK(BM_IdleLoggedInObjectCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline: a thread that waits in poll() with no timeout.
void BM_IdlePollThreadCpu(benchmark::State& state)
{
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    std::set<int> before = ThreadIds();
    std::thread waiter([&] {
        pollfd p = {fds[0], POLLIN, 0};
        poll(&p, 1, -1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ReportIdle(state, NewThreads(before));
    if (write(fds[1], "x", 1) != 1) {
        state.SkipWithError("no wake");
    }
    waiter.join();
    close(fds[0]);
    close(fds[1]);
}
BENCHMARK(BM_IdlePollThreadCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Request calls against a front that has stopped reading (small socket buffers): two
// threads insert orders and one makes queries as fast as the calls return, for
// STALL_MS; with argument 1 a fourth thread logs in every 20 ms (a direct request,
// held by the session once the socket is full). Reports the slowest and the 99th
// percentile call of each kind and how many were accepted, then drain_ms: from the
// moment the front reads again until it has received every accepted request. Its
// baseline, plain_drain_ms, is the plain drain of the same bytes (PlainDrainMs), and
// drain_ratio the one over the other.
const int STALL_MS = BenchCount(2000, 200);
const int STALL_BUFFER = 4096;
typedef std::chrono::steady_clock Clock;

// The requests of the stall benchmark the front has received.
long StalledRequestsReceived(CUserApiFront& front)
{
    long received = 0;
    for (const TFrontPackage& p : front.Packages()) {
        received += p.message.tid == TID_ReqOrderInsert ||
                            p.message.tid == TID_ReqQryMaxOrderVolume ||
                            p.message.tid == TID_ReqUserLogin
                        ? 1
                        : 0;
    }
    return received;
}

// Milliseconds from resumed until the front has received count requests (or 120 s).
double WaitForRequests(CUserApiFront& front, long count, Clock::time_point resumed)
{
    while (StalledRequestsReceived(front) < count &&
           Clock::now() - resumed < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - resumed).count();
}

// The drain of a plain sender: bytes (a session's whole stream, holding count requests)
// through a loopback connection with the same socket buffers as the stalled session (the
// front's receive buffer and the sender's send buffer STALL_BUFFER). The sender fills the
// sockets while the front does not read; from the moment the front reads again it writes
// the rest as fast as the socket takes it, each write offering everything left, and the
// drain is timed as the library's is, until the front has received count requests. -1
// when the bytes never all arrive.
double PlainDrainMs(const TFrontBytes& bytes, long count)
{
    CUserApiFront front;
    front.SetAutoHandshake(false);
    front.SetReceiveBuffer(STALL_BUFFER);
    front.SetReading(false);
    const std::string address = front.Address();
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port =
        htons(static_cast<uint16_t>(atoi(address.substr(address.rfind(':') + 1).c_str())));
    int sender = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    int buffer = STALL_BUFFER;
    if (sender < 0 || setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0 ||
        setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer)) != 0 ||
        connect(sender, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        !front.WaitForConnections(1)) {
        if (sender >= 0) {
            close(sender);
        }
        return -1;
    }
    size_t offset = 0;
    auto writeAvailable = [&] {
        while (offset < bytes.size()) {
            ssize_t n = send(sender, bytes.data() + offset, bytes.size() - offset,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                return;
            }
            offset += static_cast<size_t>(n);
        }
    };
    // The sockets fill while the front does not read.
    for (int quiet = 0; quiet < 20 && offset < bytes.size(); quiet++) {
        writeAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Clock::time_point resumed = Clock::now();
    front.SetReading(true);
    std::thread writer([&] {
        while (offset < bytes.size()) {
            pollfd p = {sender, POLLOUT, 0};
            if (poll(&p, 1, WAIT_MS) != 1) {
                return;
            }
            writeAvailable();
        }
    });
    const double ms = WaitForRequests(front, count, resumed);
    writer.join();
    const bool all = StalledRequestsReceived(front) >= count;
    close(sender);
    return all ? ms : -1;
}

struct TCallTimes
{
    std::vector<double> us;
    long accepted = 0;
    void Add(Clock::time_point start, int result)
    {
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        accepted += result == 0 ? 1 : 0;
    }
};

void BM_StalledFrontCallTimes(benchmark::State& state)
{
    const bool logins = state.range(0) != 0;
    for (auto _ : state) {
        CUserApiFront front;
        front.SetReceiveBuffer(STALL_BUFFER);
        CLoginSpi spi;
        CBenchSession session;
        if (!session.Start("stall", &spi, front.Address())) {
            state.SkipWithError("no temporary directory");
            return;
        }
        CVemraFtdcUserApiImpl* api = session.Api();
        if (!WaitFlag(spi.connected, WAIT_MS)) {
            state.SkipWithError("not connected");
            return;
        }
        front.SetReading(false);
        CUserApiImplTestAccess::SetSessionSendBufferForTest(api, STALL_BUFFER);
        std::atomic<bool> stop(false);
        TCallTimes orders[2], queries, loginCalls;
        auto orderLoop = [&](TCallTimes* times) {
            CVemraFtdcInputOrderField order;
            memset(&order, 0, sizeof(order));
            for (int i = 1; !stop; i++) {
                Clock::time_point start = Clock::now();
                times->Add(start, api->ReqOrderInsert(&order, i));
            }
        };
        std::thread first(orderLoop, &orders[0]);
        std::thread second(orderLoop, &orders[1]);
        std::thread query([&] {
            CVemraFtdcQryMaxOrderVolumeField max;
            memset(&max, 0, sizeof(max));
            for (int i = 1; !stop; i++) {
                Clock::time_point start = Clock::now();
                queries.Add(start, api->ReqQryMaxOrderVolume(&max, i));
            }
        });
        std::thread login([&] {
            CVemraFtdcReqUserLoginField request;
            memset(&request, 0, sizeof(request));
            while (logins && !stop) {
                Clock::time_point start = Clock::now();
                loginCalls.Add(start, api->ReqUserLogin(&request, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(STALL_MS));
        stop = true;
        first.join();
        second.join();
        query.join();
        login.join();
        const long accepted =
            orders[0].accepted + orders[1].accepted + queries.accepted + loginCalls.accepted;
        Clock::time_point resumed = Clock::now();
        front.SetReading(true);
        const double drainMs = WaitForRequests(front, accepted, resumed);
        const long received = StalledRequestsReceived(front);
        session.Release();
        if (received < accepted) {
            state.SkipWithError("accepted requests never reached the front");
            return;
        }
        const double plainMs = PlainDrainMs(front.RawReceived(1), received);
        if (plainMs < 0) {
            state.SkipWithError("the plain drain did not arrive");
            return;
        }
        state.counters["drain_ms"] = drainMs;
        state.counters["plain_drain_ms"] = plainMs;
        state.counters["drain_ratio"] = drainMs / plainMs;

        std::vector<double> requests = orders[0].us;
        requests.insert(requests.end(), orders[1].us.begin(), orders[1].us.end());
        requests.insert(requests.end(), queries.us.begin(), queries.us.end());
        std::sort(requests.begin(), requests.end());
        std::sort(loginCalls.us.begin(), loginCalls.us.end());
        state.counters["flow_max_us"] = requests.empty() ? 0 : requests.back();
        state.counters["flow_p99_us"] = Quantile(requests, 0.99);
        state.counters["login_max_us"] = loginCalls.us.empty() ? 0 : loginCalls.us.back();
        state.counters["accepted"] = static_cast<double>(accepted);
        state.counters["logins_accepted"] = static_cast<double>(loginCalls.accepted);
    }
}
BENCHMARK(BM_StalledFrontCallTimes)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
