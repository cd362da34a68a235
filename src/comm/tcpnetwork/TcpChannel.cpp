/*
 * Wraps a connected, non-blocking TCP socket as a CChannel. ReadImp and WriteImp map recv and send
 * results to the channel's convention: a positive count, 0 for nothing possible now, or -1 for a
 * closed or failed connection.
 */
#include "comm/tcpnetwork/TcpChannel.h"

#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "comm/tcpnetwork/SocketUtil.h"
#include "foundation/base/FatalError.h"

CTcpChannel::CTcpChannel(int socket) : CChannel(CT_TCP, socket)
{
    m_szRemoteName[0] = '\0';
    if (!SetSocketNonBlocking(socket)) {
        RAISE_RUNTIME_ERROR("Can not set FIONBIO\n");
    }
}

CTcpChannel::~CTcpChannel()
{
}

const char* CTcpChannel::GetRemoteName()
{
    // The peer is looked up again on every call. The 48-byte buffer fits the longest IPv6 text,
    // and a failure leaves it "".
    GetPeerAddressText(GetSelectId(), m_szRemoteName, sizeof(m_szRemoteName));
    return m_szRemoteName;
}

int CTcpChannel::ReadImp(int size, char* buffer)
{
    if (size <= 0) {
        return 0;
    }
    ssize_t result = recv(GetSelectId(), buffer, static_cast<size_t>(size), 0);
    if (result > 0) {
        return static_cast<int>(result);
    }
    // recv returns 0 when the peer has shut down its side, so this reports the end of the
    // connection as -1.
    if (result == 0) {
        return -1;
    }
    if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
        return 0;
    }
    return -1;
}

int CTcpChannel::WriteImp(int length, char* data)
{
    if (length <= 0) {
        return 0;
    }
    ssize_t result = send(GetSelectId(), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (result > 0) {
        return static_cast<int>(result);
    }
    if (result == 0) {
        return -1;
    }
    // A full send buffer is not an error; 0 asks the caller to write again later.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return 0;
    }
    return -1;
}

bool CTcpChannel::AvailableImp()
{
    return true;
}

bool CTcpChannel::DisconnectImp()
{
    close(GetSelectId());
    return false;
}

bool CTcpChannel::CheckConnectionImp()
{
    return true;
}
