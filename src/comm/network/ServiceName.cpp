#include "comm/network/ServiceName.h"

#include <cstring>
#include <string>

namespace {

char g_emptyText[1] = {'\0'};

// The value of the leading decimal digits of a port text ("80x" gives 80); 0 when it
// starts with anything else or the value is above 65535, neither being a port a socket
// address can carry as written.
int PortNumber(const char* text)
{
    int value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 65535) {
            return 0;
        }
    }
    return value;
}

const char kEmpty[] = "empty address";
const char kNotAnAddress[] = "not of the form scheme://host:port";
const char kNoHost[] = "no host";
const char kBracketedHost[] = "IPv6 host in brackets (tcp6:// takes it without)";
const char kBadPort[] = "port not a number from 1 to 65535";
const char kBadProxyType[] = "proxy type not socks4, socks4a or socks5";
const char kNoProxyHost[] = "no proxy host";
const char kBadProxyPort[] = "proxy port not a number from 1 to 65535";
const char kLongUser[] = "SOCKS5 user longer than 255 bytes";
const char kLongPassword[] = "SOCKS5 password longer than 255 bytes";

const char kGrammarEmpty[] = "empty location for service name";
const char kGrammarLocation[] = "Invalid location";
const char kGrammarIPv6[] = "Invalid ipv6 service name";
const char kGrammarProxyType[] = "Invalid proxy type";
const char kGrammarProxy[] = "Invalid proxy";

// Whether a port text reads 0 in the looser grammar: its leading digits are absent or all
// zeros (that grammar takes any other value, however large).
bool ReadsZero(const char* text)
{
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (*text != '0') {
            return false;
        }
    }
    return true;
}

// SOCKS5 carries the user and the password each behind a one-byte length.
const size_t kSocks5MaxCredential = 255;

// A heap copy of a NUL-terminated text, NUL included; the caller frees it with delete[].
char* DuplicateText(const char* text)
{
    size_t length = strlen(text);
    char* copy = new char[length + 1];
    memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

CServiceName::CServiceName(const char* location)
    : m_pLocation(nullptr),
      m_pWork(nullptr),
      m_pScheme(g_emptyText),
      m_pHost(g_emptyText),
      m_nPort(0),
      m_pRest(g_emptyText),
      m_pProxyCopy(nullptr),
      m_pProxyType(g_emptyText),
      m_pProxyHost(g_emptyText),
      m_nProxyPort(0),
      m_pUser(g_emptyText),
      m_pPassword(g_emptyText),
      m_bIPv6(false),
      m_pReason(g_emptyText),
      m_pDisplay(nullptr),
      m_pGrammarFault(nullptr),
      m_bGrammarFaultDesign(false)
{
    Parse(location);
    BuildDisplay();
    JudgeByGrammar(location);
}

CServiceName::~CServiceName()
{
    delete[] m_pLocation;
    delete[] m_pWork;
    delete[] m_pProxyCopy;
    delete[] m_pDisplay;
}

void CServiceName::Fault(const char* reason)
{
    if (m_pReason[0] == '\0') {
        m_pReason = reason;
    }
}

void CServiceName::Parse(const char* location)
{
    if (location != nullptr) {
        m_pLocation = DuplicateText(location);
    }
    if (location == nullptr || location[0] == '\0') {
        Fault(kEmpty);
        return;
    }
    m_pWork = DuplicateText(location);
    m_pScheme = m_pWork;

    char* colon = strchr(m_pWork, ':');
    if (colon == nullptr) {
        Fault(kNotAnAddress);  // a bare word: the scheme is the whole text
        return;
    }
    *colon = '\0';
    if (colon[1] != '/' || colon[2] != '/') {
        Fault(kNotAnAddress);
        return;
    }
    char* hostStart = colon + 3;

    if (strcmp(m_pScheme, "tcp6") == 0 || strcmp(m_pScheme, "ssl6") == 0) {
        m_bIPv6 = true;
        char* last = strrchr(hostStart, ':');
        if (last == nullptr) {
            Fault(kNotAnAddress);
            return;
        }
        *last = '\0';
        m_pHost = hostStart;
        m_nPort = PortNumber(last + 1);
    } else {
        m_pHost = hostStart;
        char* end = hostStart + strcspn(hostStart, ":/");
        if (*end == ':') {
            *end = '\0';
            char* text = end + 1;
            char* slash = text + strcspn(text, "/");
            if (*slash == '/') {
                *slash = '\0';
                m_pRest = slash + 1;
            }
            m_nPort = PortNumber(text);
        } else if (*end == '/') {
            *end = '\0';
            m_pRest = end + 1;
        }
    }
    if (m_pHost[0] == '\0') {
        Fault(kNoHost);
    } else if (m_pHost[0] == '[') {
        Fault(kBracketedHost);
    }
    if (m_nPort == 0) {
        Fault(kBadPort);
    }
    if (!m_bIPv6 && strncmp(m_pScheme, "socks", 5) == 0) {
        ParseProxy();
    }
}

void CServiceName::ParseProxy()
{
    m_pProxyType = m_pScheme;
    if (strcmp(m_pScheme, "socks4") != 0 && strcmp(m_pScheme, "socks4a") != 0 &&
        strcmp(m_pScheme, "socks5") != 0) {
        Fault(kBadProxyType);
        return;
    }
    m_pProxyCopy = DuplicateText(m_pRest);
    char* address = m_pProxyCopy;
    char* at = strchr(m_pProxyCopy, '@');
    if (at != nullptr) {
        *at = '\0';
        m_pUser = m_pProxyCopy;
        char* colon = strchr(m_pProxyCopy, ':');
        if (colon != nullptr) {
            *colon = '\0';
            m_pPassword = colon + 1;
        }
        address = at + 1;
    }
    m_pProxyHost = address;
    char* end = address + strcspn(address, ":/");
    if (*end == ':') {
        *end = '\0';
        char* portText = end + 1;
        portText[strcspn(portText, "/")] = '\0';
        m_nProxyPort = PortNumber(portText);
    } else {
        *end = '\0';
    }
    if (m_pProxyHost[0] == '\0') {
        Fault(kNoProxyHost);
    }
    if (m_nProxyPort == 0) {
        Fault(kBadProxyPort);
    }
    if (strcmp(m_pProxyType, "socks5") == 0) {
        if (strlen(m_pUser) > kSocks5MaxCredential) {
            Fault(kLongUser);
        }
        if (strlen(m_pPassword) > kSocks5MaxCredential) {
            Fault(kLongPassword);
        }
    }
}

void CServiceName::BuildDisplay()
{
    if (m_pLocation == nullptr) {
        m_pDisplay = DuplicateText("");
        return;
    }
    m_pDisplay = DuplicateText(m_pLocation);
    // Credentials can only sit in the rest of a socks location; the rest lies at the
    // same offset in the location as in the work copy.
    if (strncmp(m_pScheme, "socks", 5) != 0 || m_pRest == g_emptyText) {
        return;
    }
    size_t restOffset = static_cast<size_t>(m_pRest - m_pWork);
    char* rest = m_pDisplay + restOffset;
    char* at = strchr(rest, '@');
    if (at != nullptr) {
        memmove(rest, at + 1, strlen(at + 1) + 1);
    }
}

void CServiceName::JudgeByGrammar(const char* location)
{
    if (location == nullptr || location[0] == '\0') {
        m_pGrammarFault = kGrammarEmpty;
        m_bGrammarFaultDesign = true;
        return;
    }
    const char* colon = strchr(location, ':');
    if (colon == nullptr) {
        return;  // a bare word is a scheme alone
    }
    if (colon[1] != '/' || colon[2] != '/') {
        m_pGrammarFault = kGrammarLocation;
        return;
    }
    const std::string scheme(location, static_cast<size_t>(colon - location));
    const char* host = colon + 3;
    if (scheme == "tcp6" || scheme == "ssl6") {
        if (strchr(host, ':') == nullptr) {
            m_pGrammarFault = kGrammarIPv6;
            m_bGrammarFaultDesign = true;
        }
        return;
    }
    if (scheme.compare(0, 5, "socks") != 0) {
        return;
    }
    if (scheme != "socks4" && scheme != "socks4a" && scheme != "socks5") {
        m_pGrammarFault = kGrammarProxyType;
        return;
    }
    // The rest follows the '/' that ends the host or the port; its proxy address follows
    // the first '@'; the proxy port the ':' after the proxy host.
    const char* slash = strchr(host, '/');
    const char* rest = slash != nullptr ? slash + 1 : "";
    const char* at = strchr(rest, '@');
    const char* proxy = at != nullptr ? at + 1 : rest;
    const char* end = proxy + strcspn(proxy, ":/");
    if (*end != ':' || ReadsZero(end + 1)) {
        m_pGrammarFault = kGrammarProxy;
    }
}
