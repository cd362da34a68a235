// A name server's whole exchange with the name-server factory: the connection becomes the
// factory's name-server session, which sends the registered user information and reads
// the reply through its own layer (channel layer, name-server layer) in the reads the
// input chooses, until the reply is complete, cut at its bound, timed out or the server
// closes. Directly or through a SOCKS5 proxy (the channel then comes from the name
// server's connecter, after a granted handshake on a socket pair, and the fronts are
// registered through the same proxy).
//
// A reading of the reply format of its own follows the same reads: groups of a 2-byte
// header (type, entry count, both signed) and entries of 6 bytes (IPv4 address, port
// little-endian; type 0 udp, 2 ssl, other types below 3 tcp) or 18 bytes (IPv6 address,
// port; type 4 ssl6, others tcp6); the reply ends after a read that leaves no entry owed
// and no unit begun, or when a further entry would pass 512 fronts. The fronts registered
// must be the model's, in order, the session must end exactly when the model's reply
// ends, and what the session wrote is the user information.
//
// Input: setup u8 (bit 0 through the proxy), user information length u8 and its bytes,
// then records {op, ...}:
//   op 0   a read: length u8, bytes (nothing while no session lives)
//   op 1   clock: seconds u8: the monotonic clock moves on, due timers fire
//   op 2   the name server closes: its next read fails
//   op 3   a new connection, when the factory is still in name-server mode
//   other  nothing
// Roads of nssession.paths (names written to VEMRA_FUZZ_CALLBACKS_FILE): RequestSent,
// ReplyComplete, ReplyCut, ReplyTimedOut, ServerClosed, FrontViaProxy.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FrontListFactory.h"
#include "FuzzSupport.h"
#include "comm/network/Channel.h"
#include "comm/nsprotocol/APIConnecterManager.h"
#include "comm/nsprotocol/APISessionConnecter.h"
#include "comm/nsprotocol/NsSession.h"
#include "comm/nsprotocol/NsSessionFactory.h"
#include "foundation/event/EventDispatcher.h"
#include "foundation/event/SelectReactor.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/SocksWaitTestAccess.h"

namespace {

const char kProxyLocation[] = "socks5://127.0.0.1:1/user:secret@127.0.0.1:1080";
const char kProxyTail[] = "/user:secret@127.0.0.1:1080";

// Knows the name-server session it registers.
class CWatchingReactor : public CSelectReactor
{
public:
    void RegisterIO(CEventHandler* handler) override
    {
        session = dynamic_cast<CNsSession*>(handler);
        CSelectReactor::RegisterIO(handler);
    }
    CNsSession* session = nullptr;
};

// Keeps what the session writes.
class CServerChannel : public CFuzzChannel
{
public:
    Bytes written;

protected:
    int WriteImp(int length, char* data) override
    {
        const int n = CFuzzChannel::WriteImp(length, data);
        if (n > 0) {
            written.insert(written.end(), data, data + n);
        }
        return n;
    }
};

// The reply format, read by the same reads as the session (see the file comment).
class CModelReply
{
public:
    explicit CModelReply(bool viaProxy) : m_viaProxy(viaProxy) {}

    // One read; true when the reply ends with it.
    bool Read(const Bytes& piece, std::vector<std::string>* fronts)
    {
        for (uint8_t byte : piece) {
            m_unit.push_back(byte);
            if (m_unit.size() < Need()) {
                continue;
            }
            if (Need() == 2) {
                m_started = true;
                m_type = static_cast<signed char>(m_unit[0]);
                m_left = static_cast<signed char>(m_unit[1]);
            } else {
                fronts->push_back(Text());
                m_count++;
                m_left--;
            }
            m_unit.clear();
            if (m_started && m_left > 0 && m_count >= 512) {
                cut = true;
                return true;
            }
        }
        return m_started && m_left <= 0 && m_unit.empty();
    }
    bool cut = false;

private:
    size_t Need() const { return !m_started || m_left <= 0 ? 2 : (m_type < 3 ? 6 : 18); }

    std::string Text() const
    {
        char address[INET6_ADDRSTRLEN];
        int port;
        const char* scheme;
        if (m_type < 3) {
            snprintf(address, sizeof(address), "%u.%u.%u.%u", m_unit[0], m_unit[1], m_unit[2],
                     m_unit[3]);
            port = m_unit[4] | (m_unit[5] << 8);
            scheme = m_type == 0 ? "udp" : (m_type == 2 ? "ssl" : "tcp");
        } else {
            inet_ntop(AF_INET6, m_unit.data(), address, sizeof(address));
            port = m_unit[16] | (m_unit[17] << 8);
            scheme = m_type == 4 ? "ssl6" : "tcp6";
        }
        if (m_viaProxy) {
            return "socks5://" + std::string(address) + ":" + std::to_string(port) + kProxyTail;
        }
        return std::string(scheme) + "://" + address + ":" + std::to_string(port);
    }

    bool m_viaProxy;
    bool m_started = false;
    int m_type = 1;
    int m_left = 0;
    int m_count = 0;
    Bytes m_unit;
};

class CExchange
{
public:
    CExchange(bool viaProxy, const Bytes& userInfo)
        : m_viaProxy(viaProxy), m_userInfo(userInfo), m_factory(&m_reactor)
    {
        m_factory.RegisterNameServer(viaProxy ? kProxyLocation : "tcp://127.0.0.1:1");
        m_factory.RegisterFensUserInfo(reinterpret_cast<const char*>(userInfo.data()),
                                       static_cast<int>(userInfo.size()));
        FUZZ_CHECK(m_factory.IsNameServerMode());
    }

    ~CExchange()
    {
        Forget();
        if (m_pair[1] >= 0) {
            close(m_pair[1]);
        }
    }

    void Connect()
    {
        if (m_reactor.session != nullptr || !m_factory.IsNameServerMode()) {
            return;
        }
        CChannel* channel = m_viaProxy ? ProxyChannel() : (m_channel = new CServerChannel());
        if (channel == nullptr) {
            return;
        }
        m_model = CModelReply(m_viaProxy);
        m_factory.HandleEvent(EV_CHANNEL_CONNECTED, 0, channel);
        FUZZ_CHECK(m_reactor.session != nullptr);
        Drain();
        CheckRequest();
    }

    void Read(const Bytes& piece)
    {
        CNsSession* session = m_reactor.session;
        if (session == nullptr || piece.empty()) {
            return;
        }
        if (m_viaProxy) {
            FUZZ_CHECK(write(m_pair[1], piece.data(), piece.size()) ==
                       static_cast<ssize_t>(piece.size()));
        } else {
            m_channel->AddInput(piece.data(), piece.size());
        }
        session->HandleInput();
        const bool ends = m_model.Read(piece, &m_expected);
        FUZZ_CHECK(ends == session->IsDisconnected());
        if (ends) {
            RecordReached(m_model.cut ? "ReplyCut" : "ReplyComplete");
        }
        Settle();
    }

    void Clock(unsigned seconds)
    {
        CMonotonicClockTestAccess::AdvanceForTest(static_cast<uint64_t>(seconds) * 1000);
        m_reactor.SyncTime();
        m_reactor.CheckTimer();
        if (m_reactor.session != nullptr && m_reactor.session->IsDisconnected()) {
            RecordReached("ReplyTimedOut");
        }
        Settle();
    }

    void ServerCloses()
    {
        CNsSession* session = m_reactor.session;
        if (session == nullptr) {
            return;
        }
        if (m_viaProxy) {
            shutdown(m_pair[1], SHUT_WR);
        } else {
            m_channel->ClosePeer(true, false);
        }
        session->HandleInput();
        FUZZ_CHECK(session->IsDisconnected());
        RecordReached("ServerClosed");
        Settle();
    }

    // The fronts registered are the model's, in order.
    void Check() const
    {
        FUZZ_CHECK(m_factory.fronts == m_expected);
        if (m_viaProxy && !m_expected.empty()) {
            RecordReached("FrontViaProxy");
        }
    }

private:
    // A socket pair whose far end played a SOCKS5 proxy that granted the connection
    // (user name/password accepted); the name server's connecter makes the channel.
    CChannel* ProxyChannel()
    {
        if (m_pair[1] >= 0) {
            close(m_pair[1]);
            m_pair[1] = -1;
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            abort();
        }
        static const uint8_t kGranted[] = {5, 2, 1, 0, 5, 0, 0, 1, 127, 0, 0, 1, 0, 1};
        FUZZ_CHECK(write(pair[1], kGranted, sizeof(kGranted)) ==
                   static_cast<ssize_t>(sizeof(kGranted)));
        CAPISessionConnecter* connecter = m_factory.GetNameServerManager()->GetConnecter(0);
        connecter->ResetChannel(connecter->GetChannel());
        CChannel* channel = connecter->ConnectChannel(pair[0]);
        FUZZ_CHECK(channel != nullptr);
        m_pair[1] = pair[1];
        // What the handshake wrote is not the request.
        Bytes handshake(4096);
        recv(m_pair[1], handshake.data(), handshake.size(), MSG_DONTWAIT);
        return channel;
    }

    // What the session wrote on connecting is the user information.
    void CheckRequest()
    {
        Bytes written;
        if (m_viaProxy) {
            written.resize(m_userInfo.size() + 1);
            const ssize_t got = recv(m_pair[1], written.data(), written.size(), MSG_DONTWAIT);
            written.resize(got > 0 ? static_cast<size_t>(got) : 0);
        } else {
            written = m_channel->written;
        }
        FUZZ_CHECK(written == m_userInfo);
        if (!written.empty()) {
            RecordReached("RequestSent");
        }
    }

    // Forgets a session that ended, then lets the reactor deliver its deletion.
    void Settle()
    {
        if (m_reactor.session != nullptr && m_reactor.session->IsDisconnected()) {
            Forget();
        }
        Drain();
    }
    void Forget()
    {
        m_reactor.session = nullptr;
        m_channel = nullptr;
    }
    void Drain() { static_cast<CEventDispatcher*>(&m_reactor)->DispatchEvents(); }

    bool m_viaProxy;
    Bytes m_userInfo;
    CWatchingReactor m_reactor;
    CFrontListFactory m_factory;
    CServerChannel* m_channel = nullptr;  // of the live direct session, owned by it
    int m_pair[2] = {-1, -1};             // the proxy's socket pair (far end kept)
    CModelReply m_model{false};
    std::vector<std::string> m_expected;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Timers fire only when an input moves the clock.
    static CMonotonicClockTestAccess::CHold hold;
    static const bool shortWait = [] {
        CSocksWaitTestAccess::SetSocksWaitMs(200);
        return true;
    }();
    (void)shortWait;
    if (size < 1 || size > 16384) {
        return -1;
    }
    CFuzzReader input(data, size);
    const bool viaProxy = (input.U8() & 1) != 0;
    const Bytes userInfo = input.Take(input.U8());
    CExchange exchange(viaProxy, userInfo);
    exchange.Connect();
    while (input.Left() > 0) {
        switch (input.U8()) {
        case 0:
            exchange.Read(input.Take(input.U8()));
            break;
        case 1:
            exchange.Clock(input.U8());
            break;
        case 2:
            exchange.ServerCloses();
            break;
        case 3:
            exchange.Connect();
            break;
        default:
            break;
        }
        exchange.Check();
    }
    return 0;
}
