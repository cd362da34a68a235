// CPTOPUdpSessionListener: puts a datagram server on the connect manager and hands each
// new peer's channel to the factory, while the factory holds fewer sessions than its
// maximum and listening is enabled; otherwise the channel is closed and deleted at
// once, its waiting datagram dropped (else the server would offer the same sender again
// at every pass). Owns the server (as every listen control) and the service name the
// server was made on. Connect thread only.
#ifndef VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONLISTENER_H
#define VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONLISTENER_H

#include "comm/network/ListenCtrl.h"

class CPTOPUdpSessionFactory;
class CServiceName;

class CPTOPUdpSessionListener : public CListenCtrl
{
public:
    // name: the server's service name, taken over (may be null when the caller keeps it
    // for the listener's whole life).
    CPTOPUdpSessionListener(CReactor* reactor, CPTOPUdpSessionFactory* factory, CServerBase* server,
                            CServiceName* name = nullptr);
    ~CPTOPUdpSessionListener() override;

    // 0 when the channel went to the factory, else -1.
    int OnConnected(CChannel* channel) override;

private:
    CPTOPUdpSessionFactory* m_pFactory;
    CServiceName* m_pServiceName;
};

#endif
