// CPTOPUdpHeartBeatPackage: the package of the datagram heartbeat layer. One datagram
// is one package; the layer adds no header. A heartbeat is the 2 bytes 0x60 0x7E.
// Used on the thread that holds its layer's send lock or the reactor thread.
#ifndef VEMRA_COMM_PTOPUDPHEARTBEATPROTOCOL_PTOPUDPHEARTBEATPACKAGE_H
#define VEMRA_COMM_PTOPUDPHEARTBEATPROTOCOL_PTOPUDPHEARTBEATPACKAGE_H

#include "foundation/datastruct/Package.h"

const int PTOP_HEARTBEAT_LENGTH = 2;

class CPTOPUdpHeartBeatPackage : public CPackage
{
public:
    CPTOPUdpHeartBeatPackage();
    ~CPTOPUdpHeartBeatPackage() override;

    // 1: every data datagram goes to the upper attached with active id 1.
    int GetActiveID() override;
    // Every byte held.
    int ValidPackage() override;
    // No header; 0.
    int MakePackage() override;

    // Sets the data to the start of the buffer, writes 0x60 0x7E there; returns 2.
    int MakePTOPUdpHeartBeatPackage();
};

#endif
