// CUdpMDSession: a datagram session to the UDP market-data front. Its stack: the datagram
// channel layer, the heartbeat layer (which keeps 2-byte heartbeats away from the upper),
// and the CUdpMDProtocol layer (owned, active id 1), which hands every other datagram as
// one record to the registered CUdpMDSessionCallback (not owned, null at first: records are
// dropped until one is registered).
//
// Threads and lifecycle as for CPTOPUdpHeartBeatSession: everything on the reactor thread it
// was made on; Disconnect closes the channel, reports to the owner and deletes the session.
#ifndef VEMRA_USERAPI_QE_UDPMDPROTOCOL_UDPMDSESSION_H
#define VEMRA_USERAPI_QE_UDPMDPROTOCOL_UDPMDSESSION_H

#include "comm/protocol/ProtocolCallback.h"
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatSession.h"

class CUdpMDPackage;
class CUdpMDProtocol;
class CUdpMDSessionCallback;

class CUdpMDSession : public CProtocolCallback, public CPTOPUdpHeartBeatSession
{
public:
    CUdpMDSession(CReactor* reactor, CChannel* channel);

    // A record of the session's own market-data layer goes to the callback; 0.
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    ~CUdpMDSession() override;
    // Ignores the heartbeat layer's 0x3001-0x3003 and 0xF001; the rest as the session.
    int HandleEvent(int id, unsigned int param, void* data) override;

    void RegisterPackageHandler(CUdpMDSessionCallback* callback) { m_pPackageHandler = callback; }
    // Sends package down the stack (under the session's send lock); the send's result.
    int SendRequestPackage(CUdpMDPackage* package);
    // Switches the heartbeat layer's timer on or off (reactor thread).
    void EnableHeartbeat(bool enable);

private:
    CUdpMDProtocol* m_pUdpMDProtocol;
    CUdpMDSessionCallback* m_pPackageHandler;
};

#endif
