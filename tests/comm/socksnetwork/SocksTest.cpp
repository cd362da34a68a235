#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/network/ServiceName.h"
#include "comm/socksnetwork/SocksClient.h"
#include "comm/socksnetwork/SocksHandshake.h"
#include "comm/socksnetwork/SocksNetworkFactory.h"
#include "support/ChannelHolder.h"
#include "support/ConsoleCapture.h"
#include "support/ProcessResources.h"
#include "support/ProxyProcess.h"
#include "support/ScriptedStubServer.h"
#include "support/SocksWaitTestAccess.h"
#include "support/WaitFor.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Reads the first byte the front side sent after the handshake: the byte, -1 when the
// channel failed, -2 when none came by the test's deadline.
int FirstFrontByte(CChannel* channel)
{
    int result = -2;
    WaitFor([&] {
        char byte = 0;
        int got = channel->Read(1, &byte);
        if (got == 1) {
            result = static_cast<unsigned char>(byte);
        } else if (got < 0) {
            result = -1;
        }
        return result != -2;
    });
    return result;
}

struct Outcome
{
    TChannelHolder channel;
    std::string failure;
};

// valid: whether the location is expected to pass the address parse (the client is
// also driven with locations that registration would refuse).
Outcome Connect(const std::string& location, bool valid = true)
{
    CServiceName name(location.c_str());
    EXPECT_EQ(valid, name.IsValid()) << name.GetReason();
    CSocksClient client;
    Outcome outcome;
    outcome.channel.reset(client.Connect(&name));
    if (client.GetLastFailure() != nullptr) {
        outcome.failure = client.GetLastFailure();
    }
    if (outcome.channel) {
        outcome.channel->SetRemoteLocation(name.GetDisplayLocation());
    }
    return outcome;
}

// A case that talks to a proxy is a test of its own (a parameterised test over its table),
// with its own deadline: a client that never sends what the proxy waits for waits out the
// library's 30 s for a step's answer, and two such cases in one test would near the
// deadline, three pass it.
template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

std::string Via(const CScriptedStubServer& proxy, const std::string& scheme,
                const std::string& target, const std::string& credentials = "")
{
    return scheme + "://" + target + "/" + credentials + proxy.GetAddress();
}

// --- request bytes, worked out by hand --------------------------------------------

TEST(SocksRequestTest, Socks4SendsVersionPortAddressAndUserId)
{
    CScriptedStubServer proxy;
    proxy.Expect(12).Send(B({0x00, 0x5A, 0, 0, 0, 0, 0, 0})).Send(Text("F"));
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks4", "127.0.0.1:8080", "bob@"));
    ASSERT_NE(nullptr, out.channel) << out.failure;
    EXPECT_EQ('F', FirstFrontByte(out.channel.get()));
    EXPECT_EQ(B({0x04, 0x01, 0x1F, 0x90, 0x7F, 0x00, 0x00, 0x01, 'b', 'o', 'b', 0x00}),
              proxy.Received());
    EXPECT_STREQ("SOCKS4 request granted.\n", GetProxyInfo());
}

TEST(SocksRequestTest, Socks4aSendsMarkerAddressAndTheHostName)
{
    CScriptedStubServer proxy;
    proxy.Expect(23).Send(B({0x00, 0x5A, 0, 0, 0, 0, 0, 0}));
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks4a", "front.example:80"));
    ASSERT_NE(nullptr, out.channel) << out.failure;
    EXPECT_EQ(
        Cat({B({0x04, 0x01, 0x00, 0x50, 0, 0, 0, 0x01, 0x00}), Text("front.example"), B({0})}),
        proxy.Received());
    EXPECT_STREQ("SOCKS4a request granted.\n", GetProxyInfo());
}

TEST(SocksRequestTest, Socks4aLongHostFollowsTheRequest)
{
    std::string host(240, 'h');
    std::string user(20, 'u');
    CScriptedStubServer proxy;
    proxy.Expect(8 + 21 + 241).Send(B({0x00, 0x5A, 0, 0, 0, 0, 0, 0}));
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks4a", host + ":80", user + "@"));
    ASSERT_NE(nullptr, out.channel) << out.failure;
    EXPECT_EQ(
        Cat({B({0x04, 0x01, 0x00, 0x50, 0, 0, 0, 0x01}), Text(user), B({0}), Text(host), B({0})}),
        proxy.Received());
}

// SOCKS4: a user id of 300 characters goes out cut to 253: 8 + 253 + 1 bytes.
TEST(SocksRequestTest, OverlongSocks4UserIdIsCut)
{
    CScriptedStubServer proxy;
    proxy.Expect(262).Send(B({0x00, 0x5A, 0, 0, 0, 0, 0, 0}));
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks4", "127.0.0.1:80", std::string(300, 'u') + "@"));
    ASSERT_NE(nullptr, out.channel) << out.failure;
    EXPECT_EQ(Cat({B({0x04, 0x01, 0x00, 0x50, 0x7F, 0x00, 0x00, 0x01}), Text(std::string(253, 'u')),
                   B({0})}),
              proxy.Received());
}

// SOCKS5: a user name of 256 bytes fits no length byte (an address registration refuses):
// refused, nothing sent.
TEST(SocksRequestTest, OverlongSocks5UserNameSendsNothing)
{
    CScriptedStubServer proxy;
    proxy.HoldOpen(200);
    proxy.Start();
    Outcome out =
        Connect(Via(proxy, "socks5", "127.0.0.1:80", std::string(256, 'u') + ":p@"), false);
    EXPECT_EQ(nullptr, out.channel);
    EXPECT_EQ(0u, out.failure.find("Proxy connect failed, rtn=2, errno=")) << out.failure;
    proxy.Stop();
    EXPECT_TRUE(proxy.Received().empty());
}

TEST(SocksRequestTest, Socks5WithoutUserOffersOneMethod)
{
    CScriptedStubServer proxy;
    proxy.Expect(3).Send(B({0x05, 0x00})).Expect(20);
    proxy.Send(B({0x05, 0x00, 0x00, 0x01, 0x7F, 0, 0, 1, 0x00, 0x50})).Send(Text("F"));
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks5", "front.example:80"));
    ASSERT_NE(nullptr, out.channel) << out.failure;
    EXPECT_EQ('F', FirstFrontByte(out.channel.get()));
    EXPECT_EQ(Cat({B({0x05, 0x01, 0x00}), B({0x05, 0x01, 0x00, 0x03, 0x0D}), Text("front.example"),
                   B({0x00, 0x50})}),
              proxy.Received());
}

TEST(SocksRequestTest, Socks5WithUserSendsTheSubNegotiation)
{
    CScriptedStubServer proxy;
    proxy.Expect(4).Send(B({0x05, 0x02})).Expect(15).Send(B({0x01, 0x00})).Expect(15);
    proxy.Send(B({0x05, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0}));
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks5", "10.1.2.3:443", "user:password@"));
    ASSERT_NE(nullptr, out.channel) << out.failure;
    EXPECT_EQ(Cat({B({0x05, 0x02, 0x00, 0x02}), B({0x01, 0x04}), Text("user"), B({0x08}),
                   Text("password"), B({0x05, 0x01, 0x00, 0x03, 0x08}), Text("10.1.2.3"),
                   B({0x01, 0xBB})}),
              proxy.Received());
    // The channel's remote location never shows the credentials.
    EXPECT_EQ(std::string::npos, std::string(out.channel->GetRemoteLocation()).find("password"));
}

TEST(SocksRequestTest, Socks5TooLongHostSendsNothing)
{
    CScriptedStubServer proxy;
    proxy.HoldOpen(200);
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks5", std::string(256, 'h') + ":80"));
    EXPECT_EQ(nullptr, out.channel);
    EXPECT_EQ(0u, out.failure.find("Proxy connect failed, rtn=3, errno="));
    proxy.Stop();
    EXPECT_TRUE(proxy.Received().empty());
}

// --- SOCKS5 replies read exactly by their address type ----------------------------

struct ReplyCase
{
    const char* name;
    std::vector<Bytes> pieces;  // sent with a short pause between them
};

// The case's name, in GoogleTest's and CTest's names of the test.
void PrintTo(const ReplyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SocksReplyTest : public testing::TestWithParam<ReplyCase>
{
};

TEST_P(SocksReplyTest, ConnectReplyIsTakenExactlySoFrontBytesStay)
{
    const ReplyCase& c = GetParam();
    CScriptedStubServer proxy;
    proxy.Expect(3).Send(B({5, 0})).Expect(7 + 9);
    for (const Bytes& piece : c.pieces) {
        proxy.Send(piece).Pause(20);
    }
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks5", "localhost:8080"));
    ASSERT_NE(nullptr, out.channel) << out.failure;
    EXPECT_EQ('F', FirstFrontByte(out.channel.get()));
}

INSTANTIATE_TEST_SUITE_P(
    AddressTypes, SocksReplyTest,
    testing::ValuesIn(std::vector<ReplyCase>{
        {"Ipv4", {B({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90, 'F'})}},
        {"DomainOf2", {B({5, 0, 0, 3, 2, 'a', 'b', 0x1F, 0x90, 'F'})}},
        {"DomainOf9", {Cat({B({5, 0, 0, 3, 9}), Text("localhost"), B({0x1F, 0x90, 'F'})})}},
        {"Ipv6", {Cat({B({5, 0, 0, 4}), Bytes(15, 0), B({1, 0x1F, 0x90, 'F'})})}},
        {"Split", {B({5, 0}), B({0, 1, 127}), B({0, 0, 1, 0x1F}), B({0x90, 'F'})}},
    }),
    CaseName<ReplyCase>);

// The handshake alone on a socket pair: the proxy's whole answer and the front's first
// bytes wait in the socket before the handshake starts, so a reply read one byte too far
// would take a front byte. What the handshake leaves unread must be exactly the front's.
TEST(SocksReplyLengthTest, EachAddressTypeTakesItsOwnLengthAndNoMore)
{
    struct Case
    {
        const char* what;
        Bytes reply;  // the connect reply, port 8080 (1F 90) where it has one
        int result;
        Bytes unread;  // what the handshake must leave in the socket
    };
    const Bytes front = Text("FRONT-BYTES");
    const Case cases[] = {
        // 05 00 00 01, four address bytes, the port: 10 bytes.
        {"ipv4", B({5, 0, 0, 1, 192, 0, 2, 1, 0x1F, 0x90}), 0, front},
        // 05 00 00 03, L, L name bytes, the port: 7 + L bytes.
        {"name of 2", B({5, 0, 0, 3, 2, 'a', 'b', 0x1F, 0x90}), 0, front},
        {"name of 4", B({5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0x1F, 0x90}), 0, front},
        {"name of 255", Cat({B({5, 0, 0, 3, 255}), Bytes(255, 'n'), B({0x1F, 0x90})}), 0, front},
        // 05 00 00 04, sixteen address bytes, the port: 22 bytes.
        {"ipv6", Cat({B({5, 0, 0, 4}), Bytes(15, 0), B({1, 0x1F, 0x90})}), 0, front},
        // An address type of no known length: refused after the four bytes that name it.
        {"type 2", B({5, 0, 0, 2}), 2, Cat({B({127, 0, 0, 1, 0x1F, 0x90}), front})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        // The method answer (no authentication), the reply, what follows it.
        const Bytes proxy = Cat({B({5, 0}), c.reply, c.unread});
        ASSERT_EQ(static_cast<ssize_t>(proxy.size()), write(pair[1], proxy.data(), proxy.size()));
        shutdown(pair[1], SHUT_WR);

        EXPECT_EQ(c.result,
                  socks5_connect(pair[0], nullptr, nullptr, "front.invalid", 8080, false));
        if (c.result != 0) {
            EXPECT_STREQ("Failed to receive SOCKS5 connect request ack.", GetProxyInfo());
        }
        Bytes left(proxy.size() + 1);
        const ssize_t got = recv(pair[0], left.data(), left.size(), MSG_DONTWAIT);
        left.resize(got > 0 ? static_cast<size_t>(got) : 0);
        EXPECT_EQ(c.unread, left);
        close(pair[0]);
        close(pair[1]);
    }
}

// --- refusals -----------------------------------------------------------------------

// The proxy's side of a refused handshake: each request read whole, then its answer; the
// connection closed after the last answer, the refusal. A client that missed the refusal
// and went on to wait for another answer meets the connection's end at once, never the
// library's 30 s for an answer.
struct RefusalCase
{
    const char* name;
    const char* scheme;
    const char* credentials;
    std::vector<std::pair<size_t, Bytes>> exchange;  // bytes of a request, the answer
    int result;
    std::string info;
};

// The case's name, in GoogleTest's and CTest's names of the test.
void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.name;
}

class SocksRefusalTest : public testing::TestWithParam<RefusalCase>
{
};

TEST_P(SocksRefusalTest, EachRefusalGivesItsResultAndText)
{
    const RefusalCase& c = GetParam();
    CScriptedStubServer proxy;
    for (const std::pair<size_t, Bytes>& step : c.exchange) {
        proxy.Expect(step.first).Send(step.second);
    }
    proxy.Close();
    proxy.Start();
    Outcome out = Connect(Via(proxy, c.scheme, "127.0.0.1:8080", c.credentials));
    EXPECT_EQ(nullptr, out.channel);
    EXPECT_STREQ(c.info.c_str(), GetProxyInfo());
    std::string head = "Proxy connect failed, rtn=" + std::to_string(c.result) + ", errno=";
    EXPECT_EQ(0u, out.failure.find(head)) << out.failure;
    EXPECT_NE(std::string::npos, out.failure.find(", msg=" + c.info + "\n")) << out.failure;
    EXPECT_EQ(std::string::npos, out.failure.find("secret")) << out.failure;
}

const std::string kSocks4Refused = "Can't complete SOCKS4 connection to 192.0.2.1:8080. ";

INSTANTIATE_TEST_SUITE_P(
    Replies, SocksRefusalTest,
    testing::ValuesIn(std::vector<RefusalCase>{
        {"Socks4Code91",
         "socks4",
         "",
         {{9, B({0, 91, 0x1F, 0x90, 192, 0, 2, 1})}},
         2,
         kSocks4Refused + "(91), request rejected or failed."},
        {"Socks4Code92",
         "socks4",
         "",
         {{9, B({0, 92, 0x1F, 0x90, 192, 0, 2, 1})}},
         2,
         kSocks4Refused +
             "(92), request rejected because SOCKS server cannot connect to identd on the client."},
        {"Socks4Code93",
         "socks4",
         "",
         {{9, B({0, 93, 0x1F, 0x90, 192, 0, 2, 1})}},
         2,
         kSocks4Refused +
             "(93), request rejected because the client program and identd report different "
             "user-ids."},
        {"Socks4Code99",
         "socks4",
         "",
         {{9, B({0, 99, 0x1F, 0x90, 192, 0, 2, 1})}},
         2,
         kSocks4Refused + "(99), Unknown."},
        {"Socks5NoMethodWithoutUser",
         "socks5",
         "",
         {{3, B({5, 0xFF})}},
         2,
         "No authentication method was acceptable. (It is quite likely that the SOCKS5 server "
         "wanted "
         "a username/password, since none was supplied to the server on this connection.)"},
        {"Socks5NoMethodWithUser",
         "socks5",
         "u:p@",
         {{4, B({5, 0xFF})}},
         2,
         "No authentication method was acceptable."},
        {"Socks5Gssapi",
         "socks5",
         "",
         {{3, B({5, 1})}},
         2,
         "SOCKS5 GSSAPI per-message authentication is not supported."},
        {"Socks5UndocumentedMethod",
         "socks5",
         "",
         {{3, B({5, 7})}},
         2,
         "Undocumented SOCKS5 mode attempted to be used by server."},
        {"Socks5WrongVersion",
         "socks5",
         "",
         {{3, B({4, 0})}},
         2,
         "Received invalid version in initial SOCKS5 response."},
        // The sub-negotiation: 01, 01 "u", 06 "secret": 10 bytes.
        {"Socks5UserRejected",
         "socks5",
         "u:secret@",
         {{4, B({5, 2})}, {10, B({1, 1})}},
         2,
         "User was rejected by the SOCKS5 server (1 1)."},
    }),
    CaseName<RefusalCase>);

// A SOCKS4 reply is version 0 then the code: a reply with any other first byte is a
// failure even when its code says granted, and the bytes behind it never reach a session.
struct Socks4ReplyCase
{
    const char* name;
    const char* scheme;
    const char* target;
    size_t requestLength;
    uint8_t firstByte;
};

// The case's name, in GoogleTest's and CTest's names of the test.
void PrintTo(const Socks4ReplyCase& c, std::ostream* out)
{
    *out << c.name;
}

class Socks4FirstByteTest : public testing::TestWithParam<Socks4ReplyCase>
{
};

TEST_P(Socks4FirstByteTest, Socks4ReplyWhoseFirstByteIsNotZeroFails)
{
    const Socks4ReplyCase& c = GetParam();
    CScriptedStubServer proxy;
    proxy.Expect(c.requestLength)
        .Send(B({c.firstByte, 90, 0x1F, 0x90, 127, 0, 0, 1}))
        .Send(Text("F"));
    proxy.Start();
    Outcome out = Connect(Via(proxy, c.scheme, c.target));
    EXPECT_EQ(nullptr, out.channel);
    EXPECT_EQ(0u, out.failure.find("Proxy connect failed, rtn=2, errno=")) << out.failure;
    proxy.Stop();
    EXPECT_EQ(c.requestLength, proxy.Received().size());
}

// socks4 to 127.0.0.1:8080 without user: 8 + 1 bytes; socks4a to front.example:80:
// 8 + 1 + 14 bytes.
INSTANTIATE_TEST_SUITE_P(FirstBytes, Socks4FirstByteTest,
                         testing::ValuesIn(std::vector<Socks4ReplyCase>{
                             {"Socks4RequestVersionEchoed", "socks4", "127.0.0.1:8080", 9, 0x04},
                             {"Socks4One", "socks4", "127.0.0.1:8080", 9, 0x01},
                             {"Socks4Socks5Version", "socks4", "127.0.0.1:8080", 9, 0x05},
                             {"Socks4AllOnes", "socks4", "127.0.0.1:8080", 9, 0xFF},
                             {"Socks4aRequestVersionEchoed", "socks4a", "front.example:80", 23,
                              0x04},
                             {"Socks4aHighBit", "socks4a", "front.example:80", 23, 0x80},
                         }),
                         CaseName<Socks4ReplyCase>);

// The CONNECT of the tests below, to 1.2.3.4:8080, goes out as a domain: 05 01 00 03 07
// "1.2.3.4" 1F 90, 14 bytes.
TEST(SocksRefusalStepTest, Socks5ConnectFailureGivesTheReplyCode)
{
    CScriptedStubServer proxy;
    proxy.Expect(3).Send(B({5, 0})).Expect(14).Send(B({5, 5, 0, 1, 192, 0, 2, 1, 0x1F, 0x90}));
    proxy.Close();
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks5", "1.2.3.4:8080"));
    EXPECT_EQ(nullptr, out.channel);
    EXPECT_STREQ("Can't complete SOCKS5 connection to 192.0.2.1:8080. (5)", GetProxyInfo());
}

TEST(SocksRefusalStepTest, Socks5UnknownAddressTypeFails)
{
    CScriptedStubServer proxy;
    proxy.Expect(3).Send(B({5, 0})).Expect(14).Send(B({5, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
    proxy.Close();
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks5", "1.2.3.4:8080"));
    EXPECT_EQ(nullptr, out.channel);
    EXPECT_EQ(0u, out.failure.find("Proxy connect failed, rtn=2, errno=")) << out.failure;
    proxy.Stop();
    EXPECT_EQ(3u + 14u, proxy.Received().size()) << "bytes of the requests the proxy read";
}

struct ShortProxyCase
{
    const char* name;
    const char* credentials;
    std::function<void(CScriptedStubServer&)> script;
    size_t requested;  // the bytes the script reads: every request up to the step that fails
    const char* info;
};

// The case's name, in GoogleTest's and CTest's names of the test.
void PrintTo(const ShortProxyCase& c, std::ostream* out)
{
    *out << c.name;
}

class SocksShortProxyTest : public testing::TestWithParam<ShortProxyCase>
{
};

TEST_P(SocksShortProxyTest, Socks5ProxyThatStopsShortGivesTheTextOfTheStep)
{
    const ShortProxyCase& c = GetParam();
    CScriptedStubServer proxy;
    c.script(proxy);
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks5", "1.2.3.4:8080", c.credentials));
    EXPECT_EQ(nullptr, out.channel);
    EXPECT_STREQ(c.info, GetProxyInfo());
    EXPECT_EQ(0u, out.failure.find("Proxy connect failed, rtn=2, errno=")) << out.failure;
    proxy.Stop();
    EXPECT_EQ(c.requested, proxy.Received().size()) << "bytes of the requests the proxy read";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SocksShortProxyTest,
    testing::ValuesIn(std::vector<ShortProxyCase>{
        {"MethodAnswer", "", [](CScriptedStubServer& p) { p.Expect(3).Send(B({5})).Close(); }, 3,
         "Unable to receive initial SOCKS5 response."},
        {"SubNegotiationAnswer", "u:p@",
         [](CScriptedStubServer& p) {
             p.Expect(4).Send(B({5, 2})).Expect(5).Close();
         },
         4 + 5, "Unable to receive SOCKS5 sub-negotiation response."},
        {"ConnectAnswer", "",
         [](CScriptedStubServer& p) {
             p.Expect(3).Send(B({5, 0})).Expect(14).Send(B({5, 0, 0})).Close();
         },
         3 + 14, "Failed to receive SOCKS5 connect request ack."},
        {"ConnectAnswerVersion", "",
         [](CScriptedStubServer& p) {
             p.Expect(3).Send(B({5, 0})).Expect(14).Send(B({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})).Close();
         },
         3 + 14, "SOCKS5 reply has wrong version, version should be 5."},
    }),
    CaseName<ShortProxyCase>);

TEST(SocksRefusalStepTest, ProxyPortOutsideTheRangeNeverWrapsOntoAnother)
{
    // A location registration refuses: its proxy port reads as none, so no socket
    // reaches the port it would wrap onto.
    CScriptedStubServer wrappedOnto;
    wrappedOnto.Expect(3).Send(B({5, 0}));
    wrappedOnto.Start();
    for (const std::string& port : {std::to_string(wrappedOnto.GetPort() + 65536),
                                    "-" + std::to_string(65536 - wrappedOnto.GetPort())}) {
        SCOPED_TRACE(port);
        CConsoleCapture capturedOut;
        Outcome wrapped = Connect("socks5://127.0.0.1:80/127.0.0.1:" + port, false);
        std::string printed = capturedOut.Take();
        EXPECT_EQ(nullptr, wrapped.channel);
        EXPECT_EQ(0u, printed.find("DesignError:Invalid port in line ")) << printed;
    }
    EXPECT_EQ(0, wrappedOnto.GetAccepted());
}

TEST(SocksRefusalStepTest, SilentProxyTimesOutWithResultFour)
{
    int saved = GetSocksWaitMs();
    CSocksWaitTestAccess::SetSocksWaitMs(100);  // the 30000 ms wait, shortened
    CScriptedStubServer proxy;
    proxy.Expect(3).HoldOpen(1000);
    proxy.Start();
    Outcome out = Connect(Via(proxy, "socks5", "1.2.3.4:8080"));
    CSocksWaitTestAccess::SetSocksWaitMs(saved);
    EXPECT_EQ(nullptr, out.channel);
    EXPECT_STREQ("SOCKS5 read timeout", GetProxyInfo());
    EXPECT_EQ(0u, out.failure.find("Proxy connect failed, rtn=4, errno="));
}

TEST(SocksHelperTest, StrlcatBoundsAndReportsTheFullLength)
{
    char buffer[8] = "abc";
    EXPECT_EQ(9u, socks_strlcat(buffer, "defghi", sizeof(buffer)));
    EXPECT_STREQ("abcdefg", buffer);
    char full[4] = {'x', 'y', 'z', 'w'};
    EXPECT_EQ(4u + 2u, socks_strlcat(full, "ab", sizeof(full)));
    EXPECT_EQ(-1, socket_ready(-1, -1, 0));
    struct timeval newer = {5, 0};
    struct timeval older = {3, 500000};
    EXPECT_EQ(1500, get_tvdiff(newer, older));
    EXPECT_EQ(0, get_tvnow().tv_usec);
}

TEST(SocksFactoryTest, RefusesSocksServersAndServesSocksClients)
{
    CServiceName name("socks5://192.0.2.10:80/192.0.2.20:81");
    CConsoleCapture capturedOut;
    CServerBase* server = CSocksNetworkFactory::m_instance.CreateServer(&name);
    std::string out = capturedOut.Take();
    EXPECT_EQ(nullptr, server);
    EXPECT_EQ(0u, out.find("RuntimeError:Can not create socks server! in line "));
    std::unique_ptr<CClientBase> client(CNetworkFactory::GetInstance()->CreateClient(&name));
    EXPECT_NE(nullptr, dynamic_cast<CSocksClient*>(client.get()));
}

// --- real proxies ---------------------------------------------------------------------

// A front that reads "hello" and answers "world".
void ExpectEcho(CScriptedStubServer& front, const std::string& location)
{
    Outcome out = Connect(location);
    ASSERT_NE(nullptr, out.channel) << out.failure;
    char hello[] = "hello";
    EXPECT_EQ(5, out.channel->Write(5, hello));
    ASSERT_TRUE(front.WaitDone(0, TestTimeLeftMs()));
    char reply[5];
    int have = 0;
    bool failed = false;
    WaitFor([&] {
        int got = out.channel->Read(5 - have, reply + have);
        failed = got < 0;
        have += got > 0 ? got : 0;
        return failed || have == 5;
    });
    ASSERT_FALSE(failed) << "the channel failed after " << have << " bytes of the front's answer";
    EXPECT_EQ(std::string("world"), std::string(reply, have))
        << "the front's answer did not come whole by the test's deadline";
    EXPECT_EQ(Text("hello"), front.Received());
    out.channel->Disconnect();
}

std::string ProxyLocation(const char* scheme, const CScriptedStubServer& front, int proxyPort,
                          const std::string& credentials = "")
{
    return std::string(scheme) + "://" + front.GetAddress() + "/" + credentials +
           "127.0.0.1:" + std::to_string(proxyPort);
}

TEST(SocksRealProxyTest, MicrosocksWithoutPassword)
{
    if (!CProxyProcess::HaveMicrosocks()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    CProxyProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks()) << "microsocks did not start: " << proxy.Failure();
    CScriptedStubServer front;
    front.Expect(5).Send(Text("world"));
    front.Start();
    ASSERT_NO_FATAL_FAILURE(ExpectEcho(front, ProxyLocation("socks5", front, proxy.GetPort())));
}

TEST(SocksRealProxyTest, MicrosocksWithPassword)
{
    if (!CProxyProcess::HaveMicrosocks()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    CProxyProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("alice", "wonder"))
        << "microsocks did not start: " << proxy.Failure();
    CScriptedStubServer front;
    front.Expect(5).Send(Text("world"));
    front.Start();
    ASSERT_NO_FATAL_FAILURE(
        ExpectEcho(front, ProxyLocation("socks5", front, proxy.GetPort(), "alice:wonder@")));
}

TEST(SocksRealProxyTest, MicrosocksRefusesAWrongPassword)
{
    if (!CProxyProcess::HaveMicrosocks()) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    CProxyProcess proxy;
    ASSERT_TRUE(proxy.StartMicrosocks("alice", "wonder"))
        << "microsocks did not start: " << proxy.Failure();
    CScriptedStubServer front;
    front.Start();
    Outcome refused = Connect(ProxyLocation("socks5", front, proxy.GetPort(), "alice:wrong@"));
    EXPECT_EQ(nullptr, refused.channel);
    EXPECT_EQ(0u, refused.failure.find("Proxy connect failed, rtn=2, errno=")) << refused.failure;
    EXPECT_EQ(std::string::npos, refused.failure.find("wrong")) << refused.failure;
}

class SocksDanteTest : public testing::TestWithParam<const char*>
{
};

TEST_P(SocksDanteTest, EchoThroughTheProxy)
{
    if (!CProxyProcess::HaveDante()) {
        GTEST_SKIP() << "dante-server is not installed";
    }
    CProxyProcess proxy;
    ASSERT_TRUE(proxy.StartDante())
        << "dante-server is installed but did not start: " << proxy.Failure();
    CScriptedStubServer front;
    front.Expect(5).Send(Text("world"));
    front.Start();
    ASSERT_NO_FATAL_FAILURE(ExpectEcho(front, ProxyLocation(GetParam(), front, proxy.GetPort())));
}

INSTANTIATE_TEST_SUITE_P(Schemes, SocksDanteTest, testing::Values("socks4", "socks5"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// A handshake the proxy refuses closes the socket it ran on: an application whose proxy
// refuses every attempt tries again and again, and would lose a descriptor each time.
TEST(SocksRefusalStepTest, RefusedHandshakeLeavesNoSocketOpen)
{
    const struct
    {
        const char* scheme;
        size_t requestLength;
        Bytes reply;
    } cases[] = {
        {"socks4", 9, B({0, 91, 0x1F, 0x90, 192, 0, 2, 1})},
        {"socks5", 3, B({5, 0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        CScriptedStubServer proxy;
        proxy.Expect(c.requestLength).Send(c.reply).Close();
        proxy.Start();
        const std::map<std::string, std::string> before = ProcessDescriptors();
        Outcome out = Connect(Via(proxy, c.scheme, "127.0.0.1:8080"));
        EXPECT_EQ(nullptr, out.channel);
        ASSERT_TRUE(proxy.WaitDone(0)) << "the proxy's script never ended";
        EXPECT_EQ("", NewEntries(before, ProcessDescriptors()))
            << "the socket of the refused handshake is still open";
    }
}

}  // namespace
