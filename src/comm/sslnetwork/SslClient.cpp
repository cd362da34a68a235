/*
 * Connects over TCP, then runs a non-blocking TLS client handshake on the socket, polling between
 * tries, before wrapping the connection in a CSslChannel. The Connect overloads hold the
 * location's host in m_pPeerHost only while they run, so a CreateChannel reached within them ties
 * the certificate check to that host, and one reached otherwise checks the chain only. Every
 * failure goes through Fail, which records the text and releases the connection and the socket.
 */
#include "comm/sslnetwork/SslClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "comm/network/ServiceName.h"
#include "comm/sslnetwork/SslChannel.h"
#include "comm/sslnetwork/SslSocketBio.h"
#include "comm/tcpnetwork/SocketUtil.h"

namespace {

// With the 1000 ms default wait, a peer that never finishes keeps the caller for about 31 s before
// the timeout text.
const int kHandshakeTries = 31;
std::atomic<int> g_handshakeWaitMs{1000};

bool IsAddressText(const char* host)
{
    // Sixteen bytes hold either an IPv4 or an IPv6 address; only whether the text parses matters.
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// One of the handshake's waits: until the socket is ready for events or timeoutMs have
// passed. A signal that interrupts it does not end it (nor spend a try): the rest is waited.
void WaitHandshakeStep(int socket, short events, int timeoutMs)
{
    // The deadline is fixed once, so a 1000 ms wait interrupted at 400 ms resumes with about 600
    // ms left. Readiness, timeout and other errors all return and lead to the next try.
    const int64_t deadline = SocketClockMs() + timeoutMs;
    for (;;) {
        struct pollfd wait;
        wait.fd = socket;
        wait.events = events;
        wait.revents = 0;
        const int64_t left = deadline - SocketClockMs();
        if (poll(&wait, 1, left > 0 ? static_cast<int>(left) : 0) >= 0 || errno != EINTR) {
            return;
        }
    }
}

}  // namespace

void CSslClient::SetHandshakeWaitMs(int milliseconds)
{
    // Atomic because tests may change it while clients on other threads read it.
    g_handshakeWaitMs.store(milliseconds);
}

int CSslClient::GetHandshakeWaitMs()
{
    return g_handshakeWaitMs.load();
}

CSslClient::CSslClient(SSL_CTX* context) : m_pContext(context), m_pPeerHost(nullptr)
{
}

CSslClient::~CSslClient()
{
}

CChannel* CSslClient::Connect(CServiceName* name)
{
    m_pPeerHost = name->GetHost();
    CChannel* channel = CTcpClient::Connect(name);
    // Cleared so a later CreateChannel keeps no pointer into this name's text.
    m_pPeerHost = nullptr;
    return channel;
}

CChannel* CSslClient::Connect(CServiceName* name, int socket)
{
    m_pPeerHost = name->GetHost();
    CChannel* channel = CreateChannel(socket);
    m_pPeerHost = nullptr;
    return channel;
}

CChannel* CSslClient::Fail(const char* text, SSL* connection, int socket)
{
    m_pLastFailure = text;
    if (connection != nullptr) {
        SSL_free(connection);
    }
    close(socket);
    return nullptr;
}

CChannel* CSslClient::CreateChannel(int socket)
{
    SSL* connection = m_pContext != nullptr ? SSL_new(m_pContext) : nullptr;
    if (connection == nullptr) {
        return Fail("client SSL_new error", nullptr, socket);
    }
    BIO* bio = NewSslSocketBio(socket);
    // Non-blocking, so SSL_connect returns want-read or want-write instead of blocking; BIO_free
    // ignores a null bio.
    if (bio == nullptr || !SetSocketNonBlocking(socket)) {
        BIO_free(bio);
        return Fail("client SSL_new error", connection, socket);
    }
    // From here the connection owns the bio, so freeing the connection frees it too.
    SSL_set_bio(connection, bio, bio);
    if (m_pPeerHost != nullptr) {
        // The TCP client connects a missing host to the local one; check that name.
        const char* host = m_pPeerHost[0] != '\0' ? m_pPeerHost : "127.0.0.1";
        bool named = false;
        if (IsAddressText(host)) {
            named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), host) == 1;
        } else {
            named = SSL_set1_host(connection, host) == 1 &&
                    SSL_set_tlsext_host_name(connection, host) == 1;
        }
        if (!named) {
            return Fail("Can not connect to SSL server", connection, socket);
        }
    }

    bool connected = false;
    for (int i = 0; i < kHandshakeTries && !connected; ++i) {
        ERR_clear_error();
        int result = SSL_connect(connection);
        if (result > 0) {
            connected = true;
            break;
        }
        short events = 0;
        // Any other error, such as a failed verification or a closed peer, ends the handshake at
        // once.
        switch (SSL_get_error(connection, result)) {
        case SSL_ERROR_WANT_READ:
            events = POLLIN;
            break;
        case SSL_ERROR_WANT_WRITE:
            events = POLLOUT;
            break;
        default:
            return Fail("Can not connect to SSL server", connection, socket);
        }
        WaitHandshakeStep(socket, events, GetHandshakeWaitMs());
    }
    if (!connected) {
        return Fail("Connect to SSL server timeout", connection, socket);
    }

    // The peer must have sent a certificate; the new reference is dropped right away.
    X509* certificate = SSL_get1_peer_certificate(connection);
    if (certificate == nullptr) {
        return Fail("Get perr certificate error", connection, socket);
    }
    X509_free(certificate);
    if (SSL_get_verify_result(connection) != X509_V_OK) {
        return Fail("Can not connect to SSL server", connection, socket);
    }
    m_pLastFailure = nullptr;
    return new CSslChannel(connection, socket);
}
