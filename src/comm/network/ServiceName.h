// CServiceName: the parsed form of one location text (a front, a name server, a
// point-to-point UDP address, a listening address). General form:
// scheme "://" host [":" port] ["/" rest]. "tcp6" and "ssl6" put the port after the last
// ":" (unbracketed IPv6 host, no rest); the schemes "socks4", "socks4a" and "socks5" read
// the rest as [user [":" password] "@"] proxyhost ":" proxyport.
//
// One parse decides: a location is valid when it names a host and a port (and, behind a
// proxy, a proxy host and port) that a socket can be connected to; otherwise GetReason()
// says what is wrong. A port is read from the leading decimal digits of its text ("80x"
// and "17001\r" give 80 and 17001); no digits, 0 or a value above 65535 make the location
// invalid. The scheme is not judged here: which schemes work is the transports' and the
// connecters' affair. The object writes no line; a caller that refuses a location says so
// in its own words, after the grammar fault's line when there is one.
//
// Beside that, the text is judged by the looser grammar that every address of this system
// follows, whose five faults have fixed texts that log readers know (GetGrammarFault): a
// bare word, a missing or zero port, a port above 65535, brackets, long SOCKS5 credentials
// and any scheme pass that grammar, so a location refused for them alone has no such fault.
//
// Owns three copies of the text (the location, a work copy cut into the pieces, a copy
// of the rest cut into the proxy pieces); every text accessor points into them (or at
// a shared empty string) and stays valid for the object's whole life. Immutable after
// construction, so any thread may read it; construction and destruction belong to the
// owner's thread.
#ifndef VEMRA_COMM_NETWORK_SERVICENAME_H
#define VEMRA_COMM_NETWORK_SERVICENAME_H

class CServiceName
{
public:
    explicit CServiceName(const char* location);
    virtual ~CServiceName();

    CServiceName(const CServiceName&) = delete;
    CServiceName& operator=(const CServiceName&) = delete;

    bool IsValid() const { return m_pReason[0] == '\0'; }
    // Why the location is not valid, the first fault found; the empty string when it is.
    // A fixed text naming no piece of the location: "empty address", "not of the form
    // scheme://host:port", "no host", "IPv6 host in brackets (tcp6:// takes it without)",
    // "port not a number from 1 to 65535", "proxy type not socks4, socks4a or socks5",
    // "no proxy host", "proxy port not a number from 1 to 65535", "SOCKS5 user longer
    // than 255 bytes", "SOCKS5 password longer than 255 bytes".
    const char* GetReason() const { return m_pReason; }

    // The looser grammar's fault, a fixed text; null when that grammar takes the text (a
    // valid location always is). "empty location for service name" (no text), "Invalid
    // location" (the first ':' not followed by "//"), "Invalid ipv6 service name" (tcp6 or
    // ssl6 without a ':' after "://"), "Invalid proxy type" (a scheme beginning with
    // "socks" other than socks4, socks4a and socks5), "Invalid proxy" (a proxy port whose
    // leading digits are absent or read 0).
    const char* GetGrammarFault() const { return m_pGrammarFault; }
    // Whether the fault is reported in the design-error form ("empty location for service
    // name", "Invalid ipv6 service name"); the other three take the runtime-error form.
    bool IsGrammarFaultDesign() const { return m_bGrammarFaultDesign; }

    // The whole text as given (credentials included); null only for a null input.
    const char* GetLocation() const { return m_pLocation; }
    const char* GetScheme() const { return m_pScheme; }
    const char* GetHost() const { return m_pHost; }
    // From 1 to 65535 in a valid location; 0 when the port text has no leading digits,
    // they read as 0 or above 65535, or there is no port text.
    int GetPort() const { return m_nPort; }
    const char* GetRest() const { return m_pRest; }

    // Non-empty exactly for a socks scheme: the location is reached through a proxy.
    const char* GetProxyType() const { return m_pProxyType; }
    const char* GetProxyHost() const { return m_pProxyHost; }
    // Read as GetPort().
    int GetProxyPort() const { return m_nProxyPort; }
    const char* GetUser() const { return m_pUser; }
    const char* GetPassword() const { return m_pPassword; }
    bool IsIPv6() const { return m_bIPv6; }
    bool IsProxy() const { return m_pProxyType[0] != '\0'; }

    // The location text with any proxy credentials removed (for socks schemes,
    // "user[:password]@" is cut out of the rest). Safe to show, log or hand to a
    // channel as its remote location. Owned by the object.
    const char* GetDisplayLocation() const { return m_pDisplay; }

private:
    void Parse(const char* location);
    void ParseProxy();
    // Keeps the first fault found.
    void Fault(const char* reason);
    void BuildDisplay();
    void JudgeByGrammar(const char* location);

    char* m_pLocation;
    char* m_pWork;
    const char* m_pScheme;
    const char* m_pHost;
    int m_nPort;
    const char* m_pRest;
    char* m_pProxyCopy;
    const char* m_pProxyType;
    const char* m_pProxyHost;
    int m_nProxyPort;
    const char* m_pUser;
    const char* m_pPassword;
    bool m_bIPv6;
    const char* m_pReason;
    char* m_pDisplay;
    const char* m_pGrammarFault;
    bool m_bGrammarFaultDesign;
};

#endif
