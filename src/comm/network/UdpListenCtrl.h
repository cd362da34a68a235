// CUdpListenCtrl: a listen control for a datagram server, whose one channel is taken
// from the server when the control is made. Owns that channel and the server (deleted
// in that order). On the reactor's thread each readiness of the channel's socket calls
// the deriving class's OnChannelInput with the channel. The owner registers the control
// with the reactor for I/O.
#ifndef VEMRA_COMM_NETWORK_UDPLISTENCTRL_H
#define VEMRA_COMM_NETWORK_UDPLISTENCTRL_H

#include "foundation/event/EventHandler.h"

class CChannel;
class CServerBase;

class CUdpListenCtrl : public CEventHandler
{
public:
    CUdpListenCtrl(CReactor* reactor, CServerBase* server);
    ~CUdpListenCtrl() override;

    int HandleInput() override;
    // Read id: the channel's select id (0 without a channel); write id: 0.
    void GetIds(int* readId, int* writeId) override;

    virtual int OnChannelInput(CChannel* channel) = 0;

protected:
    CChannel* m_pChannel;
    CServerBase* m_pServer;
};

#endif
