/*
 * Runs the XMP framing layer's timing and control traffic on top of CProtocol. The constructor
 * starts a layer timer. Pop stamps the read and warning clocks for every complete frame and
 * consumes write-timeout control frames. Push stamps the write clock and marks each outgoing frame
 * with its upper's id. OnTimer compares those clocks with the read, heartbeat and warning limits
 * and raises events instead of acting itself. Heartbeat and write-timeout frames are built in a
 * separate control package under the send guard.
 */
#include "comm/xmpprotocol/XMPProtocol.h"

#include "comm/xmpprotocol/XMPPackage.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"
#include "foundation/utility/Coding.h"

namespace {

// Period given to SetTimer for the layer timer; each tick runs the read-timeout, heartbeat and
// warning checks.
const int kTimerInterval = 1000;

}  // namespace

// The base gets the header room and the receive and send packages. The control package is kept
// apart so that control sends never touch m_pSendPackage. The defaults are interval 15, read
// timeout 30, warning 20, and mode 0, in which a peer's write timeout only changes the interval.
CXMPProtocol::CXMPProtocol(CReactor* reactor)
    : CProtocol(reactor, XMP_LAYER_HEADER_SIZE, new CXMPPackage(), new CXMPPackage()),
      m_pControlPackage(new CXMPPackage()),
      m_bHeartbeatEnabled(true),
      m_nHeartbeatInterval(15),
      m_nReadTimeout(30),
      m_nWarningTimeout(20),
      m_nHeartbeatMode(0)
{
    // All clocks start at construction time, so the first timeouts count from now and not from
    // zero.
    m_nLastRead = m_nLastWarning = Now();
    m_nLastWrite = m_nLastRead;
    // The timer starts here to match m_bHeartbeatEnabled being true, so EnableHeartbeat(true) is a
    // no-op at first.
    SetTimer(TIMER_LAYER, kTimerInterval);
}

CXMPProtocol::~CXMPProtocol()
{
    m_pControlPackage->Release();
}

unsigned int CXMPProtocol::Now() const
{
    return m_reactor->Time();
}

int CXMPProtocol::Pop(CPackage* package)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    CXMPPackage* frame = static_cast<CXMPPackage*>(package);
    // Every complete frame counts as traffic, including control frames that are dropped just
    // below.
    m_nLastRead = m_nLastWarning = Now();
    // A control frame whose length claims more data than it holds is dropped silently, without
    // raising 0x2003.
    if (frame->GetType() == XMP_TYPE_CONTROL && !frame->ExtDataFits()) {
        return 0;
    }
    // Write-timeout frames stop here. Heartbeats (tag 5) fall through to CProtocol::Pop.
    if (frame->GetType() == XMP_TYPE_CONTROL && frame->GetExtTag() == XMP_TAG_WRITE_TIMEOUT) {
        SetWriteTimeout(frame);
        return 0;
    }
    return CProtocol::Pop(package);
}

int CXMPProtocol::OnRecvErrorPackage(CPackage* /*package*/)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    NotifyEvent(EV_XMP_BAD_PACKAGE, 0);
    return 0;
}

int CXMPProtocol::Push(CPackage* package, CProtocol* upper)
{
    // Every data frame reuses the one send package header. The type is the upper's id cut to a
    // byte, so id 0x105 gives type 5. With no upper the type is 0. Clearing the extension means a
    // data frame carries no tag.
    CXMPPackage* frame = static_cast<CXMPPackage*>(m_pSendPackage);
    frame->SetType(static_cast<unsigned char>(upper != nullptr ? upper->GetActiveID() : 0));
    frame->SetExtHeader(0, 0, nullptr);
    // Stamping before the send lets the timer skip the heartbeat. The field is atomic because Push
    // may run on another thread.
    m_nLastWrite = Now();
    return CProtocol::Push(package, upper);
}

void CXMPProtocol::OnTimer(int id)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    if (id != TIMER_LAYER) {
        return;
    }
    unsigned int now = Now();
    // Unsigned subtraction stays correct across clock wrap. Example: read timeout 30 and last read
    // at 100. The tick at 131 gives 31 > 30, raises the event and skips heartbeat and warning; the
    // tick at 130 does not.
    if (now - m_nLastRead > m_nReadTimeout) {
        NotifyEvent(EV_XMP_READ_TIMEOUT, 0);
        return;
    }
    // Example: interval 15 and last write at 100. The tick at 115 sends a heartbeat.
    if (now - m_nLastWrite >= m_nHeartbeatInterval) {
        if (SendHeartbeat() != 0) {
            NotifyEvent(EV_XMP_HEARTBEAT_FAILED, 0);
            return;
        }
        now = Now();
    }
    // Example: warning timeout 20 and last read at 100. The tick at 121 warns with param 21 and
    // stamps 121, so the next warning could come at 142; the read timeout of 30 fires at 131
    // first.
    const unsigned int gap = now - m_nLastWarning;
    if (gap > m_nWarningTimeout) {
        NotifyEvent(EV_XMP_HEARTBEAT_WARNING, gap);
        m_nLastWarning = Now();
    }
}

int CXMPProtocol::SendHeartbeat()
{
    // The guard holds the send lock while the shared control package is built and sent.
    CSendGuard guard(this);
    m_pControlPackage->ConstructAllocate(0, m_nHeaderReserve);
    m_pControlPackage->SetType(XMP_TYPE_CONTROL);
    m_pControlPackage->SetExtHeader(XMP_TAG_HEARTBEAT, 0, nullptr);
    m_nLastWrite = Now();
    return Send(m_pControlPackage, nullptr);
}

int CXMPProtocol::SendWriteTimeout(unsigned int seconds)
{
    CSendGuard guard(this);
    unsigned char data[4];
    // The seconds travel as 4 big-endian bytes of extension data.
    EncodeBig32(data, seconds);
    m_pControlPackage->ConstructAllocate(4, m_nHeaderReserve);
    m_pControlPackage->SetType(XMP_TYPE_CONTROL);
    m_pControlPackage->SetExtHeader(XMP_TAG_WRITE_TIMEOUT, 4, data);
    m_nLastWrite = Now();
    return Send(m_pControlPackage, nullptr);
}

void CXMPProtocol::SetWriteTimeout(CXMPPackage* package)
{
    // Any other payload length is ignored and changes nothing.
    if (package->GetExtDataLength() != 4) {
        return;
    }
    // The peer's value always becomes this side's heartbeat interval, whatever the mode.
    m_nHeartbeatInterval = DecodeBig32(package->GetExtData());
    // Only bit 0 of the mode (set through CXMPSession::SetHeartbeatMode) also derives the read
    // timeout.
    if ((m_nHeartbeatMode & 1) == 0) {
        return;
    }
    // Example: interval 15 gives 49, so read timeout 49 and warning 24, and (49-1)/3 = 16 is sent
    // to the peer. Nothing is sent when 49 already equals the read timeout.
    const unsigned int timeout = 3 * m_nHeartbeatInterval + 4;
    if (timeout == m_nReadTimeout) {
        return;
    }
    m_nReadTimeout = timeout >= 5 ? timeout : 4;
    m_nWarningTimeout = timeout / 2;
    SendWriteTimeout((m_nReadTimeout - 1) / 3);
}

void CXMPProtocol::SetHeartbeatTimeout(unsigned int timeout)
{
    if (timeout == m_nReadTimeout) {
        return;
    }
    m_nReadTimeout = timeout >= 5 ? timeout : 4;
    m_nWarningTimeout = timeout / 2;
    // Example: timeout 30 gives warning 15 and tells the peer (30-1)/3 = 9. Timeout 2 gives read
    // timeout 4, warning 1 and tells the peer 1.
    SendWriteTimeout((m_nReadTimeout - 1) / 3);
}

void CXMPProtocol::EnableHeartbeat(bool enable)
{
    // Returning on no change keeps the timer from being set twice or killed when it is not
    // running.
    if (enable == m_bHeartbeatEnabled) {
        return;
    }
    if (enable) {
        SetTimer(TIMER_LAYER, kTimerInterval);
    } else {
        // With the timer stopped, no read timeout, heartbeat or warning is checked.
        KillTimer(TIMER_LAYER);
    }
    m_bHeartbeatEnabled = enable;
}
