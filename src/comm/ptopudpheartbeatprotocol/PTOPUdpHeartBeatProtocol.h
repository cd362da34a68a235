// CPTOPUdpHeartBeatProtocol: the layer above the datagram channel layer that tells a
// 2-byte heartbeat datagram from a data datagram, keeps the time of the last traffic in
// either direction (whole seconds of the reactor's monotonic clock) and, when enabled,
// sends a heartbeat at a 5000 ms check that finds more than 4 seconds without traffic.
// Disabled at construction (no timer runs). Header room 1024.
//
// Owns its receive and send packages. Threads: Pop, OnTimer and EnableHeartbeat on the
// reactor thread; Push under the stack's send lock from any thread; SendHeartBeat takes
// that lock itself. The last traffic time is atomic since both sides write it.
// Events to the event target: 0x3002 when a heartbeat could not be sent, 0x3003 for a
// malformed package (never: every datagram is a whole package).
#ifndef VEMRA_COMM_PTOPUDPHEARTBEATPROTOCOL_PTOPUDPHEARTBEATPROTOCOL_H
#define VEMRA_COMM_PTOPUDPHEARTBEATPROTOCOL_PTOPUDPHEARTBEATPROTOCOL_H

#include <atomic>

#include "comm/protocol/Protocol.h"

const int PTOP_HEARTBEAT_HEADER_SIZE = 1024;
const int TIMER_PTOP_HEARTBEAT = 1025;
const int PTOP_HEARTBEAT_INTERVAL_MS = 5000;
const int EV_PTOP_HEARTBEAT_TIMEOUT = 0x3001;  // raised by nothing
const int EV_PTOP_HEARTBEAT_FAILED = 0x3002;
const int EV_PTOP_BAD_PACKAGE = 0x3003;

class CPTOPUdpHeartBeatProtocol : public CProtocol
{
public:
    explicit CPTOPUdpHeartBeatProtocol(CReactor* reactor);
    ~CPTOPUdpHeartBeatProtocol() override;

    // Last traffic = now. A package of exactly 2 bytes is a heartbeat: it goes to the
    // default handler when one is set, else it is dropped (0). Any other goes up to the
    // upper with active id 1.
    int Pop(CPackage* package) override;
    // 0x3003 to the event target; 0.
    int OnRecvErrorPackage(CPackage* package) override;
    // Last traffic = now, then down as every layer does.
    int Push(CPackage* package, CProtocol* upper) override;
    // Timer 1025: a heartbeat when more than 4 seconds passed since the last traffic.
    void OnTimer(int id) override;

    // Sends one heartbeat datagram; a failure raises 0x3002. Returns the send's result.
    int SendHeartBeat();
    // Nothing when unchanged; true sets timer 1025 every 5000 ms, false kills it.
    void EnableHeartbeat(bool enable);
    bool IsHeartbeatEnabled() const { return m_bHeartbeatEnabled; }
    unsigned int GetLastTraffic() const { return m_nLastTraffic.load(); }

private:
    unsigned int Now() const;

    std::atomic<unsigned int> m_nLastTraffic;
    bool m_bHeartbeatEnabled;
};

#endif
