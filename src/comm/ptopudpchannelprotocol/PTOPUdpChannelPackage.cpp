/*
 * A receive package that holds one datagram per read, placed at the start of its own buffer.
 */
#include "comm/ptopudpchannelprotocol/PTOPUdpChannelPackage.h"

#include "comm/network/Channel.h"

CPTOPUdpChannelPackage::CPTOPUdpChannelPackage(int size) : m_nSize(size)
{
    ConstructAllocate(size, 0);
}

CPTOPUdpChannelPackage::~CPTOPUdpChannelPackage()
{
}

int CPTOPUdpChannelPackage::GetActiveID()
{
    return 0;
}

int CPTOPUdpChannelPackage::ValidPackage()
{
    return Length();
}

int CPTOPUdpChannelPackage::ReadFromChannel(CChannel* channel)
{
    char* start = AllocateMax();
    // The package is emptied first, so a failed or zero-length read leaves no old bytes as data.
    SetData(start, 0);
    int result = channel->Read(m_nSize, start);
    if (result > 0) {
        SetData(start, result);
    }
    return result;
}
