// CListenCtrl: puts a server on a reactor. Owns the server (deleted with the control).
// On the reactor's thread, each readiness of the listening socket takes one waiting
// connection and hands its new channel to the deriving class's OnConnected, which then
// owns it. The owner registers the control with the reactor for I/O.
#ifndef VEMRA_COMM_NETWORK_LISTENCTRL_H
#define VEMRA_COMM_NETWORK_LISTENCTRL_H

#include "foundation/event/EventHandler.h"

class CChannel;
class CServerBase;

class CListenCtrl : public CEventHandler
{
public:
    CListenCtrl(CReactor* reactor, CServerBase* server);
    ~CListenCtrl() override;

    // Accept(0); a channel goes to OnConnected (its result returned); none: -1.
    int HandleInput() override;
    // Read id: the listening socket; write id: 0.
    void GetIds(int* readId, int* writeId) override;

    virtual int OnConnected(CChannel* channel) = 0;

protected:
    CServerBase* m_pServer;
};

#endif
