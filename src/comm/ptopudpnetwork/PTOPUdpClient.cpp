#include "comm/ptopudpnetwork/PTOPUdpClient.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

#include "comm/network/ErrorLine.h"
#include "comm/network/ServiceName.h"
#include "comm/ptopudpnetwork/PTOPUdpChannel.h"
#include "comm/tcpnetwork/SocketUtil.h"
#include "foundation/base/FatalError.h"

namespace {

const int kSocketBufferSize = 1048576;

}  // namespace

CPTOPUdpClient::CPTOPUdpClient() : m_nSocket(-1)
{
}

CPTOPUdpClient::~CPTOPUdpClient()
{
}

CChannel* CPTOPUdpClient::CreateChannel(const sockaddr_in& peer)
{
    return new CPTOPUdpChannel(m_nSocket, peer, nullptr);
}

CChannel* CPTOPUdpClient::Connect(CServiceName* name)
{
    m_pLastFailure = nullptr;
    // No SO_REUSEADDR: the port the system gives the socket is then one that no other
    // socket holds, and no other socket can bind it while this one lives, so every
    // datagram sent to it reaches this channel.
    m_nSocket = socket(AF_INET, SOCK_DGRAM, 0);

    sockaddr_in peer;
    memset(&peer, 0, sizeof(peer));
    peer.sin_family = AF_INET;
    int port = name->GetPort();
    if (port <= 0 || port > 65535) {
        REPORT_DESIGN_ERROR("Invalid port");
        if (m_nSocket >= 0) {
            close(m_nSocket);
        }
        m_nSocket = -1;
        return nullptr;
    }
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (!ResolveHostIPv4(name->GetHost(), false, &peer.sin_addr)) {
        if (m_nSocket >= 0) {
            close(m_nSocket);
        }
        m_nSocket = -1;
        return nullptr;
    }

    if (m_nSocket < 0 || !SetSocketNonBlocking(m_nSocket)) {
        RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
    }
    int size = kSocketBufferSize;
    setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(m_nSocket, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    return CreateChannel(peer);
}
