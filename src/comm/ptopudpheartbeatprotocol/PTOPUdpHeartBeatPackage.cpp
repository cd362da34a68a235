/*
 * Heartbeat datagram package: a datagram is the whole package with no header, goes up to active id
 * 1, and the builder writes the two heartbeat bytes.
 */
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatPackage.h"

CPTOPUdpHeartBeatPackage::CPTOPUdpHeartBeatPackage()
{
}

CPTOPUdpHeartBeatPackage::~CPTOPUdpHeartBeatPackage()
{
}

int CPTOPUdpHeartBeatPackage::GetActiveID()
{
    return 1;
}

int CPTOPUdpHeartBeatPackage::ValidPackage()
{
    return Length();
}

int CPTOPUdpHeartBeatPackage::MakePackage()
{
    return 0;
}

int CPTOPUdpHeartBeatPackage::MakePTOPUdpHeartBeatPackage()
{
    char* start = AllocateMax();
    // Needs a buffer with room for 2 bytes.
    if (start == nullptr || Length() < PTOP_HEARTBEAT_LENGTH) {
        return -1;
    }
    start[0] = 0x60;
    start[1] = 0x7E;
    SetData(start, PTOP_HEARTBEAT_LENGTH);
    return PTOP_HEARTBEAT_LENGTH;
}
