// CSessionListener: a listen control of a generic session factory. On the factory's
// reactor thread each accepted connection is sent to the handler (the factory) with
// EV_SF_CHANNEL_ACCEPTED, the listener's mark as param and the new channel as data;
// the handler then owns the channel. Owns its server (through CListenCtrl) and the
// service name the server was made for, so the server's name stays valid.
#ifndef VEMRA_COMM_NSPROTOCOL_SESSIONLISTENER_H
#define VEMRA_COMM_NSPROTOCOL_SESSIONLISTENER_H

#include "comm/network/ListenCtrl.h"

class CServiceName;

class CSessionListener : public CListenCtrl
{
public:
    // Takes the server and the service name (may be null).
    CSessionListener(CReactor* reactor, CEventHandler* handler, CServerBase* server,
                     unsigned int mark, CServiceName* name = nullptr);
    ~CSessionListener() override;

    // Sends EV_SF_CHANNEL_ACCEPTED; returns 0.
    int OnConnected(CChannel* channel) override;

    unsigned int GetMark() const { return m_nMark; }

private:
    CEventHandler* m_pHandler;
    unsigned int m_nMark;
    CServiceName* m_pServiceName;
};

#endif
