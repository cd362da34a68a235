#include "comm/tcpnetwork/TcpClient.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm/network/ErrorLine.h"
#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/SocketUtil.h"
#include "comm/tcpnetwork/TcpChannel.h"
#include "foundation/base/FatalError.h"

namespace {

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
    int events = WaitSocketWritable(socket, CTcpClient::GetConnectTimeoutMs());
    if (events == 0) {
        *failure = kTimeoutText;
        close(socket);
        return false;
    }
    struct sockaddr_storage peer;
    socklen_t length = sizeof(peer);
    if (events < 0 || (events & POLLOUT) == 0 ||
        getpeername(socket, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0) {
        *failure = kFailedText;
        close(socket);
        return false;
    }
    return true;
}

int CTcpClient::OpenIPv4(const char* host, int port, bool noDelay)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("Create Socket Failed\n");
        RAISE_DESIGN_ERROR("Can not create socket for tcp CClient");
    }
    int on = 1;
    if (noDelay && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
        perror("setsockopt of TCP_NODELAY error");
    }
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (!SetSocketNonBlocking(fd)) {
        RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
    }
    if (port == 0) {
        REPORT_DESIGN_ERROR("Invalid port");
        close(fd);
        return -1;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!ResolveHostIPv4(host, false, &address.sin_addr)) {
        close(fd);
        return -1;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 &&
        !AwaitConnected(fd, &m_pLastFailure)) {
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
        fd = socket(AF_INET6, SOCK_STREAM, 0);
        if (fd < 0) {
            perror("Create Socket Failed\n");
            RAISE_DESIGN_ERROR("Can not create socket for tcp CClient");
        }
        int on = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
            perror("setsockopt of TCP_NODELAY error");
        }
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (!SetSocketNonBlocking(fd)) {
            RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
        }
        char portText[16];
        snprintf(portText, sizeof(portText), "%d", name->GetPort());
        struct addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* results = nullptr;
        if (getaddrinfo(name->GetHost(), portText, &hints, &results) != 0) {
            perror("Failed getaddrinfo");
            close(fd);
            return nullptr;
        }
        if (results == nullptr) {
            perror("Could not connect");
            close(fd);
            return nullptr;
        }
        int result = connect(fd, results->ai_addr, results->ai_addrlen);
        freeaddrinfo(results);
        if (result != 0 && !AwaitConnected(fd, &m_pLastFailure)) {
            return nullptr;
        }
    }
    m_pLastFailure = nullptr;
    return CreateChannel(fd);
}
