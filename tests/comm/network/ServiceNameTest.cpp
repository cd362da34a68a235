#include <gtest/gtest.h>

#include <string>

#include "comm/network/ServiceName.h"

#include "support/ConsoleCapture.h"

namespace {

// One expected parse: empty strings and 0 stand for parts the text lacks, and a non-empty
// proxyType marks a proxied location.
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

// 255 bytes just fits a SOCKS5 length byte; 256 is one more than it can carry.
const std::string kLong255(255, 'u');
const std::string kLong256(256, 'u');
const std::string kSocks5User255 = "socks5://f:1/" + kLong255 + ":p@p:2";
const std::string kSocks5Password255 = "socks5://f:1/u:" + kLong255 + "@p:2";
const std::string kSocks4User256 = "socks4://f:1/" + kLong256 + "@p:2";

// Host and port are split at the last colon, so tcp6 "2001:db8::1:80" gives host 2001:db8::1 and
// port 80. A trailing \r, \r\n or other text after the port's digits is ignored. The proxy user
// ends at the first colon, so "u:p:q" gives user u and password p:q.
const ParseCase kValid[] = {
    {"tcp://192.0.2.10:80", true, "tcp", "192.0.2.10", 80, "", "", "", 0, "", "", false},
    {"tcp://192.0.2.10:80/abc", true, "tcp", "192.0.2.10", 80, "abc", "", "", 0, "", "", false},
    // The port is read from its leading digits.
    {"tcp://h:80x", true, "tcp", "h", 80, "", "", "", 0, "", "", false},
    {"tcp://127.0.0.1:17001\r", true, "tcp", "127.0.0.1", 17001, "", "", "", 0, "", "", false},
    {"tcp://h:080", true, "tcp", "h", 80, "", "", "", 0, "", "", false},
    {"tcp://h:1", true, "tcp", "h", 1, "", "", "", 0, "", "", false},
    {"tcp://h:65535", true, "tcp", "h", 65535, "", "", "", 0, "", "", false},
    {"tcp6://2001:db8::1:80", true, "tcp6", "2001:db8::1", 80, "", "", "", 0, "", "", true},
    {"tcp6://::1:17001\r\n", true, "tcp6", "::1", 17001, "", "", "", 0, "", "", true},
    {"ssl6://::1:443", true, "ssl6", "::1", 443, "", "", "", 0, "", "", true},
    // Any scheme parses; which ones work is decided where they are used.
    {"udp://192.0.2.1:7", true, "udp", "192.0.2.1", 7, "", "", "", 0, "", "", false},
    {"socks5://192.0.2.10:80/192.0.2.20:81", true, "socks5", "192.0.2.10", 80, "192.0.2.20:81",
     "socks5", "192.0.2.20", 81, "", "", false},
    {"socks5://192.0.2.10:80/192.0.2.20:1080x", true, "socks5", "192.0.2.10", 80,
     "192.0.2.20:1080x", "socks5", "192.0.2.20", 1080, "", "", false},
    {"socks4a://front:80/bob:s3cret@proxy:1080", true, "socks4a", "front", 80,
     "bob:s3cret@proxy:1080", "socks4a", "proxy", 1080, "bob", "s3cret", false},
    {"socks4://front:80/bob@proxy:1080/x", true, "socks4", "front", 80, "bob@proxy:1080/x",
     "socks4", "proxy", 1080, "bob", "", false},
    {"socks5://f:1/u:p:q@p:2", true, "socks5", "f", 1, "u:p:q@p:2", "socks5", "p", 2, "u", "p:q",
     false},
    // SOCKS5 credentials up to the 255 bytes its length byte carries; SOCKS4 has no such
    // bound.
    {kSocks5User255.c_str(), true, "socks5", "f", 1, kSocks5User255.c_str() + 13, "socks5", "p", 2,
     kLong255.c_str(), "p", false},
    {kSocks5Password255.c_str(), true, "socks5", "f", 1, kSocks5Password255.c_str() + 13, "socks5",
     "p", 2, "u", kLong255.c_str(), false},
    {kSocks4User256.c_str(), true, "socks4", "f", 1, kSocks4User256.c_str() + 13, "socks4", "p", 2,
     kLong256.c_str(), "", false},
};

TEST(ServiceNameTest, ParsesEveryValidFormWithoutALine)
{
    // Capture starts anew for each case, so output from one text cannot be charged to another.
    for (const ParseCase& c : kValid) {
        SCOPED_TRACE(c.text);
        CConsoleCapture capturedOut;
        CConsoleCapture capturedErr(CConsoleCapture::STANDARD_ERROR);
        CServiceName name(c.text);
        EXPECT_EQ("", capturedOut.Take());
        EXPECT_EQ("", capturedErr.Take());
        // On an invalid parse this ends the whole test and prints the reason.
        ASSERT_TRUE(name.IsValid()) << name.GetReason();
        EXPECT_STREQ("", name.GetReason());
        // The location matches the text byte for byte, trailing control characters included.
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
        // IsProxy must agree with whether a proxy type was parsed.
        EXPECT_EQ(c.proxyType[0] != '\0', name.IsProxy());
    }
}

// These are compared exactly with GetReason, so any change of wording on either side breaks the
// tests.
const char kNotAnAddress[] = "not of the form scheme://host:port";
const char kNoHost[] = "no host";
const char kBracketedHost[] = "IPv6 host in brackets (tcp6:// takes it without)";
const char kBadPort[] = "port not a number from 1 to 65535";
const char kBadProxyType[] = "proxy type not socks4, socks4a or socks5";
const char kNoProxyHost[] = "no proxy host";
const char kBadProxyPort[] = "proxy port not a number from 1 to 65535";

// The text is a std::string because some entries are built from kLong256 when the static table is
// initialized.
struct RefusedCase
{
    std::string text;
    const char* reason;
};

// Every location that cannot be connected to, and why: the first fault found.
const RefusedCase kRefused[] = {
    {"", "empty address"},
    {"abc", kNotAnAddress},
    {"tcp:192.0.2.10:80", kNotAnAddress},
    {"tcp:/192.0.2.10:80", kNotAnAddress},
    {"tcp6://2001", kNotAnAddress},
    {"tcp://", kNoHost},
    {"tcp://:80", kNoHost},
    {"tcp6://:80", kNoHost},
    {"tcp://[::1]:17001", kBracketedHost},
    {"tcp6://[::1]:17001", kBracketedHost},
    {"tcp://192.0.2.10", kBadPort},
    {"tcp://192.0.2.10/abc", kBadPort},
    {"tcp://192.0.2.10:", kBadPort},
    {"tcp://192.0.2.10:0", kBadPort},
    {"tcp://192.0.2.10:00x", kBadPort},
    {"tcp://192.0.2.10:65536", kBadPort},
    {"tcp://192.0.2.10:99999", kBadPort},
    {"tcp://192.0.2.10:4294967377", kBadPort},  // 81 when cut to 32 bits
    {"tcp://192.0.2.10:-5", kBadPort},
    {"tcp://192.0.2.10:+80", kBadPort},
    {"tcp://192.0.2.10: 80", kBadPort},
    {"tcp://192.0.2.10:abc", kBadPort},
    {"tcp6://::1:70000", kBadPort},
    {"tcp6://::1:0", kBadPort},
    {"tcp6://::1:x", kBadPort},
    {"socks5://192.0.2.10:70000/192.0.2.20:81", kBadPort},
    {"socks5://192.0.2.10/192.0.2.20:81", kBadPort},
    {"socks5://192.0.2.10:80/192.0.2.20:70000", kBadProxyPort},
    {"socks5://192.0.2.10:80/192.0.2.20:x81", kBadProxyPort},
    {"socks4://192.0.2.10:80/u:p@192.0.2.20:0", kBadProxyPort},
    {"socks5://192.0.2.10:80/192.0.2.20", kBadProxyPort},
    {"socks5://192.0.2.10:80/:81", kNoProxyHost},
    {"socks5://192.0.2.10:80", kNoProxyHost},
    {"socks6://192.0.2.10:80/192.0.2.20:81", kBadProxyType},
    {"socks://192.0.2.10:80/192.0.2.20:81", kBadProxyType},
    {"socks5://f:1/" + kLong256 + ":p@p:2", "SOCKS5 user longer than 255 bytes"},
    {"socks5://f:1/u:" + kLong256 + "@p:2", "SOCKS5 password longer than 255 bytes"},
};

TEST(ServiceNameTest, RefusesWhatCannotBeConnectedToWithItsReasonAndNoLine)
{
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.text);
        CConsoleCapture capturedOut;
        CConsoleCapture capturedErr(CConsoleCapture::STANDARD_ERROR);
        CServiceName name(c.text.c_str());
        EXPECT_EQ("", capturedOut.Take());
        EXPECT_EQ("", capturedErr.Take());
        EXPECT_FALSE(name.IsValid());
        EXPECT_STREQ(c.reason, name.GetReason());
        // The text as given stays readable, even an empty one (only a null text gives null).
        ASSERT_NE(nullptr, name.GetLocation());
        EXPECT_EQ(c.text, name.GetLocation());
        // A port that cannot be carried as written reads as none.
        EXPECT_GE(name.GetPort(), 0);
        EXPECT_LE(name.GetPort(), 65535);
        // The same bounds hold for the proxy port, e.g. when 70000 is written in the proxy part.
        EXPECT_GE(name.GetProxyPort(), 0);
        EXPECT_LE(name.GetProxyPort(), 65535);
    }
}

TEST(ServiceNameTest, NullTextIsRefusedLikeAnEmptyOne)
{
    // A null text takes the empty text's reason, and the string getters still answer an empty
    // string rather than null.
    CServiceName name(nullptr);
    EXPECT_FALSE(name.IsValid());
    EXPECT_STREQ("empty address", name.GetReason());
    EXPECT_STREQ("", name.GetHost());
    EXPECT_STREQ("", name.GetProxyType());
    EXPECT_STREQ("", name.GetDisplayLocation());
}

TEST(ServiceNameTest, DisplayLocationDropsProxyCredentials)
{
    CServiceName withSecret("socks5://front:80/bob:s3cret@proxy:1080");
    // The user, the password if given, and the @ are removed from the rest.
    EXPECT_STREQ("socks5://front:80/proxy:1080", withSecret.GetDisplayLocation());
    CServiceName userOnly("socks4://front:80/bob@proxy:1080");
    EXPECT_STREQ("socks4://front:80/proxy:1080", userOnly.GetDisplayLocation());
    // A location without a proxy is shown unchanged, even when its rest contains an @.
    CServiceName plain("tcp://192.0.2.10:80/a@b");
    EXPECT_STREQ("tcp://192.0.2.10:80/a@b", plain.GetDisplayLocation());
}

}  // namespace
