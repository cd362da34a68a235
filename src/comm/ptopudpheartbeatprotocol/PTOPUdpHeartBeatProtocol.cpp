/*
 * Heartbeat layer: each package received (Pop) or sent (Push) stamps the reactor's time as the
 * last traffic. A received 2-byte datagram goes to the default handler rather than upward, or is
 * dropped when there is none. The periodic timer sends a heartbeat after a quiet spell.
 * SendHeartBeat builds its own package, sends it under the send lock and reports a failure as an
 * event.
 */
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatProtocol.h"

#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatPackage.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

CPTOPUdpHeartBeatProtocol::CPTOPUdpHeartBeatProtocol(CReactor* reactor)
    : CProtocol(reactor, PTOP_HEARTBEAT_HEADER_SIZE, new CPTOPUdpHeartBeatPackage(),
                new CPTOPUdpHeartBeatPackage()),
      m_nLastTraffic(0),
      m_bHeartbeatEnabled(false)
{
    // Starts the quiet count at the current time, not 0.
    m_nLastTraffic.store(Now());
}

CPTOPUdpHeartBeatProtocol::~CPTOPUdpHeartBeatProtocol()
{
}

unsigned int CPTOPUdpHeartBeatProtocol::Now() const
{
    return m_reactor->Time();
}

int CPTOPUdpHeartBeatProtocol::Pop(CPackage* package)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_nLastTraffic.store(Now());
    if (package->Length() == PTOP_HEARTBEAT_LENGTH) {
        if (m_pDefaultHandler != nullptr) {
            return m_pDefaultHandler->HandlePackage(package, this);
        }
        return 0;
    }
    return CProtocol::Pop(package);
}

int CPTOPUdpHeartBeatProtocol::OnRecvErrorPackage(CPackage* /*package*/)
{
    NotifyEvent(EV_PTOP_BAD_PACKAGE, 0);
    return 0;
}

int CPTOPUdpHeartBeatProtocol::Push(CPackage* package, CProtocol* upper)
{
    m_nLastTraffic.store(Now());
    return CProtocol::Push(package, upper);
}

void CPTOPUdpHeartBeatProtocol::OnTimer(int id)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    if (id != TIMER_PTOP_HEARTBEAT) {
        return;
    }
    // Unsigned whole seconds: traffic at 10 and a check at 15 gives 5 > 4, so a heartbeat is sent;
    // traffic at 11 gives 4, which waits for the next check.
    if (Now() - m_nLastTraffic.load() > 4u) {
        SendHeartBeat();
    }
}

int CPTOPUdpHeartBeatProtocol::SendHeartBeat()
{
    CPTOPUdpHeartBeatPackage* package = new CPTOPUdpHeartBeatPackage();
    package->ConstructAllocate(PTOP_HEARTBEAT_HEADER_SIZE, 0);
    package->MakePTOPUdpHeartBeatPackage();
    m_nLastTraffic.store(Now());
    int result;
    {
        // The lock covers only Send; Release and the event come after it is dropped.
        CSendGuard guard(this);
        result = Send(package, nullptr);
    }
    package->Release();
    if (result < 0) {
        NotifyEvent(EV_PTOP_HEARTBEAT_FAILED, 0);
    }
    return result;
}

void CPTOPUdpHeartBeatProtocol::EnableHeartbeat(bool enable)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    if (enable == m_bHeartbeatEnabled) {
        return;
    }
    if (enable) {
        SetTimer(TIMER_PTOP_HEARTBEAT, PTOP_HEARTBEAT_INTERVAL_MS);
    } else {
        KillTimer(TIMER_PTOP_HEARTBEAT);
    }
    m_bHeartbeatEnabled = enable;
}
