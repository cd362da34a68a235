// CPTOPUdpHeartBeatSession: a datagram session whose channel layer (reading datagrams
// of at most 1024 bytes) carries the heartbeat layer (owned, attached with active id 0,
// the session its event target, the session's send lock). A deriving session attaches
// its own layer to GetHeartBeatProtocol() with active id 1. The heartbeat is off until
// someone calls EnableHeartbeat(true) on the layer.
// Threads and lifecycle as for CPTOPUdpSession.
#ifndef VEMRA_COMM_PTOPUDPHEARTBEATPROTOCOL_PTOPUDPHEARTBEATSESSION_H
#define VEMRA_COMM_PTOPUDPHEARTBEATPROTOCOL_PTOPUDPHEARTBEATSESSION_H

#include "comm/ptopudpchannelprotocol/PTOPUdpSession.h"

class CPTOPUdpHeartBeatProtocol;

const int PTOP_HEARTBEAT_RECEIVE_SIZE = 1024;

class CPTOPUdpHeartBeatSession : public CPTOPUdpSession
{
public:
    CPTOPUdpHeartBeatSession(CReactor* reactor, CChannel* channel);
    // Deletes the heartbeat layer, then the session part.
    ~CPTOPUdpHeartBeatSession() override;

    // 0x3001, 0x3002 and 0x3003 are ignored (0); others as for CPTOPUdpSession.
    int HandleEvent(int id, unsigned int param, void* data) override;

    CPTOPUdpHeartBeatProtocol* GetHeartBeatProtocol() const { return m_pHeartBeatProtocol; }

protected:
    CPTOPUdpHeartBeatProtocol* m_pHeartBeatProtocol;
};

#endif
