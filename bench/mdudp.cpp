// Depth market data over the UDP feed: 50,000 depth text records, one a datagram, sent to
// the library's UDP receiver with at most 64 in flight (a record is sent once fewer than 64
// sent are still to be delivered), timed from the first send until OnRtnDepthMarketData has
// been called for the last; beside it, in the same run and alternated with it, a plain UDP
// reader of the same datagrams under the same window, timed until it has received the
// last. Every record the callback gets is checked against the one sent (instrument, prices,
// volumes, time): a lost or changed record fails the benchmark. The records are written as
// a feed writes them (CUdpMDPackage::makeMarketData). Counters: see FeedRounds.h.
//
// BM_UdpDepthLibraryOnce: one library round alone, its timed part bracketed for callgrind
// (costs zeroed at the first send and dumped at the last callback), for the receiver
// thread's instructions per record:
//   valgrind --tool=callgrind --separate-threads=yes bench_mdudp
//     --benchmark_filter=BM_UdpDepthLibraryOnce
// (the dump of the receiver's thread, the one that runs CUdpMDPackage::getMarketData).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchBrief.h"
#include "BenchSession.h"
#include "FeedRounds.h"
#include "ftdfield/FTDFields.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/udpmdprotocol/UdpMDPackage.h"

namespace {

const long RECORDS = 50000;
const int ROUNDS = BenchCount(12, 2);
const long WINDOW = 64;
const int WAIT_MS = 10000;
// The feed's record numbered i with the prices a text record carries in other forms: halves,
// a quarter, and four without a value.
CFTDDepthMarketDataField DepthRecord(long i)
{
    CFTDDepthMarketDataField r = FeedDepthRecord(i);
    r.LastPrice += 0.5;
    r.BidPrice1 += 0.5;
    r.AskPrice1 += 0.5;
    r.PreClosePrice = 69850.25;
    r.ClosePrice = DBL_MAX;
    r.SettlementPrice = DBL_MAX;
    r.PreDelta = DBL_MAX;
    r.CurrDelta = DBL_MAX;
    return r;
}

struct TFeed
{
    std::vector<CFTDDepthMarketDataField> records;
    std::vector<std::string> datagrams;
};

const TFeed& Feed()
{
    static const TFeed feed = [] {
        TFeed f;
        CUdpMDPackage* package = CUdpMDPackage::CreatePackage(0);
        for (long i = 0; i < RECORDS; i++) {
            f.records.push_back(DepthRecord(i));
            const int length =
                package->makeMarketData(static_cast<unsigned int>(i + 1), &f.records.back());
            f.datagrams.push_back(std::string(package->Address(), static_cast<size_t>(length)));
        }
        package->Release();
        return f;
    }();
    return feed;
}

// The record delivered as number i is the one sent as number i.
bool SentAsDelivered(const CVemraFtdcDepthMarketDataField& got, long i)
{
    const CFTDDepthMarketDataField& sent = Feed().records[static_cast<size_t>(i)];
    return strcmp(got.InstrumentID, sent.InstrumentID) == 0 && got.LastPrice == sent.LastPrice &&
           got.PreClosePrice == sent.PreClosePrice && got.Volume == sent.Volume &&
           got.Turnover == sent.Turnover && got.OpenInterest == sent.OpenInterest &&
           got.BidPrice1 == sent.BidPrice1 && got.AskPrice1 == sent.AskPrice1 &&
           got.BidVolume1 == sent.BidVolume1 && got.AskVolume1 == sent.AskVolume1 &&
           got.ClosePrice == DBL_MAX && strcmp(got.UpdateTime, sent.UpdateTime) == 0 &&
           got.UpdateMillisec == sent.UpdateMillisec;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// Sends the feed's datagrams to `to` on fd, each once fewer than WINDOW sent are still to be
// delivered; returns the time of the first send.
TFeedClock::time_point SendWindowed(int fd, const sockaddr_in& to,
                                    const std::atomic<long>& delivered)
{
    const TFeed& feed = Feed();
    const TFeedClock::time_point start = TFeedClock::now();
    const TFeedClock::time_point deadline = start + std::chrono::minutes(1);
    for (long i = 0; i < RECORDS; i++) {
        while (i - delivered.load(std::memory_order_acquire) >= WINDOW) {
            if (TFeedClock::now() > deadline) {
                return start;
            }
            std::this_thread::yield();
        }
        const std::string& datagram = feed.datagrams[static_cast<size_t>(i)];
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
    }
    return start;
}

// A user API with the UDP flag, logged in at a scripted front, whose UDP receiver has
// logged in to the benchmark's UDP socket at the front's port and been answered.
class CUdpSession
{
public:
    CUdpSession() : m_script(m_front) {}
    ~CUdpSession()
    {
        m_session.Release();
        m_script.Stop();
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    bool Start()
    {
        m_script.SetTradingDay("20261214");
        m_script.Start();
        const std::string address = m_front.Address();
        const sockaddr_in udp =
            Loopback(static_cast<uint16_t>(atoi(address.substr(address.rfind(':') + 1).c_str())));
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<const sockaddr*>(&udp), sizeof(udp)) != 0) {
            return false;
        }
        if (!m_session.Start("mdudp", &m_spi, address, true) ||
            !WaitFlag(m_spi.connected, WAIT_MS)) {
            return false;
        }
        CVemraFtdcReqUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "md01");
        if (m_session.Api()->ReqUserLogin(&login, 1) != 0 || !WaitFlag(m_spi.loggedIn, WAIT_MS)) {
            return false;
        }
        // The receiver's login "`0x00003000<id>~", answered with "`0x00003001<id>~".
        char text[256];
        socklen_t length = sizeof(m_client);
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, WAIT_MS) != 1) {
            return false;
        }
        ssize_t n = recvfrom(m_fd, text, sizeof(text) - 1, 0,
                             reinterpret_cast<sockaddr*>(&m_client), &length);
        if (n < 11 || strncmp(text, "`0x00003000", 11) != 0) {
            return false;
        }
        std::string answer(text, static_cast<size_t>(n));
        answer.replace(0, 11, "`0x00003001");
        return sendto(m_fd, answer.data(), answer.size(), 0,
                      reinterpret_cast<const sockaddr*>(&m_client),
                      sizeof(m_client)) == static_cast<ssize_t>(answer.size());
    }

    TFeedRound Round()
    {
        m_spi.Reset();
        return m_spi.Round(SendWindowed(m_fd, m_client, m_spi.delivered));
    }

private:
    CUserApiFront m_front;
    CTraderFrontScript m_script;
    int m_fd = -1;
    sockaddr_in m_client = {};
    CFeedSpi m_spi{RECORDS, SentAsDelivered};
    CBenchSession m_session;
};

// The plain reader: a UDP socket on loopback that a thread reads, counting datagrams.
TFeedRound PlainRound()
{
    TFeedRound round;
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = Loopback(0);
    socklen_t length = sizeof(to);
    if (receiver >= 0 && sender >= 0 &&
        bind(receiver, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0 &&
        getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &length) == 0) {
        std::atomic<long> received{0};
        TFeedClock::time_point end;
        std::thread reader([&] {
            char buffer[2048];
            for (long count = 0; count < RECORDS;) {
                pollfd p = {receiver, POLLIN, 0};
                if (poll(&p, 1, WAIT_MS) != 1) {
                    return;
                }
                if (recv(receiver, buffer, sizeof(buffer), 0) <= 0) {
                    return;
                }
                if (++count == RECORDS) {
                    end = TFeedClock::now();
                }
                received.store(count, std::memory_order_release);
            }
        });
        const TFeedClock::time_point start = SendWindowed(sender, to, received);
        reader.join();
        round.error = received == RECORDS ? nullptr : "the plain reader lost a datagram";
        round.seconds = std::chrono::duration<double>(end - start).count();
    }
    for (int fd : {receiver, sender}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return round;
}

void BM_UdpDepthRecords(benchmark::State& state)
{
    CUdpSession session;
    if (!session.Start()) {
        state.SkipWithError("no UDP feed session");
        return;
    }
    Feed();
    RunFeedRounds(
        state, ROUNDS, RECORDS, [&] { return session.Round(); }, PlainRound);
}
BENCHMARK(BM_UdpDepthRecords)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UdpDepthLibraryOnce(benchmark::State& state)
{
    Feed();
    RunLibraryOnce<CUdpSession>(state, RECORDS);
}
BENCHMARK(BM_UdpDepthLibraryOnce)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
