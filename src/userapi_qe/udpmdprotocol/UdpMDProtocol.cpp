/*
 * Hands each record from the lower layer whole to the default handler, falls back to
 * CProtocol::Pop when none is set, and reports receive errors to the event target.
 */
#include "userapi_qe/udpmdprotocol/UdpMDProtocol.h"

#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"
#include "userapi_qe/udpmdprotocol/UdpMDPackage.h"

CUdpMDProtocol::CUdpMDProtocol(CReactor* reactor)
    : CProtocol(reactor, 0, new CUdpMDPackage(), new CUdpMDPackage())
{
}

int CUdpMDProtocol::Pop(CPackage* package)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // With a handler set, the base Pop never runs for this package.
    if (m_pDefaultHandler != nullptr) {
        m_pDefaultHandler->HandlePackage(package, this);
        return 0;
    }
    return CProtocol::Pop(package);
}

int CUdpMDProtocol::OnRecvErrorPackage(CPackage*)
{
    if (m_pEventTarget != nullptr) {
        m_pEventTarget->SendEvent(EV_UDPMD_BAD_PACKAGE, 0, this);
    }
    return 0;
}
