/*
 * Bottom layer over a datagram channel, with no header and no base packages: Push writes a package
 * as one datagram, HandleInput reads one datagram and pops it, and output, flush and timer only
 * make the channel check its connection.
 */
#include "comm/ptopudpchannelprotocol/PTOPUdpChannelProtocol.h"

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/network/Channel.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpChannelPackage.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

CPTOPUdpChannelProtocol::CPTOPUdpChannelProtocol(CReactor* reactor, CChannel* channel, int size)
    : CProtocol(reactor, 0, nullptr, nullptr),
      m_pChannel(channel),
      m_pChannelPackage(new CPTOPUdpChannelPackage(size))
{
}

CPTOPUdpChannelProtocol::~CPTOPUdpChannelProtocol()
{
    m_pChannelPackage->Release();
}

int CPTOPUdpChannelProtocol::Push(CPackage* package, CProtocol* /*upper*/)
{
    int length = package->Length();
    int written = m_pChannel->Write(length, package->Address());
    // A partial write counts as a failure.
    return written == length ? 0 : -1;
}

int CPTOPUdpChannelProtocol::HandleInput()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    int read = m_pChannelPackage->ReadFromChannel(m_pChannel);
    if (read < 0) {
        // The target may end the session, and with it this layer: nothing after this.
        NotifyEvent(EV_CHANNEL_READ_ERROR, 0);
        return -1;
    }
    if (read == 0) {
        return 0;
    }
    // The datagram package's active id is always 0, so it reaches the upper attached with id 0, or
    // else the default handler.
    return Pop(m_pChannelPackage);
}

int CPTOPUdpChannelProtocol::HandleOutput()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pChannel->CheckConnection();
    return 0;
}

int CPTOPUdpChannelProtocol::Flush()
{
    m_pChannel->CheckConnection();
    return 0;
}

void CPTOPUdpChannelProtocol::OnTimer(int /*id*/)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pChannel->CheckConnection();
}

// Reports a read id only while the channel says data is available, and never reports a write id.
void CPTOPUdpChannelProtocol::GetIds(int* readId, int* writeId)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    *readId = m_pChannel->Available() ? m_pChannel->GetSelectId() : 0;
    *writeId = 0;
}
