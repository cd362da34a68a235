#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "VemraFtdcUserApi.h"
#include "comm/network/Channel.h"
#include "comm/network/ClientBase.h"
#include "comm/network/ServiceName.h"
#include "comm/sslnetwork/SslClient.h"
#include "comm/sslnetwork/SslNetworkFactory.h"
#include "comm/tcpnetwork/TcpClient.h"
#include "support/ChannelHolder.h"
#include "support/HeldDoor.h"
#include "support/LoopbackTcp.h"
#include "support/SignalStorm.h"
#include "support/SslClientTestAccess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

namespace {

// A self-signed P-256 certificate made at test time, naming the given subject
// alternative names (for example "DNS:localhost,IP:127.0.0.1").
struct CTestIdentity
{
    explicit CTestIdentity(const char* names)
    {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* subject = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("test front"), -1, -1, 0);
        X509_set_issuer_name(certificate, subject);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
        X509_sign(certificate, key, EVP_sha256());
    }
    ~CTestIdentity()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    EVP_PKEY* key;
    X509* certificate;
};

// errno and the calling thread's first TLS error, in words, for a failure's message: read
// at once after the failed call, on its thread.
std::string ErrorsNow()
{
    const int code = errno;
    const char* reason = ERR_reason_error_string(ERR_peek_error());
    return "errno " + std::to_string(code) + " (" + strerror(code) +
           "), TLS error: " + (reason != nullptr ? reason : "none");
}

const char kCloseNotify[] = "the client's close_notify";

// What ended the SSL_read that gave result (<= 0), in words: kCloseNotify for the peer's
// clean close. Called at once after the read, on its thread.
std::string ReadEnd(SSL* connection, int result)
{
    const int error = SSL_get_error(connection, result);
    if (error == SSL_ERROR_ZERO_RETURN) {
        return kCloseNotify;
    }
    if (error == SSL_ERROR_WANT_READ) {
        return "no data until the deadline";
    }
    const bool cut = error == SSL_ERROR_SYSCALL ||
                     ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
    return std::string(cut ? "the connection cut without close_notify" : "a TLS failure") + " (" +
           ErrorsNow() + ")";
}

// How long a late server lets the client wait for the answer to its first handshake
// message: long enough for many signals of a storm to come during the client's wait.
const int kLateHandshakeMs = 300;

enum TServerMode
{
    SERVER_TLS_ECHO,   // handshake, echo what arrives until the connection ends
    SERVER_TLS_RESET,  // handshake, then close the socket at once
    SERVER_TLS_HOLD,   // handshake, then read nothing until the server's end
    SERVER_TLS_LATE,   // as SERVER_TLS_ECHO, its handshake begun kLateHandshakeMs after the accept
    SERVER_CLOSE,      // plain TCP: accept and close at once
    SERVER_SILENT      // never accepts: the handshake gets no answer
};

// A loopback server on an ephemeral port serving one connection in its own thread. The
// thread waits for its connection, and for the client's bytes, until the test's deadline or
// the server's end, whichever comes first, so that a client that never comes, or never
// sends, never holds the destructor's join: the destructor shuts the connection down, which
// ends a read the handshake or the echo is blocked in. An echo write that fails fails the
// test on the server's thread and closes the connection, so the client waits for nothing.
class CTestServer
{
public:
    CTestServer(TServerMode mode, CTestIdentity* identity) : m_nMode(mode), m_pIdentity(identity)
    {
        m_nListen = socket(AF_INET, SOCK_STREAM, 0);
        m_nPort = BindLoopbackTcp(m_nListen, 4);
        if (mode != SERVER_SILENT) {
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~CTestServer()
    {
        {
            std::lock_guard<std::mutex> lock(m_connectionMutex);
            m_bStop = true;
            if (m_nConnection >= 0) {
                shutdown(m_nConnection, SHUT_RDWR);
            }
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_nListen);
    }
    int GetPort() const { return m_nPort; }
    // How the echoed connection ended (ReadEnd), "" until then.
    std::string GetEnd()
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        return m_end;
    }

private:
    void Serve()
    {
        // Its writes (an alert to a client that has gone, after the destructor's shutdown)
        // fail with EPIPE instead of raising SIGPIPE in the process: the signal is blocked on
        // this thread, and one pending on it goes with it. SIGUSR1, which a test may send to
        // every thread, is blocked too: the server stands for a peer in another process, and
        // its reads, bounded by a receive timeout, would end at the first one.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigaddset(&pipe, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const auto end = WaitEnd();
        struct pollfd pending = {m_nListen, POLLIN, 0};
        while (poll(&pending, 1, kWaitSliceMs) != 1) {
            if (m_bStop || std::chrono::steady_clock::now() >= end) {
                return;
            }
        }
        int fd = accept(m_nListen, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_connectionMutex);
            if (m_bStop) {
                close(fd);
                return;
            }
            m_nConnection = fd;
        }
        // The handshake and the echo's reads end by the deadline.
        const int leftMs = std::max(TestTimeLeftMs(), 1);  // 0 would mean no bound
        struct timeval bound = {leftMs / 1000, (leftMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        if (m_nMode == SERVER_TLS_LATE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLateHandshakeMs));
        }
        if (m_nMode == SERVER_TLS_ECHO || m_nMode == SERVER_TLS_RESET ||
            m_nMode == SERVER_TLS_HOLD || m_nMode == SERVER_TLS_LATE) {
            SSL_CTX* context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(context, m_pIdentity->certificate);
            SSL_CTX_use_PrivateKey(context, m_pIdentity->key);
            SSL* connection = SSL_new(context);
            SSL_set_fd(connection, fd);
            if (SSL_accept(connection) == 1 &&
                (m_nMode == SERVER_TLS_ECHO || m_nMode == SERVER_TLS_LATE)) {
                Echo(connection);  // its failure ends only the echo: the cleanup follows
            }
            while (m_nMode == SERVER_TLS_HOLD && !m_bStop &&
                   std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
            }
            SSL_free(connection);
            SSL_CTX_free(context);
        }
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_nConnection = -1;
        close(fd);
    }

    void Echo(SSL* connection)
    {
        char buffer[256];
        int n;
        ERR_clear_error();
        while ((n = SSL_read(connection, buffer, sizeof(buffer))) > 0) {
            const int written = SSL_write(connection, buffer, n);
            ASSERT_EQ(n, written) << "the server's echo write failed: SSL error "
                                  << SSL_get_error(connection, written) << " (" << ErrorsNow()
                                  << ")";
        }
        std::string end = ReadEnd(connection, n);
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_end = end;
    }

    TServerMode m_nMode;
    CTestIdentity* m_pIdentity;
    int m_nListen;
    int m_nPort;
    std::atomic<bool> m_bStop{false};
    // The accepted connection while the thread serves it (-1 otherwise): set, shut down and
    // closed under the mutex, so that the destructor never shuts down a closed descriptor.
    // The mutex guards m_end too.
    std::mutex m_connectionMutex;
    int m_nConnection = -1;
    std::string m_end;
    std::thread m_thread;
};

std::string Location(const char* host, int port)
{
    return std::string("ssl://") + host + ":" + std::to_string(port);
}

// A channel to the location through the factory's client, as the factory's CreateChannel
// makes it (nullptr when none came), and in *failure the client's text for the last failure.
TChannelHolder Connect(CSslNetworkFactory& factory, const std::string& location,
                       std::string* failure)
{
    CServiceName name(location.c_str());
    CClientBase* client = factory.CreateClient(&name);
    if (client == nullptr) {
        *failure = "the factory made no client for " + location;
        return nullptr;
    }
    TChannelHolder channel(client->Connect(&name));
    const char* text = client->GetLastFailure();
    *failure = text != nullptr ? text : "(no failure text)";
    delete client;
    return channel;
}

// Reads until count bytes arrived, the peer stops or the test's deadline passes (poll on
// the channel's socket, in short slices).
std::string ReadSome(CChannel* channel, size_t count)
{
    std::string text;
    const auto end = WaitEnd();
    while (text.size() < count && std::chrono::steady_clock::now() < end) {
        struct pollfd wait = {channel->GetSelectId(), POLLIN, 0};
        poll(&wait, 1, kWaitSliceMs);
        char buffer[64];
        int n = channel->Read(sizeof(buffer), buffer);
        if (n < 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

}  // namespace

TEST(SslTest, FactoryServesSslSchemesOnlyAndLeavesTheChainAsFound)
{
    CNetworkFactory* head = CNetworkFactory::GetInstance();
    {
        CSslNetworkFactory factory;
        EXPECT_EQ(&factory, CNetworkFactory::GetInstance());
        const struct
        {
            const char* location;
            bool ssl;
        } cases[] = {
            {"ssl://127.0.0.1:1", true}, {"ssl6://::1:1", true}, {"tcp://127.0.0.1:1", false}};
        for (const auto& c : cases) {
            CServiceName name(c.location);
            CClientBase* client = CNetworkFactory::GetInstance()->CreateClient(&name);
            ASSERT_NE(nullptr, client) << c.location;
            EXPECT_EQ(c.ssl, dynamic_cast<CSslClient*>(client) != nullptr) << c.location;
            EXPECT_NE(nullptr, dynamic_cast<CTcpClient*>(client)) << c.location;
            delete client;
        }
    }
    EXPECT_EQ(head, CNetworkFactory::GetInstance());
}

// Each case that can wait out the library's handshake (31 tries of 1 s) when the peer never
// answers is a test of its own, with its own deadline: two such cases in one test would
// near the deadline, three pass it.
class SslPeerTest : public testing::TestWithParam<const char*>
{
};

// The channel works, and closing it as the library does ends the connection cleanly: the
// peer gets close_notify, so it can tell the close from a cut connection.
TEST_P(SslPeerTest, VerifiedPeerGivesAWorkingChannelThatClosesCleanly)
{
    CTestIdentity identity("DNS:localhost,IP:127.0.0.1");
    CTestServer server(SERVER_TLS_ECHO, &identity);
    CSslNetworkFactory factory;
    ASSERT_TRUE(factory.AddTrustAnchor(identity.certificate));
    std::string failure;
    TChannelHolder channel = Connect(factory, Location(GetParam(), server.GetPort()), &failure);
    ASSERT_NE(nullptr, channel) << "the client failed: " << failure;
    EXPECT_STREQ("127.0.0.1", channel->GetRemoteName());
    char ping[] = "ping";
    const int written = channel->Write(4, ping);
    ASSERT_EQ(4, written) << "the client's write failed: " << ErrorsNow();
    ASSERT_EQ("ping", ReadSome(channel.get(), 4)) << "the echo did not come back";
    EXPECT_FALSE(channel->Disconnect());
    channel.reset();
    std::string end;
    ASSERT_TRUE(WaitFor([&] { return !(end = server.GetEnd()).empty(); }))
        << "the server never saw the connection end";
    EXPECT_TRUE(end == kCloseNotify)
        << "closing the channel should end the connection with close_notify, but the server saw "
        << end;
}

INSTANTIATE_TEST_SUITE_P(Hosts, SslPeerTest, testing::Values("127.0.0.1", "localhost"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == 'l' ? "Name" : "Address");
                         });

TEST(SslTest, WritesToAPeerThatHasGoneFailWithoutASignal)
{
    CTestIdentity identity("IP:127.0.0.1");
    CTestServer server(SERVER_TLS_RESET, &identity);
    CSslNetworkFactory factory;
    factory.AddTrustAnchor(identity.certificate);
    std::string failure;
    TChannelHolder channel = Connect(factory, Location("127.0.0.1", server.GetPort()), &failure);
    ASSERT_NE(nullptr, channel) << "the client failed: " << failure;
    // Once the peer's close has arrived, a write draws its reset and the next one
    // fails with a broken pipe, which must come back as -1, not as a signal.
    struct pollfd closed = {channel->GetSelectId(), POLLRDHUP, 0};
    ASSERT_EQ(1, poll(&closed, 1, TestTimeLeftMs()));
    char data[1024] = {};
    int result = 0;
    // Writes until one fails (a full buffer gives 0: the next try waits for room a while).
    EXPECT_TRUE(WaitFor([&] {
        result = channel->Write(sizeof(data), data);
        if (result == 0) {
            struct pollfd wait = {channel->GetSelectId(), POLLOUT, 0};
            poll(&wait, 1, kWaitSliceMs);
        }
        return result < 0;
    }));
    EXPECT_EQ(-1, result);
}

// A write the socket had no room for is retried by the channel layer from its queue, whose
// buffer may since have moved (the queue grew): the retry of the same bytes from another
// address goes on, where TLS alone would refuse it as a bad retry and end the connection.
TEST(SslTest, WriteRetriedFromAMovedBufferGoesOn)
{
    CTestIdentity identity("IP:127.0.0.1");
    CTestServer server(SERVER_TLS_HOLD, &identity);
    CSslNetworkFactory factory;
    factory.AddTrustAnchor(identity.certificate);
    std::string failure;
    TChannelHolder channel = Connect(factory, Location("127.0.0.1", server.GetPort()), &failure);
    ASSERT_NE(nullptr, channel) << "the client failed: " << failure;
    int small = 4096;
    setsockopt(channel->GetSelectId(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    std::string block(65536, 'q');
    int result = 1;
    // The peer reads nothing: the socket fills and a write finds no room.
    ASSERT_TRUE(WaitFor("a write that finds the socket full", [&] {
        result = channel->Write(static_cast<int>(block.size()), &block[0]);
        return result <= 0;
    }));
    ASSERT_EQ(0, result) << "a write to a full socket failed: " << ErrorsNow();
    std::string moved(block);
    const int retried = channel->Write(static_cast<int>(moved.size()), &moved[0]);
    EXPECT_LE(0, retried) << "the retry of the same bytes from a moved buffer failed ("
                          << ErrorsNow() << "): the connection ends over a queue that grew";
}

struct HandshakeFailureCase
{
    const char* name;
    TServerMode mode;
    bool servedForAnotherHost;  // else for 127.0.0.1
    bool trusted;               // the served certificate is a trust anchor
    const char* text;
};

// The case's name, in GoogleTest's and CTest's names of the test.
void PrintTo(const HandshakeFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class SslHandshakeFailureTest : public testing::TestWithParam<HandshakeFailureCase>
{
protected:
    // The library's wait per handshake try, as it was before the test.
    void TearDown() override { CSslClientTestAccess::SetHandshakeWaitMs(1000); }
};

TEST_P(SslHandshakeFailureTest, GivesNoChannelAndItsText)
{
    const HandshakeFailureCase& c = GetParam();
    CTestIdentity identity(c.servedForAnotherHost ? "IP:127.0.0.9" : "IP:127.0.0.1");
    // A short wait only where the wait itself is the failure: a failing server may take
    // longer than 2 ms to answer or close on a loaded machine.
    CSslClientTestAccess::SetHandshakeWaitMs(c.mode == SERVER_SILENT ? 2 : 1000);
    CTestServer server(c.mode, &identity);
    CSslNetworkFactory factory;
    if (c.trusted) {
        factory.AddTrustAnchor(identity.certificate);
    }
    CServiceName name(Location("127.0.0.1", server.GetPort()).c_str());
    CClientBase* client = factory.CreateClient(&name);
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(nullptr, TChannelHolder(client->Connect(&name)));
    const char* failure = client->GetLastFailure();
    EXPECT_STREQ(c.text, failure);
    delete client;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SslHandshakeFailureTest,
    testing::Values(HandshakeFailureCase{"CertificateNotSignedByATrustAnchor", SERVER_TLS_ECHO,
                                         false, false, "Can not connect to SSL server"},
                    HandshakeFailureCase{"CertificateForAnotherHost", SERVER_TLS_ECHO, true, true,
                                         "Can not connect to SSL server"},
                    HandshakeFailureCase{"PlainServerThatCloses", SERVER_CLOSE, false, false,
                                         "Can not connect to SSL server"},
                    HandshakeFailureCase{"ServerThatNeverAnswers", SERVER_SILENT, false, false,
                                         "Connect to SSL server timeout"}),
    [](const testing::TestParamInfo<HandshakeFailureCase>& info) {
        return std::string(info.param.name);
    });

TEST(SslTest, HandshakeOnAGivenSocketClosesItWhenItFails)
{
    CTestServer server(SERVER_CLOSE, nullptr);
    CSslNetworkFactory factory;
    CServiceName name(Location("127.0.0.1", server.GetPort()).c_str());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.GetPort()));
    ASSERT_EQ(0, connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
    CSslClient client(factory.GetContext());
    EXPECT_EQ(nullptr, TChannelHolder(client.Connect(&name, fd)));
    EXPECT_STREQ("Can not connect to SSL server", client.GetLastFailure());
    errno = 0;
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    EXPECT_EQ(EBADF, errno);
}

// Signals sent again and again to every thread (the handler the user API installs as an
// object is made in place) while the client connects (through a held door: its connect
// stays pending for about a second), waits for the server's late answers in its handshake,
// writes and reads: every wait interrupted resumes, so the connect and the handshake
// succeed and the echo comes back whole.
TEST(SslTest, SignalsInterruptingEveryWaitFailNothing)
{
    {
        const std::string prefix = MakeTempDir("vemra_ssl_signal_");
        ASSERT_FALSE(prefix.empty()) << "no temporary directory for the user API's files";
        CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
        api->Release();
        RemoveTempDir(prefix);
    }
    CTestIdentity identity("IP:127.0.0.1");
    CTestServer server(SERVER_TLS_LATE, &identity);
    CSslNetworkFactory factory;
    ASSERT_TRUE(factory.AddTrustAnchor(identity.certificate));
    CSignalStorm storm;
    ASSERT_TRUE(storm.Start())
        << "SIGUSR1 has no handler once a user API object was made: the storm would end the "
           "process";
    CHeldDoor door(server.GetPort());
    std::string failure;
    TChannelHolder channel;
    {
        // The client connects on a thread of the test's; joined however the scope is left.
        std::thread client(
            [&] { channel = Connect(factory, Location("127.0.0.1", door.Port()), &failure); });
        struct CJoin
        {
            std::thread& thread;
            ~CJoin() { thread.join(); }
        } join{client};
        EXPECT_TRUE(door.OpenOncePending()) << "the client's connect never stayed pending";
    }
    ASSERT_NE(nullptr, channel)
        << "the connect and the handshake should resume their waits after each signal and "
           "succeed, but failed: "
        << failure;
    EXPECT_EQ(1, door.Relayed()) << "one connection came through the held door";
    char ping[] = "ping";
    int written = 0;
    ASSERT_TRUE(WaitFor("the client's write", [&] {
        const int n = channel->Write(4 - written, ping + written);
        written += n > 0 ? n : 0;
        return n < 0 || written == 4;
    }));
    ASSERT_EQ(4, written) << "the client's write failed: " << ErrorsNow();
    EXPECT_EQ("ping", ReadSome(channel.get(), 4)) << "the echo did not come back whole";
    channel.reset();
    std::string end;
    ASSERT_TRUE(WaitFor([&] { return !(end = server.GetEnd()).empty(); }))
        << "the server never saw the connection end";
    EXPECT_TRUE(end == kCloseNotify) << "the connection should end with close_notify, but the "
                                        "server saw "
                                     << end;
    storm.Stop();
    EXPECT_GT(storm.Sent(), 0) << "the storm sent no signal";
    RecordProperty("signals_sent", std::to_string(storm.Sent()));
}
