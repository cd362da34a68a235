// CSslClient: the client of the "ssl" and "ssl6" schemes: the TCP client's connect
// (IPv6 for "ssl6"), then a TLS client handshake on the socket before the channel is
// handed out. Uses the factory's context (not owned; the factory outlives the client).
//
// The handshake verifies the peer: its certificate chain must lead to a trust anchor of
// the context and its certificate must name the host of the location given to Connect
// (an IP address text is matched against the certificate's IP addresses, a name
// against its DNS names; the name also goes out as the server name indication). A
// client asked for CreateChannel without a location checks the chain only.
//
// Handshake bounds: at most 31 tries, each waiting at most 1 second (poll) for the
// socket. Failure texts: "client SSL_new error", "Can not connect to SSL server"
// (refused, broken or unverified peer), "Connect to SSL server timeout", "Get perr
// certificate error" (no certificate). Every failure closes the socket.
// Runs on the thread that asks for a channel; holds no lock.
#ifndef VEMRA_COMM_SSLNETWORK_SSLCLIENT_H
#define VEMRA_COMM_SSLNETWORK_SSLCLIENT_H

#include <openssl/ssl.h>

#include "comm/tcpnetwork/TcpClient.h"

class CSslClient : public CTcpClient
{
public:
    explicit CSslClient(SSL_CTX* context);
    ~CSslClient() override;

    CChannel* Connect(CServiceName* name) override;
    CChannel* Connect(CServiceName* name, int socket) override;
    using CTcpClient::Connect;

    // The handshake on a connected socket; a new CSslChannel, or null (socket closed).
    CChannel* CreateChannel(int socket) override;

    // Wait of one handshake try, 1000 ms.
    static int GetHandshakeWaitMs();

private:
    // Test seam, reached through CSslClientTestAccess (tests/support): tests shorten
    // the wait.
    friend struct CSslClientTestAccess;
    static void SetHandshakeWaitMs(int milliseconds);

    // Fails the handshake: sets the text, frees the connection, closes the socket.
    CChannel* Fail(const char* text, SSL* connection, int socket);

    SSL_CTX* m_pContext;
    // The host of the location being connected (the service name's text), or null.
    const char* m_pPeerHost;
};

#endif
