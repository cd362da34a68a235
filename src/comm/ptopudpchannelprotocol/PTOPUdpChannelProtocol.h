// CPTOPUdpChannelProtocol: the bottom layer of a datagram stack, the only one that
// touches the channel: one datagram read is one package handed up (to the upper with
// active id 0), one package pushed down is one datagram written at once (no queue).
//
// Owns its receive package; the channel belongs to the session. Sets no timer.
// Threads: HandleInput, HandleOutput, OnTimer and GetIds on the reactor thread; Push
// from whichever thread holds the stack's send lock.
// Events to the event target (the session): 0x1001 when a read fails. The target may
// delete this layer while handling it; HandleInput touches nothing afterwards.
#ifndef VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPCHANNELPROTOCOL_H
#define VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPCHANNELPROTOCOL_H

#include "comm/protocol/Protocol.h"

class CChannel;
class CPTOPUdpChannelPackage;

class CPTOPUdpChannelProtocol : public CProtocol
{
public:
    // size: the largest datagram read (the receive package's buffer).
    CPTOPUdpChannelProtocol(CReactor* reactor, CChannel* channel, int size);
    ~CPTOPUdpChannelProtocol() override;

    // Writes the package's bytes as one datagram: 0 when all were written, else -1.
    int Push(CPackage* package, CProtocol* upper) override;

    // One read: a failure raises 0x1001 and gives -1; nothing read gives 0; else the
    // datagram is popped up and the Pop result returned.
    int HandleInput() override;
    // Each only asks the channel's CheckConnection; 0.
    int HandleOutput() override;
    int Flush();
    void OnTimer(int id) override;
    // Read id: the channel's select id while it is available, else 0; write id 0.
    void GetIds(int* readId, int* writeId) override;

    CChannel* GetChannel() const { return m_pChannel; }

private:
    CChannel* m_pChannel;
    CPTOPUdpChannelPackage* m_pChannelPackage;
};

#endif
