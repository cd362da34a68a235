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
      m_bValid(false),
      m_pReason(g_emptyText),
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
    if (designForm) {
        PrintDesignErrorLine(reason, line, __FILE__);
    } else {
        PrintRuntimeErrorLine(reason, line, __FILE__);
    }
}

void CServiceName::Parse(const char* location)
{
    if (location != nullptr) {
        m_pLocation = DuplicateText(location);
    }
    if (location == nullptr || location[0] == '\0') {
        Reject("empty location for service name", true, __LINE__);
        return;
    }
    m_pWork = DuplicateText(location);
    m_pScheme = m_pWork;

    char* colon = strchr(m_pWork, ':');
    if (colon == nullptr) {
        // A bare word: valid, with no host and no port (it fails later, at connect).
        m_bValid = true;
        return;
    }
    *colon = '\0';
    if (colon[1] != '/' || colon[2] != '/') {
        Reject("Invalid location", false, __LINE__);
        return;
    }
    char* hostStart = colon + 3;

    if (strcmp(m_pScheme, "tcp6") == 0 || strcmp(m_pScheme, "ssl6") == 0) {
        m_bIPv6 = true;
        char* last = strrchr(hostStart, ':');
        if (last == nullptr) {
            Reject("Invalid ipv6 service name", true, __LINE__);
            return;
        }
        *last = '\0';
        m_pHost = hostStart;
        m_nPort = LeadingNumber(last + 1);
        m_bValid = true;
        return;
    }

    m_pHost = hostStart;
    char* end = hostStart + strcspn(hostStart, ":/");
    if (*end == ':') {
        *end = '\0';
        char* portText = end + 1;
        char* slash = portText + strcspn(portText, "/");
        if (*slash == '/') {
            *slash = '\0';
            m_pRest = slash + 1;
        }
        m_nPort = LeadingNumber(portText);
    } else if (*end == '/') {
        *end = '\0';
        m_pRest = end + 1;
    }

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
    if (*end == ':') {
        *end = '\0';
        char* portText = end + 1;
        portText[strcspn(portText, "/")] = '\0';
        m_nProxyPort = LeadingNumber(portText);
    } else {
        *end = '\0';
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
