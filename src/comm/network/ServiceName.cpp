#include "comm/network/ServiceName.h"

#include <cstdlib>
#include <cstring>

#include "comm/network/ErrorLine.h"

namespace {

char g_emptyText[1] = {'\0'};

// Leading decimal number in the manner of atoi (blanks, an optional sign, digits; stops
// at the first other character), but wrapping instead of overflowing.
int LeadingNumber(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' ||
           *text == '\v') {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = (*text == '-');
        ++text;
    }
    unsigned int value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + static_cast<unsigned int>(*text - '0');
        ++text;
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int>(value);
}

// The value of a port text written as decimal digits only (leading zeros allowed) with a
// value from 1 to 65535; -1 for any other text, the empty one included.
int ExactPort(const char* text)
{
    if (*text == '\0') {
        return -1;
    }
    int value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return -1;
        }
        value = value * 10 + (*text - '0');
        if (value > 65535) {
            return -1;
        }
    }
    return value >= 1 ? value : -1;
}

const char kNotAnAddress[] = "not of the form scheme://host:port";
const char kNoHost[] = "no host";
const char kBadPort[] = "port not a number from 1 to 65535";
const char kBadProxyType[] = "proxy type not socks4, socks4a or socks5";
const char kNoProxyHost[] = "no proxy host";
const char kBadProxyPort[] = "proxy port not a number from 1 to 65535";

// A heap copy of a NUL-terminated text, NUL included; the caller frees it with delete[].
char* DuplicateText(const char* text)
{
    size_t length = strlen(text);
    char* copy = new char[length + 1];
    memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

CServiceName::CServiceName(const char* location, bool reportRejection)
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
      m_bValid(false),
      m_pReason(g_emptyText),
      m_pConnectFault(g_emptyText),
      m_bReport(reportRejection),
      m_pDisplay(nullptr)
{
    Parse(location);
    BuildDisplay();
}

CServiceName::~CServiceName()
{
    delete[] m_pLocation;
    delete[] m_pWork;
    delete[] m_pProxyCopy;
    delete[] m_pDisplay;
}

void CServiceName::Reject(const char* reason, bool designForm, int line)
{
    m_bValid = false;
    m_pReason = reason;
    if (!m_bReport) {
        return;
    }
    if (designForm) {
        PrintDesignErrorLine(reason, line, __FILE__);
    } else {
        PrintRuntimeErrorLine(reason, line, __FILE__);
    }
}

void CServiceName::Fault(const char* fault)
{
    if (m_pConnectFault[0] == '\0') {
        m_pConnectFault = fault;
    }
}

void CServiceName::CheckTarget(const char* portText)
{
    if (m_pHost[0] == '\0') {
        Fault(kNoHost);
    }
    if (portText == nullptr || ExactPort(portText) < 0) {
        Fault(kBadPort);
    }
}

void CServiceName::Parse(const char* location)
{
    if (location != nullptr) {
        m_pLocation = DuplicateText(location);
    }
    if (location == nullptr || location[0] == '\0') {
        Reject("empty location for service name", true, __LINE__);
        Fault("empty address");
        return;
    }
    m_pWork = DuplicateText(location);
    m_pScheme = m_pWork;

    char* colon = strchr(m_pWork, ':');
    if (colon == nullptr) {
        // A bare word: valid, with no host and no port (it fails later, at connect).
        m_bValid = true;
        Fault(kNotAnAddress);
        return;
    }
    *colon = '\0';
    if (colon[1] != '/' || colon[2] != '/') {
        Reject("Invalid location", false, __LINE__);
        Fault(kNotAnAddress);
        return;
    }
    char* hostStart = colon + 3;

    if (strcmp(m_pScheme, "tcp6") == 0 || strcmp(m_pScheme, "ssl6") == 0) {
        m_bIPv6 = true;
        char* last = strrchr(hostStart, ':');
        if (last == nullptr) {
            Reject("Invalid ipv6 service name", true, __LINE__);
            Fault(kNotAnAddress);
            return;
        }
        *last = '\0';
        m_pHost = hostStart;
        m_nPort = LeadingNumber(last + 1);
        CheckTarget(last + 1);
        m_bValid = true;
        return;
    }

    m_pHost = hostStart;
    char* end = hostStart + strcspn(hostStart, ":/");
    const char* portText = nullptr;
    if (*end == ':') {
        *end = '\0';
        char* text = end + 1;
        char* slash = text + strcspn(text, "/");
        if (*slash == '/') {
            *slash = '\0';
            m_pRest = slash + 1;
        }
        m_nPort = LeadingNumber(text);
        portText = text;
    } else if (*end == '/') {
        *end = '\0';
        m_pRest = end + 1;
    }
    CheckTarget(portText);

    if (strncmp(m_pScheme, "socks", 5) == 0 && !ParseProxy()) {
        return;
    }
    m_bValid = true;
}

bool CServiceName::ParseProxy()
{
    m_pProxyType = m_pScheme;
    if (strcmp(m_pScheme, "socks4") != 0 && strcmp(m_pScheme, "socks4a") != 0 &&
        strcmp(m_pScheme, "socks5") != 0) {
        Reject("Invalid proxy type", false, __LINE__);
        Fault(kBadProxyType);
        return false;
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
    const char* proxyPortText = nullptr;
    if (*end == ':') {
        *end = '\0';
        char* portText = end + 1;
        portText[strcspn(portText, "/")] = '\0';
        m_nProxyPort = LeadingNumber(portText);
        proxyPortText = portText;
    } else {
        *end = '\0';
    }
    if (m_pProxyHost[0] == '\0') {
        Fault(kNoProxyHost);
    }
    if (proxyPortText == nullptr || ExactPort(proxyPortText) < 0) {
        Fault(kBadProxyPort);
    }
    if (m_nProxyPort == 0) {
        Reject("Invalid proxy", false, __LINE__);
        return false;
    }
    return true;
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
