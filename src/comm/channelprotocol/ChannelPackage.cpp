#include "comm/channelprotocol/ChannelPackage.h"

#include <cstring>

#include "comm/network/Channel.h"

CChannelPackage::CChannelPackage(int size)
{
    ConstructAllocate(size, 0);
}

int CChannelPackage::ReadFromChannel(CChannel* channel)
{
    char* start = m_pPackageBuffer->Data();
    const int size = m_pPackageBuffer->Length();
    if (channel->GetChannelType() == CT_TCP) {
        const int held = Length();
        if (held > 0 && m_pHead != start) {
            memmove(start, m_pHead, static_cast<size_t>(held));
        }
        m_pHead = start;
        m_pTail = start + held;
        const int room = size - held;
        if (room <= 0) {
            // The buffer is full of bytes no upper takes: the stream can never move
            // on, so the connection is given up like a failed read.
            return -1;
        }
        int result = channel->Read(room, m_pTail);
        if (result > 0) {
            m_pTail += result;
        }
        return result;
    }
    m_pHead = start;
    m_pTail = start;
    int result = channel->Read(size, m_pTail);
    if (result > 0) {
        m_pTail += result;
    }
    return result;
}
