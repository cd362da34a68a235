// CServiceName: the parsed form of one location text (a front, a name server, a
// point-to-point UDP address). General form: scheme "://" host [":" port] ["/" rest].
// "tcp6" and "ssl6" put the port after the last ":" (unbracketed IPv6 host, no rest);
// the schemes "socks4", "socks4a" and "socks5" read the rest as
// [user [":" password] "@"] proxyhost ":" proxyport.
//
// Owns three copies of the text (the location, a work copy cut into the pieces, a copy
// of the rest cut into the proxy pieces); every text accessor points into them (or at
// a shared empty string) and stays valid for the object's whole life. A text that
// breaks the grammar yields an invalid object and one error line on standard output
// (none when the caller reports it itself); the constructor never ends the process.
// Immutable after construction, so any thread may read it; construction and destruction
// belong to the owner's thread.
//
// The grammar is lenient (a bare word, a missing port, "80x" all parse), as listening
// and point-to-point locations allow. GetConnectFault() holds the stricter reading that
// a location to be connected to (a front, a name server) must pass.
#ifndef VEMRA_COMM_NETWORK_SERVICENAME_H
#define VEMRA_COMM_NETWORK_SERVICENAME_H

class CServiceName
{
public:
    // reportRejection false: a rejected text writes no line (the caller reports it).
    explicit CServiceName(const char* location, bool reportRejection = true);
    virtual ~CServiceName();

    CServiceName(const CServiceName&) = delete;
    CServiceName& operator=(const CServiceName&) = delete;

    bool IsValid() const { return m_bValid; }
    // The rejection text of an invalid object; the empty string for a valid one.
    const char* GetReason() const { return m_pReason; }
    // Why a front or name server cannot be reached at this location; the empty string
    // when it can. It can when the text parses as scheme://host:port[/rest] (tcp6, ssl6:
    // scheme://host:port, the port after the last ':'), the host is not empty, the port
    // is decimal digits only with a value from 1 to 65535, and for a socks scheme the
    // rest names the proxy as [user[:password]@]proxyhost:proxyport with a proxy host and
    // such a proxy port. The first fault found, a fixed text naming no piece of the
    // location: "empty address", "not of the form scheme://host:port", "no host",
    // "port not a number from 1 to 65535", "proxy type not socks4, socks4a or socks5",
    // "no proxy host", "proxy port not a number from 1 to 65535".
    const char* GetConnectFault() const { return m_pConnectFault; }

    // The whole text as given (credentials included); null only for a null input.
    const char* GetLocation() const { return m_pLocation; }
    const char* GetScheme() const { return m_pScheme; }
    const char* GetHost() const { return m_pHost; }
    int GetPort() const { return m_nPort; }
    const char* GetRest() const { return m_pRest; }

    // Non-empty exactly for a socks scheme: the location is reached through a proxy.
    const char* GetProxyType() const { return m_pProxyType; }
    const char* GetProxyHost() const { return m_pProxyHost; }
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
    bool ParseProxy();
    void Reject(const char* reason, bool designForm, int line);
    // Keeps the first connect fault found.
    void Fault(const char* fault);
    // The connect faults of the host and of the port text (null: no port text).
    void CheckTarget(const char* portText);
    void BuildDisplay();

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
    bool m_bValid;
    const char* m_pReason;
    const char* m_pConnectFault;
    bool m_bReport;
    char* m_pDisplay;
};

#endif
