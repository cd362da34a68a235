#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "comm/network/ServiceName.h"

namespace {

struct ParseCase
{
    const char* text;
    bool valid;
    const char* scheme;
    const char* host;
    int port;
    const char* rest;
    const char* proxyType;
    const char* proxyHost;
    int proxyPort;
    const char* user;
    const char* password;
    bool ipv6;
};

const ParseCase kValid[] = {
    {"tcp://192.0.2.10:80", true, "tcp", "192.0.2.10", 80, "", "", "", 0, "", "", false},
    {"tcp://192.0.2.10", true, "tcp", "192.0.2.10", 0, "", "", "", 0, "", "", false},
    {"tcp://192.0.2.10/abc", true, "tcp", "192.0.2.10", 0, "abc", "", "", 0, "", "", false},
    {"tcp://192.0.2.10:80/abc", true, "tcp", "192.0.2.10", 80, "abc", "", "", 0, "", "", false},
    {"tcp://h:80x", true, "tcp", "h", 80, "", "", "", 0, "", "", false},
    {"tcp://h:x", true, "tcp", "h", 0, "", "", "", 0, "", "", false},
    {"tcp6://2001:db8::1:80", true, "tcp6", "2001:db8::1", 80, "", "", "", 0, "", "", true},
    {"ssl6://::1:443", true, "ssl6", "::1", 443, "", "", "", 0, "", "", true},
    {"abc", true, "abc", "", 0, "", "", "", 0, "", "", false},
    {"udp://192.0.2.1:7", true, "udp", "192.0.2.1", 7, "", "", "", 0, "", "", false},
    {"socks5://192.0.2.10:80/192.0.2.20:81", true, "socks5", "192.0.2.10", 80, "192.0.2.20:81",
     "socks5", "192.0.2.20", 81, "", "", false},
    {"socks4a://front:80/bob:s3cret@proxy:1080", true, "socks4a", "front", 80,
     "bob:s3cret@proxy:1080", "socks4a", "proxy", 1080, "bob", "s3cret", false},
    {"socks4://front:80/bob@proxy:1080/x", true, "socks4", "front", 80, "bob@proxy:1080/x",
     "socks4", "proxy", 1080, "bob", "", false},
    {"socks5://f:1/u:p:q@p:2", true, "socks5", "f", 1, "u:p:q@p:2", "socks5", "p", 2, "u", "p:q",
     false},
};

TEST(ServiceNameTest, ParsesEveryValidForm)
{
    for (const ParseCase& c : kValid) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        CServiceName name(c.text);
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        ASSERT_TRUE(name.IsValid());
        EXPECT_STREQ(c.text, name.GetLocation());
        EXPECT_STREQ(c.scheme, name.GetScheme());
        EXPECT_STREQ(c.host, name.GetHost());
        EXPECT_EQ(c.port, name.GetPort());
        EXPECT_STREQ(c.rest, name.GetRest());
        EXPECT_STREQ(c.proxyType, name.GetProxyType());
        EXPECT_STREQ(c.proxyHost, name.GetProxyHost());
        EXPECT_EQ(c.proxyPort, name.GetProxyPort());
        EXPECT_STREQ(c.user, name.GetUser());
        EXPECT_STREQ(c.password, name.GetPassword());
        EXPECT_EQ(c.ipv6, name.IsIPv6());
        EXPECT_EQ(c.proxyType[0] != '\0', name.IsProxy());
    }
}

struct RejectCase
{
    const char* text;
    const char* line;  // error line up to " in line "
};

const RejectCase kRejected[] = {
    {"", "DesignError:empty location for service name"},
    {"tcp:192.0.2.10", "RuntimeError:Invalid location"},
    {"tcp:/192.0.2.10", "RuntimeError:Invalid location"},
    {"tcp6://2001", "DesignError:Invalid ipv6 service name"},
    {"socks5://192.0.2.10:80/192.0.2.20", "RuntimeError:Invalid proxy"},
    {"socks5://192.0.2.10:80/192.0.2.20:0", "RuntimeError:Invalid proxy"},
    {"socks5://192.0.2.10:80", "RuntimeError:Invalid proxy"},
    {"socks6://192.0.2.10:80/192.0.2.20:81", "RuntimeError:Invalid proxy type"},
    {"socks://192.0.2.10:80/192.0.2.20:81", "RuntimeError:Invalid proxy type"},
};

TEST(ServiceNameTest, RejectsBadTextWithItsErrorLineAndGoesOn)
{
    for (const RejectCase& c : kRejected) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        CServiceName name(c.text);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(name.IsValid());
        // The text as given stays readable, even an empty one (only a null text gives null).
        ASSERT_NE(nullptr, name.GetLocation());
        EXPECT_STREQ(c.text, name.GetLocation());
        std::string head = std::string(c.line) + " in line ";
        EXPECT_EQ(head, out.substr(0, head.size()));
        EXPECT_NE(std::string::npos, out.find(" of file "));
        EXPECT_NE(std::string::npos, out.find("ServiceName.cpp\n"));
        EXPECT_EQ('\n', out.back());
        EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
    }
}

struct ConnectCase
{
    const char* text;
    const char* fault;  // GetConnectFault(); "" for a location that can be connected to
};

const ConnectCase kConnect[] = {
    // Every form a front or name server is registered in.
    {"tcp://192.0.2.10:80", ""},
    {"tcp://192.0.2.10:1", ""},
    {"tcp://192.0.2.10:65535", ""},
    {"tcp://192.0.2.10:080", ""},
    {"tcp://front.example:80/abc", ""},
    {"tcp6://2001:db8::1:80", ""},
    {"tcp6://::1:65535", ""},
    {"ssl://192.0.2.3:80", ""},
    {"ssl6://::1:443", ""},
    {"udp://192.0.2.1:7", ""},
    {"socks4://front:80/proxy:1080", ""},
    {"socks4://front:80/bob@proxy:1080/x", ""},
    {"socks4a://front:80/bob:s3cret@proxy:1080", ""},
    {"socks5://192.0.2.10:80/192.0.2.20:81", ""},
    {"socks5://f:1/u:p:q@p:65535", ""},
    {"socks5://192.0.2.10:80/:@192.0.2.20:81", ""},
    // What cannot be right.
    {"", "empty address"},
    {"abc", "not of the form scheme://host:port"},
    {"tcp:192.0.2.10:80", "not of the form scheme://host:port"},
    {"tcp6://2001", "not of the form scheme://host:port"},
    {"tcp://", "no host"},
    {"tcp://:80", "no host"},
    {"tcp6://:80", "no host"},
    {"tcp://192.0.2.10", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10/abc", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10:", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10:0", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10:65536", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10:99999", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10:4294967377", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10:-5", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10:+80", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10: 80", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10:abc", "port not a number from 1 to 65535"},
    {"tcp://192.0.2.10:80x", "port not a number from 1 to 65535"},
    {"tcp6://::1:70000", "port not a number from 1 to 65535"},
    {"tcp6://::1:80/x", "port not a number from 1 to 65535"},
    {"socks5://192.0.2.10:70000/192.0.2.20:81", "port not a number from 1 to 65535"},
    {"socks5://192.0.2.10/192.0.2.20:81", "port not a number from 1 to 65535"},
    {"socks5://192.0.2.10:80/192.0.2.20:70000", "proxy port not a number from 1 to 65535"},
    {"socks5://192.0.2.10:80/192.0.2.20:81x", "proxy port not a number from 1 to 65535"},
    {"socks4://192.0.2.10:80/u:p@192.0.2.20:0", "proxy port not a number from 1 to 65535"},
    {"socks5://192.0.2.10:80/192.0.2.20", "proxy port not a number from 1 to 65535"},
    {"socks5://192.0.2.10:80/:81", "no proxy host"},
    {"socks5://192.0.2.10:80", "no proxy host"},
    {"socks6://192.0.2.10:80/192.0.2.20:81", "proxy type not socks4, socks4a or socks5"},
};

TEST(ServiceNameTest, ConnectFaultNamesWhatCannotBeRightAndNothingElse)
{
    for (const ConnectCase& c : kConnect) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        CServiceName quiet(c.text, false);
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_STREQ(c.fault, quiet.GetConnectFault());
        // A location that can be connected to parses, with ports a socket can carry.
        if (c.fault[0] == '\0') {
            EXPECT_TRUE(quiet.IsValid());
            EXPECT_GE(quiet.GetPort(), 1);
            EXPECT_LE(quiet.GetPort(), 65535);
            EXPECT_STRNE("", quiet.GetHost());
            if (quiet.IsProxy()) {
                EXPECT_GE(quiet.GetProxyPort(), 1);
                EXPECT_LE(quiet.GetProxyPort(), 65535);
            }
        }
    }
}

TEST(ServiceNameTest, QuietParseRejectsAsTheReportingOneWithoutALine)
{
    for (const RejectCase& c : kRejected) {
        SCOPED_TRACE(c.text);
        testing::internal::CaptureStdout();
        CServiceName quiet(c.text, false);
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_FALSE(quiet.IsValid());
        std::string reason = std::string(c.line).substr(std::string(c.line).find(':') + 1);
        EXPECT_EQ(reason, quiet.GetReason());
    }
}

TEST(ServiceNameTest, NullTextIsRejectedLikeAnEmptyOne)
{
    testing::internal::CaptureStdout();
    CServiceName name(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(name.IsValid());
    EXPECT_EQ(0u, out.find("DesignError:empty location for service name in line "));
    EXPECT_STREQ("", name.GetHost());
    EXPECT_STREQ("", name.GetProxyType());
}

TEST(ServiceNameTest, DisplayLocationDropsProxyCredentials)
{
    CServiceName withSecret("socks5://front:80/bob:s3cret@proxy:1080");
    EXPECT_STREQ("socks5://front:80/proxy:1080", withSecret.GetDisplayLocation());
    CServiceName userOnly("socks4://front:80/bob@proxy:1080");
    EXPECT_STREQ("socks4://front:80/proxy:1080", userOnly.GetDisplayLocation());
    CServiceName plain("tcp://192.0.2.10:80/a@b");
    EXPECT_STREQ("tcp://192.0.2.10:80/a@b", plain.GetDisplayLocation());
}

}  // namespace
