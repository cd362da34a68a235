// Depth market data over the front connection: 50,000 full depth records (0xF101, one record
// each, zero-run coded as a front sends them) written on the library's socket, timed from
// the first write until OnRtnDepthMarketData has been called for the last; beside it, in the
// same run and alternated with it, a plain reader of the same bytes on a loopback connection
// that receives them and cuts the frames, timed until it has cut the last. Every record the
// callback gets is checked against the one written (instrument, prices, volumes): a lost or
// changed record fails the benchmark. Counters: see FeedRounds.h, and the bytes of a frame
// on the wire and of its package expanded.
//
// BM_FrontDepthLibraryOnce: one library round alone, its timed part bracketed for callgrind
// (costs zeroed at the first write and dumped at the last callback), for the library thread's
// instructions per record:
//   valgrind --tool=callgrind --separate-threads=yes bench_mdfront
//     --benchmark_filter=BM_FrontDepthLibraryOnce
// (the dump of the API thread, the one that runs CCompressProtocol::Pop, over its records).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "BenchBrief.h"
#include "BenchSession.h"
#include "FeedRounds.h"
#include "LoopbackListener.h"
#include "comm/compressprotocol/CompressPackage.h"
#include "ftdfield/FTDFields.h"
#include "support/FrontCodec.h"
#include "support/UserApiFront.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

namespace {

const long RECORDS = 50000;
const int ROUNDS = BenchCount(24, 2);
const int WAIT_MS = 10000;
const uint32_t TID_RTN_DEPTH = 0xF101;
// The records and their frames, made once.
struct TFeed
{
    std::vector<CFTDDepthMarketDataField> records;
    TFrontBytes bytes;
    size_t frameBytes = 0;
    size_t packageBytes = 0;
};

const TFeed& Feed()
{
    static const TFeed feed = [] {
        TFeed f;
        for (long i = 0; i < RECORDS; i++) {
            f.records.push_back(FeedDepthRecord(i));
            TFrontBytes content(
                static_cast<size_t>(CFTDDepthMarketDataField::m_Describe.m_StreamSize));
            CFTDDepthMarketDataField::m_Describe.StructToStream(
                reinterpret_cast<const char*>(&f.records.back()),
                reinterpret_cast<char*>(content.data()));
            const TFrontBytes body = EncodeField(CFTDDepthMarketDataField::FID, content);
            const TFrontBytes frame =
                EncodeFrontPackage(TID_RTN_DEPTH, 0, 0, 0, body, COMPRESS_ZERO_RUN);
            f.bytes.insert(f.bytes.end(), frame.begin(), frame.end());
            f.frameBytes = frame.size();
            f.packageBytes = 20 + body.size();
        }
        return f;
    }();
    return feed;
}

// The record delivered as number i is the one sent as number i.
bool SentAsDelivered(const CVemraFtdcDepthMarketDataField& got, long i)
{
    const CFTDDepthMarketDataField& sent = Feed().records[static_cast<size_t>(i)];
    return strcmp(got.InstrumentID, sent.InstrumentID) == 0 && got.LastPrice == sent.LastPrice &&
           got.Volume == sent.Volume && got.Turnover == sent.Turnover &&
           got.BidPrice1 == sent.BidPrice1 && got.AskVolume1 == sent.AskVolume1 &&
           got.BidPrice2 == sent.BidPrice2 && strcmp(got.UpdateTime, sent.UpdateTime) == 0 &&
           got.UpdateMillisec == sent.UpdateMillisec;
}

// Writes all of bytes to fd from a thread of its own (blocking writes).
std::thread WriteAll(int fd, const TFrontBytes& bytes)
{
    return std::thread([fd, &bytes] {
        size_t offset = 0;
        while (offset < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            offset += static_cast<size_t>(n);
        }
    });
}

// A user API with a session to a front whose socket the benchmark writes itself.
class CDepthSession
{
public:
    bool Start()
    {
        CFrontDecoder decoder;
        const bool started =
            m_session.StartAtLoopback("mdfront", &m_spi, m_spi.connected, decoder, WAIT_MS);
        m_fd = m_session.Fd();
        return started;
    }

    // Writes the feed and waits until its last record has been delivered.
    TFeedRound Round()
    {
        const TFeed& feed = Feed();
        m_spi.Reset();
        const TFeedClock::time_point start = TFeedClock::now();
        std::thread writer = WriteAll(m_fd, feed.bytes);
        const TFeedRound round = m_spi.Round(start);
        writer.join();
        // The library's heartbeats and anything else it sent, not kept.
        char sink[65536];
        while (recv(m_fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
        }
        return round;
    }

private:
    CFeedSpi m_spi{RECORDS, SentAsDelivered};
    CBenchSession m_session;  // after m_spi: released before it
    int m_fd = -1;            // the front's end, m_session's
};

// The plain reader: a loopback connection (TCP_NODELAY, as the library's) whose receiving
// end a thread reads into a buffer and cuts into frames by their headers.
TFeedRound PlainRound()
{
    TFeedRound round;
    uint16_t port = 0;
    const int listenFd = ListenLoopback(&port);
    const int sender = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int on = 1;
    int receiver = -1;
    if (listenFd >= 0 && sender >= 0 &&
        setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 &&
        connect(sender, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        receiver = AcceptWithin(listenFd, WAIT_MS);
    }
    if (receiver >= 0) {
        const TFeed& feed = Feed();
        long frames = 0;
        TFeedClock::time_point end;
        std::thread reader([&] {
            std::vector<uint8_t> buffer(65536);
            size_t held = 0;
            while (frames < RECORDS) {
                ssize_t n = recv(receiver, buffer.data() + held, buffer.size() - held, 0);
                if (n <= 0) {
                    return;
                }
                held += static_cast<size_t>(n);
                size_t at = 0;
                while (held - at >= 4) {
                    const size_t total =
                        4u + buffer[at + 1] + (buffer[at + 2] << 8 | buffer[at + 3]);
                    if (held - at < total) {
                        break;
                    }
                    frames += buffer[at] == 2 ? 1 : 0;
                    at += total;
                }
                memmove(buffer.data(), buffer.data() + at, held - at);
                held -= at;
            }
            end = TFeedClock::now();
        });
        const TFeedClock::time_point start = TFeedClock::now();
        std::thread writer = WriteAll(sender, feed.bytes);
        writer.join();
        reader.join();
        round.error = frames == RECORDS ? nullptr : "the plain reader lost a frame";
        round.seconds = std::chrono::duration<double>(end - start).count();
    }
    for (int fd : {receiver, sender, listenFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    return round;
}

void BM_FrontDepthRecords(benchmark::State& state)
{
    CDepthSession session;
    if (!session.Start()) {
        state.SkipWithError("no session with the loopback front");
        return;
    }
    RunFeedRounds(
        state, ROUNDS, RECORDS, [&] { return session.Round(); }, PlainRound);
    state.counters["frame_bytes"] = static_cast<double>(Feed().frameBytes);
    state.counters["package_bytes"] = static_cast<double>(Feed().packageBytes);
}
BENCHMARK(BM_FrontDepthRecords)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FrontDepthLibraryOnce(benchmark::State& state)
{
    Feed();
    RunLibraryOnce<CDepthSession>(state, RECORDS);
}
BENCHMARK(BM_FrontDepthLibraryOnce)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
