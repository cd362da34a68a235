/*
 * Datagram server: one bound socket is shared by all its channels, with a mutex-guarded table
 * keyed by the sender's "address:port" text. Accept peeks at the sender of the next datagram. When
 * registerClient accepts that sender as new, Accept hands out a channel on the same socket. A
 * channel's destructor calls removeClient, so the same peer can later get a new channel.
 */
#include "comm/ptopudpnetwork/PTOPUdpServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "comm/network/ServiceName.h"
#include "comm/ptopudpnetwork/PTOPUdpChannel.h"
#include "comm/tcpnetwork/SocketUtil.h"
#include "foundation/base/FatalError.h"

namespace {

const int kSocketBufferSize = 1048576;
// Only the sender's address is wanted from the peek, so a small buffer is enough; MSG_PEEK leaves
// the datagram for the new channel.
const int kAcceptPeekSize = 50;

// "%s:%d" of a sender: dotted IPv4 address and decimal port.
std::string PeerKey(const sockaddr_in& peer, bool* anyAddress)
{
    char address[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address)) == nullptr) {
        address[0] = '\0';
    }
    *anyAddress = strcmp(address, "0.0.0.0") == 0;
    char key[INET_ADDRSTRLEN + 8];
    snprintf(key, sizeof(key), "%s:%d", address, ntohs(peer.sin_port));
    return key;
}

}  // namespace

CPTOPUdpServer::CPTOPUdpServer(CServiceName* name) : CServerBase(name), m_nSocket(-1)
{
    m_nSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_nSocket < 0) {
        RAISE_RUNTIME_ERROR("Can not create socket for peer-to-peer udp CServer");
    }
    // No SO_REUSEADDR or SO_REUSEPORT: a unicast port shared with another socket would let
    // that socket take the datagrams sent to the server, and port 0 could then be given a
    // port another socket holds.
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    int port = name->GetPort();
    // A port out of range binds to 0 here but is refused just below; for example, 70000 raises the
    // bind error.
    local.sin_port = htons(static_cast<uint16_t>(port > 0 && port <= 65535 ? port : 0));
    if ((port < 0 || port > 65535) ||
        bind(m_nSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        RAISE_RUNTIME_ERROR("Can not bind port for peer-to-peer udp CServer");
    }
    if (!SetSocketNonBlocking(m_nSocket)) {
        RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
    }
    int size = kSocketBufferSize;
    setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(m_nSocket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

CPTOPUdpServer::~CPTOPUdpServer()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The table is cleared under the same lock that removeClient takes.
        m_peers.clear();
    }
    close(m_nSocket);
}

CChannel* CPTOPUdpServer::Accept(int wait)
{
    (void)wait;
    char scratch[kAcceptPeekSize];
    sockaddr_in sender;
    memset(&sender, 0, sizeof(sender));
    socklen_t senderLength = sizeof(sender);
    recvfrom(m_nSocket, scratch, sizeof(scratch), MSG_PEEK, reinterpret_cast<sockaddr*>(&sender),
             &senderLength);
    if (registerClient(sender)) {
        return CreateChannel(m_nSocket, sender);
    }
    return nullptr;
}

int CPTOPUdpServer::GetId()
{
    return m_nSocket;
}

bool CPTOPUdpServer::registerClient(const sockaddr_in& sender)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    bool anyAddress = false;
    std::string key = PeerKey(sender, &anyAddress);
    // A sender already in the table keeps being read by its existing channel, so no second channel
    // is made.
    if (anyAddress || m_peers.count(key) != 0) {
        return false;
    }
    m_peers[key] = sender.sin_port;
    printf("create peer-to-peer channel ok %s\n", key.c_str());
    fflush(stdout);
    return true;
}

void CPTOPUdpServer::removeClient(const sockaddr_in& peer)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    bool anyAddress = false;
    std::string key = PeerKey(peer, &anyAddress);
    // Erasing an unknown key does nothing and prints nothing.
    if (m_peers.erase(key) != 0) {
        printf("remove peer-to-peer channel ok %s\n", key.c_str());
        fflush(stdout);
    }
}

CChannel* CPTOPUdpServer::CreateChannel(int socket, const sockaddr_in& peer)
{
    return new CPTOPUdpChannel(socket, peer, this);
}

int CPTOPUdpServer::GetPeerCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_peers.size());
}
