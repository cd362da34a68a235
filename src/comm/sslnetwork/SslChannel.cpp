#include "comm/sslnetwork/SslChannel.h"

#include <openssl/err.h>

CSslChannel::CSslChannel(SSL* connection, int socket)
    : CTcpChannel(socket), m_pConnection(connection), m_bFailed(false)
{
}

CSslChannel::~CSslChannel()
{
    // The closing alert can only go while the socket is still this channel's.
    if (IsConnected() && !m_bFailed) {
        SSL_shutdown(m_pConnection);
    }
    SSL_free(m_pConnection);
}

int CSslChannel::ResultOfFailedCall(int result)
{
    switch (SSL_get_error(m_pConnection, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return 0;
    case SSL_ERROR_NONE:
        return result;
    default:
        m_bFailed = true;
        return -1;
    }
}

int CSslChannel::ReadImp(int size, char* buffer)
{
    if (size <= 0) {
        return 0;
    }
    ERR_clear_error();
    int result = SSL_read(m_pConnection, buffer, size);
    if (result > 0) {
        // Bytes already decrypted do not make the socket readable again: hand over as
        // many of them as fit now.
        while (result < size && SSL_pending(m_pConnection) > 0) {
            int more = SSL_read(m_pConnection, buffer + result, size - result);
            if (more <= 0) {
                break;
            }
            result += more;
        }
        return result;
    }
    return ResultOfFailedCall(result);
}

int CSslChannel::WriteImp(int length, char* data)
{
    if (length <= 0) {
        return 0;
    }
    ERR_clear_error();
    int result = SSL_write(m_pConnection, data, length);
    if (result > 0) {
        return result;
    }
    return ResultOfFailedCall(result);
}

bool CSslChannel::DisconnectImp()
{
    // After a fatal error the connection must not send its closing alert.
    if (!m_bFailed) {
        ERR_clear_error();
        SSL_shutdown(m_pConnection);
    }
    return CTcpChannel::DisconnectImp();
}
