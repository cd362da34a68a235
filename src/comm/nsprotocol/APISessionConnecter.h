// CAPISessionConnecter: one registered front (or name-server) location and the channel
// made from it while that channel is in use. Owns its service name; does not own the
// channel (the session that received it does).
//
// A location is registered only when a front connection can be made to it
// (GetRefusal); the registration reports a refused one once, through ReportRefusal. A
// registered front that an attempt fails to reach is reported on standard error
// (ReportFailure) at most once every 5000 ms on the monotonic clock.
//
// Threads: made on the application's (or the API reactor's) thread; ConnectChannel and
// ReportFailure run on the connect thread during an attempt, ResetChannel on the API
// reactor thread after the channel's session ended. The event protocol of the session
// factory keeps those apart (an attempt only tries connecters without a channel).
#ifndef VEMRA_COMM_NSPROTOCOL_APISESSIONCONNECTER_H
#define VEMRA_COMM_NSPROTOCOL_APISESSIONCONNECTER_H

#include <cstdint>
#include <string>

#include "comm/network/ServiceName.h"

class CChannel;

class CAPISessionConnecter
{
public:
    explicit CAPISessionConnecter(const char* location);
    ~CAPISessionConnecter();

    CAPISessionConnecter(const CAPISessionConnecter&) = delete;
    CAPISessionConnecter& operator=(const CAPISessionConnecter&) = delete;

    // Wraps a socket connected to the location (or its proxy) through the transport that
    // serves its scheme, which runs the proxy handshake for a socks scheme. The socket
    // belongs to the channel; when none results it has been closed and *failure (when
    // not null) says why (the transport's failure text). The channel gets the location
    // without proxy credentials as its remote location. Returns the connecter's channel
    // when it already has one.
    CChannel* ConnectChannel(int socket, std::string* failure = nullptr);
    // Forgets the channel when it is the one given.
    void ResetChannel(CChannel* channel);

    bool IsConnected() const { return m_pChannel != nullptr; }
    bool IsProxy() const { return m_ServiceName.IsProxy(); }
    // Why no front connection can be made to the location; the empty string when one
    // can. The service name's fault (CServiceName::GetReason) or, for a scheme that the
    // connect path does not open (it opens TCP over IPv4 or IPv6, directly or through a
    // SOCKS proxy), "scheme not tcp, tcp6, socks4, socks4a or socks5".
    const char* GetRefusal() const;
    // Writes the refusal of a location on standard output: first, when the service name
    // has a grammar fault (CServiceName::GetGrammarFault), its fixed line in the error-line
    // form (ErrorLine.h), "RuntimeError:<fault> in line <n> of file <file>" or
    // "DesignError:...", as the fault's kind says; then a line naming the role ("Front" or
    // "Name server"), the location without proxy credentials and the refusal:
    //   <role> address "<location>" refused: <refusal>
    void ReportRefusal(const char* role) const;
    // Writes one line on standard error for an attempt that did not reach the location,
    // unless one was written less than 5000 ms ago (monotonic clock):
    //   <role> <location> not reached: <reason>
    // the location without proxy credentials. Returns whether the line was written.
    bool ReportFailure(const char* role, const std::string& reason);
    // ReportFailure's line (end of line included) into *line instead of writing it, for a
    // caller that writes it later; counts as written for the 5000 ms limit. False, and
    // *line untouched, within the limit.
    bool TakeFailureLine(const char* role, const std::string& reason, std::string* line);
    CServiceName* GetServiceName() { return &m_ServiceName; }
    CChannel* GetChannel() const { return m_pChannel; }

private:
    CServiceName m_ServiceName;
    CChannel* m_pChannel;
    bool m_bFailureReported;
    uint64_t m_nFailureReportedMs;
};

#endif
