// CAPISessionConnecter: one registered front (or name-server) location and the channel
// made from it while that channel is in use. Owns its service name, parsed without an
// error line (the registration reports a refused location once, through
// ReportRefusal); does not own the channel (the session that received it does).
//
// Threads: made on the application's (or the API reactor's) thread; ConnectChannel
// runs on the connect thread during an attempt, ResetChannel on the API reactor thread
// after the channel's session ended. The event protocol of the session factory keeps
// those apart (an attempt only tries connecters without a channel).
#ifndef VEMRA_COMM_NSPROTOCOL_APISESSIONCONNECTER_H
#define VEMRA_COMM_NSPROTOCOL_APISESSIONCONNECTER_H

#include "comm/network/ServiceName.h"

class CChannel;

class CAPISessionConnecter
{
public:
    explicit CAPISessionConnecter(const char* location);
    ~CAPISessionConnecter();

    CAPISessionConnecter(const CAPISessionConnecter&) = delete;
    CAPISessionConnecter& operator=(const CAPISessionConnecter&) = delete;

    // Wraps a socket connected to the location (or its proxy) through the head of the
    // network factory chain, which runs the proxy handshake for a socks scheme. The
    // socket belongs to the channel; when none results it has been closed. The channel
    // gets the location without proxy credentials as its remote location. Returns the
    // connecter's channel when it already has one.
    CChannel* ConnectChannel(int socket);
    // Forgets the channel when it is the one given.
    void ResetChannel(CChannel* channel);

    bool IsConnected() const { return m_pChannel != nullptr; }
    bool IsProxy() const { return m_ServiceName.IsProxy(); }
    bool IsValid() const { return m_ServiceName.IsValid(); }
    // Why the location cannot be connected to (CServiceName::GetConnectFault); the empty
    // string when it can. Only such a connecter is registered.
    const char* GetConnectFault() const { return m_ServiceName.GetConnectFault(); }
    // Writes the one line of a refused location on standard output, naming it without
    // proxy credentials, the role ("front" or "name-server") and the fault:
    // RuntimeError:Refused <role> address "<location>" (<fault>) in line <n> of file <f>
    void ReportRefusal(const char* role) const;
    CServiceName* GetServiceName() { return &m_ServiceName; }
    CChannel* GetChannel() const { return m_pChannel; }

private:
    CServiceName m_ServiceName;
    CChannel* m_pChannel;
};

#endif
