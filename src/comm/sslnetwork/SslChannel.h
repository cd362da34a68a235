// CSslChannel: a TCP channel carrying TLS. Owns the TLS connection (freed with the
// channel) and, like every TCP channel, the socket. Reads and writes go through the
// connection: want-read and want-write are "nothing now" (0), a closed or failed
// connection -1. Writes may be partial, and a retried write may come from another
// buffer address (the channel layer's queue), as the context allows. Disconnect sends
// the closing alert before the socket is closed. A read takes every decrypted byte
// that fits, since the reactor only sees the socket: bytes still buffered in the
// connection beyond the reader's room wait for the socket's next readiness.
// One thread at a time (see CChannel).
#ifndef VEMRA_COMM_SSLNETWORK_SSLCHANNEL_H
#define VEMRA_COMM_SSLNETWORK_SSLCHANNEL_H

#include <openssl/ssl.h>

#include "comm/tcpnetwork/TcpChannel.h"

class CSslChannel : public CTcpChannel
{
public:
    // Takes the connection, whose handshake has completed on socket.
    CSslChannel(SSL* connection, int socket);
    ~CSslChannel() override;

protected:
    int ReadImp(int size, char* buffer) override;
    int WriteImp(int length, char* data) override;
    bool DisconnectImp() override;

private:
    // Result of an SSL_read or SSL_write that moved no bytes: 0 when it only has to wait,
    // the call's own result when no error is reported, else -1 with the channel marked
    // failed.
    int ResultOfFailedCall(int result);

    SSL* m_pConnection;
    bool m_bFailed;  // a read or write failed fatally: no closing alert
};

#endif
