/*
 * Opens client connections for the tcp schemes. For IPv4, OpenIPv4 opens the socket, starts the
 * connect and waits; the IPv6 branch in Connect does the same with StartConnectIPv6. Both paths
 * share OpenClientSocket, the lookup report and AwaitConnected. Each failure closes the socket
 * before returning. m_pLastFailure is cleared on entry and on success, and set by AwaitConnected
 * when the wait times out or the connect fails.
 */
#include "comm/tcpnetwork/TcpClient.h"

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

#include "comm/network/ErrorLine.h"
#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/SocketUtil.h"
#include "comm/tcpnetwork/TcpChannel.h"
#include "foundation/base/FatalError.h"

namespace {

// Atomic so that a deadline set from a test thread is seen by any connecting thread.
std::atomic<int> g_connectTimeoutMs{5000};

const char kTimeoutText[] = "Can not connect to CServer due to timeout";
const char kFailedText[] = "Can not connect to CServer";

}  // namespace

void CTcpClient::SetConnectTimeoutMs(int milliseconds)
{
    g_connectTimeoutMs.store(milliseconds);
}

int CTcpClient::GetConnectTimeoutMs()
{
    return g_connectTimeoutMs.load();
}

CTcpClient::CTcpClient()
{
}

CTcpClient::~CTcpClient()
{
}

CChannel* CTcpClient::CreateChannel(int socket)
{
    return new CTcpChannel(socket);
}

CChannel* CTcpClient::Connect(CServiceName* name, int socket)
{
    (void)name;
    return CreateChannel(socket);
}

// Waits for a connect in progress; on failure closes the socket and sets the text.
static bool AwaitConnected(int socket, const char** failure)
{
    // A non-blocking connect in progress becomes writable when it either completes or fails.
    int events = WaitSocketWritable(socket, CTcpClient::GetConnectTimeoutMs());
    if (events == 0) {
        *failure = kTimeoutText;
        close(socket);
        return false;
    }
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    // POLLOUT can also mean a failed connect. getpeername succeeds only on a connected socket,
    // which separates the two cases.
    if (events < 0 || (events & POLLOUT) == 0 ||
        getpeername(socket, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0) {
        *failure = kFailedText;
        close(socket);
        return false;
    }
    return true;
}

// One line on standard error naming the address the resolver could not find and why.
static void ReportLookupFailure(const char* host, int port, const char* reason)
{
    fprintf(stderr, "Host %s (port %d) not found: %s\n", host != nullptr ? host : "", port, reason);
}

// Opens the non-blocking client socket; option failures are tolerated, a socket that
// cannot be made or made non-blocking is fatal.
static int OpenClientSocket(int family, bool noDelay)
{
    EStreamSocketFailure failure;
    // optionsRequired is false, so OPTION_FAILED never comes back and fd is valid whenever no
    // fatal error was raised.
    int fd = OpenStreamSocket(family, noDelay, false, &failure);
    if (failure == STREAM_SOCKET_CREATE_FAILED) {
        RAISE_DESIGN_ERROR("Can not create socket for tcp CClient");
    }
    if (failure == STREAM_SOCKET_NONBLOCK_FAILED) {
        RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
    }
    return fd;
}

int CTcpClient::OpenIPv4(const char* host, int port, bool noDelay)
{
    // Port 0 is rejected before a socket exists, so nothing needs closing.
    if (port == 0) {
        REPORT_DESIGN_ERROR("Invalid port");
        return -1;
    }
    int fd = OpenClientSocket(AF_INET, noDelay);
    int result = 0;
    const char* lookupFailure = kNoAddressFound;
    if (!StartConnectIPv4(fd, host, port, &result, &lookupFailure)) {
        ReportLookupFailure(host, port, lookupFailure);
        close(fd);
        return -1;
    }
    // A result of 0 means the connect finished at once, as it can on loopback, so there is nothing
    // to wait for.
    if (result != 0 && !AwaitConnected(fd, &m_pLastFailure)) {
        return -1;
    }
    return fd;
}

CChannel* CTcpClient::Connect(CServiceName* name)
{
    m_pLastFailure = nullptr;
    int fd = -1;
    if (!name->IsIPv6()) {
        fd = OpenIPv4(name->GetHost(), name->GetPort(), true);
        if (fd < 0) {
            return nullptr;
        }
    } else {
        fd = OpenClientSocket(AF_INET6, true);
        int result = 0;
        const char* lookupFailure = kNoAddressFound;
        if (!StartConnectIPv6(fd, name->GetHost(), name->GetPort(), &result, &lookupFailure)) {
            // The perror line goes first, while errno still holds the lookup's value; the fprintf
            // after it may change errno.
            PrintIPv6LookupFailure(lookupFailure);
            ReportLookupFailure(name->GetHost(), name->GetPort(), lookupFailure);
            close(fd);
            return nullptr;
        }
        if (result != 0 && !AwaitConnected(fd, &m_pLastFailure)) {
            return nullptr;
        }
    }
    // Cleared again so that a successful connect never carries an earlier failure text.
    m_pLastFailure = nullptr;
    return CreateChannel(fd);
}
