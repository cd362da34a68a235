// CPTOPUdpSessionConnecter: (re)creates the datagram channel to one peer location and
// hands each new channel to its factory. Owns its parsed location; the channel it made
// last is only remembered (the session that got it owns it), and only compared, never
// used, since that session may be gone. Bound to the connect manager: every call runs
// on the connect thread.
// Cycle: CheckChannel arms timer 0 every 1000 ms; each firing tries when the factory
// holds fewer sessions than its maximum and connecting is enabled; a made channel
// (taken by the factory) or no need to try ends the timer, a failed attempt keeps it.
#ifndef VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONCONNECTER_H
#define VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONCONNECTER_H

#include "comm/network/ServiceName.h"
#include "foundation/event/EventHandler.h"

class CChannel;
class CPTOPUdpSessionFactory;

const int PTOP_CONNECT_INTERVAL_MS = 1000;

class CPTOPUdpSessionConnecter : public CEventHandler
{
public:
    CPTOPUdpSessionConnecter(CReactor* reactor, CPTOPUdpSessionFactory* factory,
                             const char* location);
    ~CPTOPUdpSessionConnecter() override;

    // Re-arms the timer; with no channel of its own tries at once; when lost is its
    // channel, forgets it (the next try follows after 1000 ms).
    void CheckChannel(CChannel* lost);
    void OnTimer(int id) override;

    CServiceName* GetServiceName() { return &m_ServiceName; }
    CChannel* GetChannel() const { return m_pChannel; }

private:
    CPTOPUdpSessionFactory* m_pFactory;
    CServiceName m_ServiceName;
    CChannel* m_pChannel;
};

#endif
