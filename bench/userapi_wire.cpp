// Order-to-wire latency of the user API: from the ReqOrderInsert call to the first bytes
// of its package readable at a loopback front (the benchmark thread polls the front's
// socket itself), reported beside a plain TCP send of the same bytes over loopback in
// the same run. Both time each iteration by the monotonic clock up to the moment poll
// reports the bytes readable; reading the rest of the package is not timed.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FrontCodec.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

namespace {

const uint32_t TID_ORDER_INSERT = 0x4000;
const uint32_t TID_API_HANDSHAKE = 0x3025;
const int WAIT_MS = 5000;

int ListenLoopback(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

int AcceptWithin(int listenFd, int timeoutMs)
{
    pollfd p = {listenFd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 ? accept(listenFd, nullptr, nullptr) : -1;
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

class CQuietSpi : public CVemraFtdcUserSpi
{
};

// A user API session against a front whose socket the benchmark thread reads itself.
// No handshake answer is given: order inserts are queued and sent from the moment the
// session is up.
class COrderSession
{
public:
    COrderSession() : m_listenFd(-1), m_fd(-1), m_api(nullptr), m_requestId(0)
    {
        memset(&m_order, 0, sizeof(m_order));
        strcpy(m_order.BrokerID, "9999");
        strcpy(m_order.InvestorID, "00001");
        strcpy(m_order.InstrumentID, "cu2501");
        m_order.LimitPrice = 70000.0;
        m_order.VolumeTotalOriginal = 1;
    }
    ~COrderSession()
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
        if (m_listenFd >= 0) {
            close(m_listenFd);
        }
        if (!m_prefix.empty()) {
            std::filesystem::remove_all(m_prefix);
        }
    }

    // Connects, waits for the handshake package and captures the bytes of one order.
    bool Start()
    {
        char pattern[] = "/tmp/vemra_bench_wire_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return false;
        }
        m_prefix = std::string(pattern) + "/";
        uint16_t port = 0;
        m_listenFd = ListenLoopback(&port);
        if (m_listenFd < 0) {
            return false;
        }
        m_api = static_cast<CVemraFtdcUserApiImpl*>(CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
        m_api->RegisterSpi(&m_spi);
        std::string address = "tcp://127.0.0.1:" + std::to_string(port);
        m_api->RegisterFront(&address[0]);
        m_api->Init();
        m_fd = AcceptWithin(m_listenFd, WAIT_MS);
        if (m_fd < 0 || !ReadPackage(m_fd, m_decoder, TID_API_HANDSHAKE, nullptr)) {
            return false;
        }
        m_orderBytes.clear();
        return SendOrder() && ReadPackage(m_fd, m_decoder, TID_ORDER_INSERT, &m_orderBytes) &&
               m_decoder.Pending() == 0;
    }
    bool SendOrder() { return m_api->ReqOrderInsert(&m_order, ++m_requestId) == 0; }
    int Fd() const { return m_fd; }
    CFrontDecoder& Decoder() { return m_decoder; }
    // The wire bytes of one order insert package as the front received them.
    const TFrontBytes& OrderBytes() const { return m_orderBytes; }

private:
    std::string m_prefix;
    int m_listenFd;
    int m_fd;
    CQuietSpi m_spi;
    CVemraFtdcUserApiImpl* m_api;
    CVemraFtdcInputOrderField m_order;
    int m_requestId;
    CFrontDecoder m_decoder;
    TFrontBytes m_orderBytes;
};

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

void BM_OrderToWire(benchmark::State& state)
{
    COrderSession session;
    if (!session.Start()) {
        state.SkipWithError("no session with the loopback front");
        return;
    }
    for (auto _ : state) {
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
    }
    state.counters["wire_bytes"] = static_cast<double>(session.OrderBytes().size());
}
BENCHMARK(BM_OrderToWire)->UseManualTime();

// The same bytes through a plain loopback TCP connection with TCP_NODELAY, as the
// library's own connection has it.
void BM_PlainSocketSend(benchmark::State& state)
{
    TFrontBytes bytes;
    {
        COrderSession session;
        if (!session.Start()) {
            state.SkipWithError("no session with the loopback front");
            return;
        }
        bytes = session.OrderBytes();
    }
    uint16_t port = 0;
    int listenFd = ListenLoopback(&port);
    int sender = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int on = 1;
    int receiver = -1;
    if (listenFd >= 0 && sender >= 0 && setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 &&
        connect(sender, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        receiver = AcceptWithin(listenFd, WAIT_MS);
    }
    if (receiver < 0) {
        state.SkipWithError("no loopback connection");
    } else {
        std::vector<uint8_t> buffer(bytes.size());
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            if (send(sender, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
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
        }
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
BENCHMARK(BM_PlainSocketSend)->UseManualTime();

}  // namespace
