/*
 * Holds the session connecters for a set of fronts and connects them on its own reactor. Connect
 * posts EV_CONNECT_FRONTS, and HandleEvent then runs Connect_Server. It starts a socket connect
 * for each unconnected front, direct fronts first and proxied ones second, and polls until one
 * completes or the shared attempt timeout passes. Completed sockets become channels sent to the
 * handler as EV_CHANNEL_CONNECTED, and a shortfall brings EV_CONNECT_FAILED. OnDisconnect and
 * TakeLostChannelLine instead run on the handler's reactor thread.
 */
#include "comm/nsprotocol/APIConnecterManager.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "comm/network/Channel.h"
#include "comm/network/ServiceName.h"
#include "comm/nsprotocol/APISessionConnecter.h"
#include "comm/nsprotocol/ServiceConnect.h"
#include "comm/tcpnetwork/SocketUtil.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"
#include "foundation/utility/ConsoleLines.h"

namespace {

// Shared by every manager and atomic, so a value set from any thread applies to the next
// Connect_Server.
std::atomic<int> g_attemptTimeoutMs{5000};

bool HasPeer(int socket)
{
    // getpeername succeeds only for a connected socket, which confirms that a writable socket
    // really reached its peer.
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    return getpeername(socket, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0;
}

// 1 connected, -1 failed (the socket's error in *error, 0 when it gives none), 0 still
// connecting.
int ConnectState(const struct pollfd& entry, int* error)
{
    *error = 0;
    if (entry.revents == 0) {
        return 0;
    }
    socklen_t length = sizeof(*error);
    if (getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, error, &length) != 0) {
        *error = errno;
        return -1;
    }
    // POLLERR, POLLHUP or POLLNVAL count as failure even when SO_ERROR reads 0, which
    // ConnectFailure then reports as "connection closed".
    if (*error != 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return -1;
    }
    return (entry.revents & POLLOUT) != 0 ? 1 : 0;
}

// Why a connect of the name's socket failed: the socket's error, said of the proxy when
// the socket went to one.
std::string ConnectFailure(CServiceName* name, int error)
{
    std::string reason = error != 0 ? strerror(error) : "connection closed";
    if (!name->IsProxy()) {
        return reason;
    }
    // For proxy host h, port 1080 and ECONNREFUSED, this gives "proxy h:1080: " followed by the
    // strerror text.
    return std::string("proxy ") + name->GetProxyHost() + ":" +
           std::to_string(name->GetProxyPort()) + ": " + reason;
}

}  // namespace

void CAPIConnecterManager::SetAttemptTimeoutMs(int milliseconds)
{
    g_attemptTimeoutMs.store(milliseconds);
}

int CAPIConnecterManager::GetAttemptTimeoutMs()
{
    return g_attemptTimeoutMs.load();
}

CAPIConnecterManager::CAPIConnecterManager(CReactor* connectReactor, CEventHandler* handler,
                                           const char* role)
    : CEventHandler(connectReactor),
      m_pHandler(handler),
      m_pRole(role),
      m_Random(std::random_device()())
{
}

CAPIConnecterManager::~CAPIConnecterManager()
{
    Clear_Connecters();
}

void CAPIConnecterManager::AppendConnecter(CAPISessionConnecter* connecter)
{
    m_Connecters.push_back(connecter);
}

void CAPIConnecterManager::Clear_Connecters()
{
    for (CAPISessionConnecter* connecter : m_Connecters) {
        delete connecter;
    }
    m_Connecters.clear();
}

void CAPIConnecterManager::Connect(int wanted)
{
    // This only posts the event; the connect work runs later in HandleEvent on the connect
    // reactor, with wanted as the event parameter.
    PostEvent(EV_CONNECT_FRONTS, static_cast<unsigned int>(wanted), nullptr);
}

void CAPIConnecterManager::ReleaseChannel(CChannel* channel)
{
    for (CAPISessionConnecter* connecter : m_Connecters) {
        // Every connecter is offered the channel, not only the one that made it.
        connecter->ResetChannel(channel);
    }
}

void CAPIConnecterManager::OnDisconnect(CChannel* channel, bool established)
{
    VEMRA_ASSERT_IN_THREAD(m_pHandler != nullptr ? m_pHandler->GetReactor() : nullptr);
    ReleaseChannel(channel);
    // The handler learns of the loss through its own event queue, with parameter 1 when the
    // channel had been established.
    m_pHandler->PostEvent(EV_CONNECT_FAILED, established ? 1 : 0, nullptr);
}

void CAPIConnecterManager::TakeLostChannelLine(CChannel* channel, const std::string& reason,
                                               CConsoleLines* lines)
{
    VEMRA_ASSERT_IN_THREAD(m_pHandler != nullptr ? m_pHandler->GetReactor() : nullptr);
    for (CAPISessionConnecter* connecter : m_Connecters) {
        std::string line;
        // Only a connecter that currently holds this channel may add a line, and TakeFailureLine
        // decides whether it has one.
        if (connecter->GetChannel() == channel &&
            connecter->TakeFailureLine(m_pRole, reason, &line)) {
            lines->Add(stderr, std::move(line));
        }
    }
}

CAPISessionConnecter* CAPIConnecterManager::GetConnectedServiceName()
{
    for (CAPISessionConnecter* connecter : m_Connecters) {
        if (connecter->IsConnected()) {
            return connecter;
        }
    }
    return nullptr;
}

int CAPIConnecterManager::Try_Connect(CServiceName* name)
{
    std::string failure;
    return Try_Connect(name, &failure);
}

int CAPIConnecterManager::Try_Connect(CServiceName* name, std::string* failure)
{
    EStreamSocketFailure step;
    int fd = OpenStreamSocket(name->IsIPv6() ? AF_INET6 : AF_INET, true, true, &step);
    if (fd < 0) {
        // errno is saved before perror can change it.
        int error = errno;
        if (step == STREAM_SOCKET_NONBLOCK_FAILED) {
            perror("Can not set FIONBIO for socket");
        }
        *failure = std::string("no socket: ") + strerror(error);
        return -1;
    }
    // A descriptor returned here is then polled by Connect_Server for completion.
    return StartServiceConnect(fd, name, failure);
}

bool CAPIConnecterManager::Connect_Server(unsigned int& wanted, bool proxyPass)
{
    size_t count = m_Connecters.size();
    if (count == 0) {
        return false;
    }
    // Keyed by descriptor, so each socket maps back to the connecter that opened it.
    std::map<int, CAPISessionConnecter*> pending;  // ordered by descriptor
    // The random start varies which front is tried first: with 3 connecters and start 2, the order
    // is 2, 0, 1.
    size_t start = static_cast<size_t>(m_Random()) % count;
    for (size_t i = 0; i < count; ++i) {
        CAPISessionConnecter* connecter = m_Connecters[(start + i) % count];
        // Skips fronts already connected and fronts of the other pass, so one call tries only
        // direct or only proxied fronts.
        if (connecter->IsConnected() || connecter->IsProxy() != proxyPass) {
            continue;
        }
        std::string failure;
        int fd = Try_Connect(connecter->GetServiceName(), &failure);
        if (fd >= 0) {  // descriptor 0 is a socket like any other, never left open
            pending[fd] = connecter;
        } else {
            connecter->ReportFailure(m_pRole, failure);
        }
    }
    if (pending.empty()) {
        return false;
    }

    // Wait for the first completed connection; failed ones leave the wait. Then one
    // more look without waiting gathers whatever else has completed by that moment.
    std::set<int> completed;
    // One deadline covers the whole wait, so EINTR restarts and repeated polls do not extend it.
    int64_t deadline = SocketClockMs() + GetAttemptTimeoutMs();
    std::vector<struct pollfd> entries;
    for (int round = 0; round < 2; ++round) {
        for (;;) {
            entries.clear();
            for (const auto& item : pending) {
                if (completed.count(item.first) == 0) {
                    entries.push_back({item.first, POLLOUT, 0});
                }
            }
            if (entries.empty()) {
                break;
            }
            int wait = 0;
            // Round 0 waits up to the time left; round 1 polls with a zero timeout.
            if (round == 0) {
                int64_t left = deadline - SocketClockMs();
                if (left <= 0) {
                    break;
                }
                wait = static_cast<int>(left);
            }
            int result = poll(entries.data(), static_cast<nfds_t>(entries.size()), wait);
            if (result < 0 && errno == EINTR) {
                continue;
            }
            if (result <= 0) {
                break;
            }
            for (const struct pollfd& entry : entries) {
                int error = 0;
                int state = ConnectState(entry, &error);
                if (state < 0) {
                    // A failed socket is reported against its connecter, closed and dropped from
                    // pending, so it is not polled again.
                    CAPISessionConnecter* connecter = pending[entry.fd];
                    connecter->ReportFailure(m_pRole,
                                             ConnectFailure(connecter->GetServiceName(), error));
                    close(entry.fd);
                    pending.erase(entry.fd);
                } else if (state > 0) {
                    completed.insert(entry.fd);
                }
            }
            // Round 0 keeps polling until something completes; round 1 makes a single pass.
            if (round == 1 || !completed.empty()) {
                break;
            }
        }
        if (completed.empty()) {
            break;
        }
    }

    // Sockets still connecting when another front completed are not failures.
    const std::string timedOut =
        "no connection within " + std::to_string(GetAttemptTimeoutMs()) + " ms";
    for (const auto& item : pending) {
        int fd = item.first;
        CAPISessionConnecter* connecter = item.second;
        // Each remaining socket is reported as timed out only when nothing completed.
        if (completed.empty()) {
            connecter->ReportFailure(m_pRole, timedOut);
        }
        // Closes sockets beyond the wanted count, sockets still connecting and completed ones
        // without a peer. With wanted 1 and two completed, the lower descriptor is tried first,
        // and the other is closed once a channel is made.
        if (wanted == 0 || completed.count(fd) == 0 || !HasPeer(fd)) {
            close(fd);
            continue;
        }
        std::string failure;
        CChannel* channel = connecter->ConnectChannel(fd, &failure);
        if (channel == nullptr) {
            // The handshake failed; the socket is closed already.
            connecter->ReportFailure(m_pRole, failure);
            continue;
        }
        // Each new channel goes to the handler, and wanted drops by one.
        m_pHandler->SendEvent(EV_CHANNEL_CONNECTED, 0, channel);
        --wanted;
    }
    // wanted is a reference, so the count left after the direct pass carries into the proxy pass.
    return wanted == 0;
}

bool CAPIConnecterManager::Connect_Server(unsigned int wanted)
{
    // Proxied fronts are tried only when the direct pass leaves channels still wanted.
    if (Connect_Server(wanted, false)) {
        return true;
    }
    return Connect_Server(wanted, true);
}

int CAPIConnecterManager::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    (void)data;
    if (id == EV_CONNECT_FRONTS) {
        // No connecters, or fewer channels than wanted, makes the handler get EV_CONNECT_FAILED
        // with parameter 0.
        if (m_Connecters.empty() || !Connect_Server(param)) {
            m_pHandler->SendEvent(EV_CONNECT_FAILED, 0, nullptr);
        }
    }
    return 0;
}
