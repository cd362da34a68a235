/*
 * Per-peer datagram channel: reads are filtered by the peer's address and port. On a shared server
 * socket each datagram is peeked first, so a stranger's datagram stays queued. Each write sends
 * one datagram to the stored peer. Destruction removes the peer from the server's table.
 */
#include "comm/ptopudpnetwork/PTOPUdpChannel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "comm/ptopudpnetwork/PTOPUdpServer.h"
#include "comm/tcpnetwork/SocketUtil.h"
#include "foundation/base/FatalError.h"

CPTOPUdpChannel::CPTOPUdpChannel(int socket, const sockaddr_in& peer, CPTOPUdpServer* server)
    : CChannel(CT_PTOPUDP, socket), m_nSocket(socket), m_peer(peer), m_pServer(server)
{
    m_szRemoteName[0] = '\0';
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        RAISE_RUNTIME_ERROR("Can not setsockopt\n");
    }
}

CPTOPUdpChannel::~CPTOPUdpChannel()
{
    if (m_pServer != nullptr) {
        // Frees the peer's key so its next datagram can make a new channel at Accept.
        m_pServer->removeClient(m_peer);
    }
}

const char* CPTOPUdpChannel::GetRemoteName()
{
    if (!GetPeerAddressText(m_nSocket, m_szRemoteName, sizeof(m_szRemoteName))) {
        m_szRemoteName[0] = '\0';
    }
    return m_szRemoteName;
}

static bool IsTransient(int error)
{
    // errno 0 also counts as transient: a failure that set nothing reads as "no data now".
    return error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool CPTOPUdpChannel::IsPeer(const sockaddr_in& sender) const
{
    return sender.sin_addr.s_addr == m_peer.sin_addr.s_addr && sender.sin_port == m_peer.sin_port;
}

int CPTOPUdpChannel::ReadImp(int size, char* buffer)
{
    if (size <= 0 || buffer == nullptr) {
        return 0;
    }
    sockaddr_in sender;
    if (m_pServer != nullptr) {
        // Another channel of the server, or the server itself, takes a stranger's datagram.
        memset(&sender, 0, sizeof(sender));
        socklen_t senderLength = sizeof(sender);
        // errno is cleared so the check below never sees a value left over from an earlier call.
        errno = 0;
        // MSG_PEEK leaves the datagram queued; only the sender address matters here, and the bytes
        // are read again below.
        ssize_t peeked = recvfrom(m_nSocket, buffer, static_cast<size_t>(size), MSG_PEEK,
                                  reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (peeked < 0) {
            return IsTransient(errno) ? 0 : -1;
        }
        if (!IsPeer(sender)) {
            return 0;
        }
    }

    iovec part;
    part.iov_base = buffer;
    part.iov_len = static_cast<size_t>(size);
    msghdr message;
    memset(&message, 0, sizeof(message));
    memset(&sender, 0, sizeof(sender));
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    errno = 0;
    ssize_t taken = recvmsg(m_nSocket, &message, 0);
    if (taken < 0) {
        return IsTransient(errno) ? 0 : -1;
    }
    if (m_pServer == nullptr && !IsPeer(sender)) {
        // A stranger on a client's socket has no other reader: dropped.
        return 0;
    }
    if ((message.msg_flags & MSG_TRUNC) != 0) {
        // Longer than the buffer: what fits would be an incomplete datagram.
        return 0;
    }
    if (taken == 0) {
        // A datagram socket has no end of stream: an empty datagram carries nothing.
        return 0;
    }
    // The sender already matched on address and port, so this only refreshes the stored struct
    // with what the kernel reported.
    m_peer = sender;
    return static_cast<int>(taken);
}

int CPTOPUdpChannel::WriteImp(int length, char* data)
{
    if (length < 0) {
        return -1;
    }
    errno = 0;
    ssize_t sent = sendto(m_nSocket, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&m_peer), sizeof(m_peer));
    // A sendto result of 0 counts as a failure, as does any error other than would-block or
    // interrupt; those two return 0 so the caller retries.
    if (sent > 0) {
        return static_cast<int>(sent);
    }
    if (sent == 0) {
        return -1;
    }
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

bool CPTOPUdpChannel::AvailableImp()
{
    return true;
}

bool CPTOPUdpChannel::DisconnectImp()
{
    // A server's channel shares the server's socket, and the server closes that socket.
    if (m_pServer == nullptr) {
        close(m_nSocket);
    }
    return false;
}

bool CPTOPUdpChannel::CheckConnectionImp()
{
    return true;
}
