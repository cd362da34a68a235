/*
 * Builds the session's layer stack and implements its sending: publishing passes, direct packages
 * held behind flow records, and taken records sent in place of appended ones. PublishStep is the
 * one pass that every path uses; it runs under the send lock inside one channel batch and sends
 * held packages whose marks are reached, then one flow batch, then held packages again. Each held
 * package is copied into a ring together with the flow ends from MarkPublishers. SendReadyHeld
 * keeps the publishers limited to the front package's marks until that package goes, then moves on
 * to the next one. Disconnect sets m_bClosing under the lock, drops what is held and clears the
 * end points.
 */
#include "comm/ftdprotocol/FTDCSession.h"

#include <cstring>

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/compressprotocol/CompressProtocol.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCProtocol.h"
#include "comm/ftdprotocol/FTDCSessionCallback.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "foundation/base/FatalError.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

namespace {

const unsigned int kCompressLayerId = 2;
const unsigned int kFTDCLayerId = 1;
// Adds one largest package of room beyond the held-byte cap to cover the unused gap Hold may leave
// at the ring's end: 16,777,216 + 4,020 = 16,781,236 bytes.
const int kHeldRingSize = FTDC_HELD_DIRECT_BYTES + FTDC_DIRECT_PACKAGE_MAX;

}  // namespace

void (*CFTDCSession::s_pSendLockReleasedHookForTest)(CFTDCSession*) = nullptr;
void (*CFTDCSession::s_pClosedLayersHookForTest)(CFTDCSession*) = nullptr;

CFTDCSession::CFTDCSession(CReactor* reactor, CChannel* channel)
    : CXMPSession(reactor, channel),
      m_pFTDCProtocol(nullptr),
      m_pCompressProtocol(new CCompressProtocol(reactor)),
      m_pPackageHandler(nullptr),
      m_nVersion(0),
      m_bClosing(false),
      m_nHeldBytes(0),
      m_pHeldPackage(nullptr)
{
    // Compression sits on XMP as id 2 and FTDC sits on compression as id 1. Both layers share the
    // session's send lock, so a single lock covers a send from FTDC downward.
    m_pCompressProtocol->AttachLower(m_pXMPProtocol, kCompressLayerId);
    m_pCompressProtocol->SetSendLock(&m_SendLock);
    m_pFTDCProtocol = new CFTDCProtocol(reactor);
    m_pFTDCProtocol->AttachLower(m_pCompressProtocol, kFTDCLayerId);
    // Failure events and packages of unsubscribed series from the FTDC layer both come back to
    // this session.
    m_pFTDCProtocol->SetEventTarget(this);
    m_pFTDCProtocol->SetDefaultHandler(this);
    m_pFTDCProtocol->SetSendLock(&m_SendLock);
}

CFTDCSession::CCall::CCall(CFTDCSession* session, int directPackages)
    : m_pSession(session),
      m_guard(session->m_pFTDCProtocol),
      m_bTaken(session->CanTakeDirectNoLock(directPackages))
{
}

CFTDCSession::~CFTDCSession()
{
    delete m_pFTDCProtocol;
    delete m_pCompressProtocol;
    // The held package exists only after the first Hold; the ring frees itself through unique_ptr.
    if (m_pHeldPackage != nullptr) {
        m_pHeldPackage->Release();
    }
}

int CFTDCSession::HandlePackage(CPackage* package, CProtocol* lower)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // Packages from other layers, or arriving while no handler is registered, are dropped with
    // result 0.
    if (lower != m_pFTDCProtocol || m_pPackageHandler == nullptr) {
        return 0;
    }
    return m_pPackageHandler->HandlePackage(static_cast<CFTDCPackage*>(package), this);
}

int CFTDCSession::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    switch (id) {
    case EV_CHANNEL_READ_ERROR:
    case EV_CHANNEL_WRITE_ERROR:
    case EV_XMP_READ_TIMEOUT:
    case EV_XMP_HEARTBEAT_FAILED:
    case EV_XMP_BAD_PACKAGE:
    // A sequence gap ends the session just like channel and XMP failures, with the event id as the
    // reason.
    case EV_FTDC_BAD_PACKAGE:
        Disconnect(id);
        return 0;
    case EV_XMP_HEARTBEAT_WARNING:
        if (m_pCallback != nullptr) {
            m_pCallback->OnSessionWarning(this, id, static_cast<int>(param));
        }
        return 0;
    case EV_SESSION_DELETE:
        // Only deletion goes to the base handler; every other id is ignored.
        return CSession::HandleEvent(id, param, data);
    default:
        return 0;
    }
}

void CFTDCSession::GetIds(int* readId, int* writeId)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // One hold of the send lock for the channel layer's ids and the publishing between
    // them: a request thread meets the reactor's GetIds at most once per pass. Held by a
    // request call, the lock is not waited for: the call publishes what it appends, and
    // wakes this thread when it lets go, so the next pass publishes the rest.
    CProtocol::CReactorSendGuard guard(m_pFTDCProtocol);
    CSession::GetIds(readId, writeId);
    // Without the lock only the base ids are reported; the lock holder publishes and then wakes
    // the reactor.
    if (!guard.IsTaken()) {
        return;
    }
    // Publishes only when nothing is waiting to be written. A pass that sent something and left
    // more waiting wakes the reactor, and the second GetIds picks up the write interest of what
    // the pass just queued.
    if (*writeId == 0) {
        if (PublishWaiting()) {
            m_reactor->Wake();
        }
        CSession::GetIds(readId, writeId);
    }
}

int CFTDCSession::Disconnect(int reason)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // A second call returns 0 without touching the layers.
    if (IsDisconnected()) {
        return 0;
    }
    {
        CProtocol::CSendGuard guard(m_pFTDCProtocol);
        // Reason 0 gets one last pass before the closing mark is set; any failure id closes
        // without publishing.
        if (reason == 0) {
            PublishStep(nullptr);
        }
        // Set after that pass, because PublishStep does nothing once the session is closing. A
        // CCall still waiting for this lock sees the mark.
        m_bClosing = true;
        DropHeld();
    }
    if (s_pSendLockReleasedHookForTest != nullptr) {
        s_pSendLockReleasedHookForTest(this);
    }
    // Runs outside the scope above; Clear takes the send guard itself.
    m_pFTDCProtocol->Clear();
    if (s_pClosedLayersHookForTest != nullptr) {
        s_pClosedLayersHookForTest(this);
    }
    return CSession::Disconnect(reason);
}

void CFTDCSession::Publish(CReadOnlyFlow* flow, unsigned short series, int startId)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // Only a new series counts against the cap of 2, so republishing an existing series is still
    // allowed at the cap.
    if (m_pFTDCProtocol->GetPubEndPoint(series) == nullptr &&
        m_pFTDCProtocol->GetPublisherCount() == FTDC_MAX_PUBLISHERS) {
        RAISE_DESIGN_ERROR("A session publishes at most FTDC_MAX_PUBLISHERS flows");
    }
    m_pFTDCProtocol->Publish(flow, series, startId);
}

void CFTDCSession::UnPublish(unsigned short series)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pFTDCProtocol->UnPublish(series);
}

void CFTDCSession::RegisterSubscriber(CFTDCSubscriber* subscriber)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pFTDCProtocol->RegisterSubscriber(subscriber);
}

void CFTDCSession::UnRegisterSubscriber(CFTDCSubscriber* subscriber)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pFTDCProtocol->UnRegisterSubscriber(subscriber);
}

void CFTDCSession::SetCommPhaseNo(unsigned short phase)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pFTDCProtocol->SetCommPhaseNo(phase);
}

int CFTDCSession::SendRequestPackage(CFTDCPackage* package)
{
    CProtocol::CSendGuard guard(m_pFTDCProtocol);
    // Checked under the lock, so no request gets through once Disconnect has set the mark.
    if (m_bClosing) {
        return -1;
    }
    return m_pFTDCProtocol->Send(package, nullptr);
}

bool CFTDCSession::CanTakeDirect(int count)
{
    CProtocol::CSendGuard guard(m_pFTDCProtocol);
    return CanTakeDirectNoLock(count);
}

bool CFTDCSession::CanTakeDirectNoLock(int count)
{
    // Widened to long long so that count times 4,020 cannot overflow int. With nothing held, 4,173
    // packages need 16,775,460 bytes and are taken, while 4,174 need 16,779,480, which is over
    // 16,777,216, and are refused. A negative count is refused.
    return !m_bClosing && count >= 0 &&
           static_cast<long long>(m_nHeldBytes) +
                   static_cast<long long>(count) * FTDC_DIRECT_PACKAGE_MAX <=
               FTDC_HELD_DIRECT_BYTES;
}

int CFTDCSession::SendDirectPackage(CFTDCPackage* package, bool* waiting)
{
    CProtocol::CSendGuard guard(m_pFTDCProtocol);
    *waiting = false;
    // Length is the body alone here, because the header has not been pushed yet.
    if (m_bClosing || package->Length() > FTDC_PACKAGE_MAX_BODY) {
        return FTDC_DIRECT_REFUSED;
    }
    // The fast path: nothing is held, no flow record is unsent and the channel is idle, so sending
    // now keeps the order, and the layer writes the header.
    if (m_Held.empty() && !m_pFTDCProtocol->HasWaiting() && !GetChannelProtocol()->IsWriteBusy()) {
        return m_pFTDCProtocol->Send(package, nullptr) < 0 ? FTDC_DIRECT_REFUSED : FTDC_DIRECT_SENT;
    }
    // Made before holding, so the ring keeps both header and body; the held copy is parsed back
    // later by ValidPackage.
    if (package->MakePackage() < 0) {
        return FTDC_DIRECT_REFUSED;
    }
    if (!Hold(package)) {
        return FTDC_DIRECT_HELD_FULL;
    }
    // An immediate pass may send the new package if the flows already reach its marks.
    PublishStep(nullptr);
    *waiting = CanSendMore();
    return FTDC_DIRECT_SENT;
}

bool CFTDCSession::PublishFlow(unsigned short series)
{
    CProtocol::CSendGuard guard(m_pFTDCProtocol);
    return PublishFlowNoLock(series);
}

bool CFTDCSession::PublishFlowNoLock(unsigned short series)
{
    PublishStep(&series);
    return CanSendMore();
}

bool CFTDCSession::CanSendAtOnceNoLock(unsigned short series, const CReadOnlyFlow* flow)
{
    return !m_bClosing && m_Held.empty() && !GetChannelProtocol()->IsWriteBusy() &&
           m_pFTDCProtocol->IsSeriesAtEnd(series, flow);
}

bool CFTDCSession::SendTakenNoLock(unsigned short series, int id, CFTDCPackage* package)
{
    // Outside a batch the channel layer writes the package at once, in one write, as the
    // pass that would have read it back does at its end.
    m_pFTDCProtocol->SendTaken(series, id, package);
    return CanSendMore();
}

bool CFTDCSession::PublishWaiting()
{
    CProtocol::CSendGuard guard(m_pFTDCProtocol);
    // A pass that sent nothing while something waits met only failed sends: the timer
    // tries again, the reactor does not spin.
    return PublishStep(nullptr) > 0 && CanSendMore();
}

int CFTDCSession::PublishStep(const unsigned short* series)
{
    // Once the session is closing, nothing more is written, held or published.
    if (m_bClosing) {
        return 0;
    }
    CChannelProtocol* channel = GetChannelProtocol();
    // One batch per pass: everything sent below is offered to the socket, in as few writes as it
    // takes, at EndBatch.
    channel->BeginBatch();
    int sent = SendReadyHeld();
    // If the channel is still busy after the held packages, the flows are skipped and the reactor
    // publishes once the bytes are written.
    if (!channel->IsWriteBusy()) {
        sent += series != nullptr ? m_pFTDCProtocol->PublishSeries(*series)
                                  : m_pFTDCProtocol->PublishSend();
        // Held packages whose marks this batch reached leave right after it, ahead of later
        // records.
        sent += SendReadyHeld();
    }
    channel->EndBatch();
    return sent;
}

bool CFTDCSession::CanSendMore()
{
    // Requires something waiting, held or in a flow, and an idle channel; once the session is
    // closing, the result is always false.
    return !m_bClosing && (!m_Held.empty() || m_pFTDCProtocol->HasWaiting()) &&
           !GetChannelProtocol()->IsWriteBusy();
}

bool CFTDCSession::Hold(CFTDCPackage* package)
{
    const int length = package->Length();
    // The cap counts made lengths. For example, with 16,775,460 bytes held, a 1,756-byte package
    // fits exactly at 16,777,216, and a package one byte longer is refused.
    if (m_nHeldBytes + length > FTDC_HELD_DIRECT_BYTES) {
        return false;
    }
    // The ring and the send-side package are created at the first hold and kept until the session
    // is destroyed.
    if (m_pHeldRing == nullptr) {
        m_pHeldRing.reset(new char[kHeldRingSize]);
        m_pHeldPackage = CreatePackage();
    }
    // The ring's free space always fits the package (see m_pHeldRing): after the last
    // held one, else from the ring's start when the held ones do not wrap yet.
    int offset = 0;
    if (!m_Held.empty()) {
        const CHeldPackage& first = m_Held.front();
        const CHeldPackage& last = m_Held.back();
        const int tail = last.offset + last.length;
        // The held packages wrap when the newest starts before the oldest; the free space then
        // lies between them, after the newest.
        const bool wrapped = last.offset < first.offset;
        // When the held packages do not wrap and the room after the newest is too small, the
        // package starts at 0. For example, a tail of 16,780,000 leaves only 1,236 bytes, too few
        // for 2,000, so the offset stays 0.
        if (wrapped || kHeldRingSize - tail >= length) {
            offset = tail;
        }
    }
    memcpy(m_pHeldRing.get() + offset, package->Address(), static_cast<size_t>(length));
    CHeldPackage held;
    held.offset = offset;
    held.length = length;
    // Records each publisher's flow end now, so this package leaves after every record already
    // appended.
    held.markCount = m_pFTDCProtocol->MarkPublishers(held.marks, FTDC_MAX_PUBLISHERS);
    m_Held.push_back(held);
    m_nHeldBytes += length;
    return true;
}

int CFTDCSession::SendReadyHeld()
{
    int sent = 0;
    while (!m_Held.empty()) {
        const CHeldPackage& held = m_Held.front();
        // LimitPublishers is evaluated even when the channel is busy, so the publishers stay
        // limited to the front package's marks while it waits.
        if (!m_pFTDCProtocol->LimitPublishers(held.marks, held.markCount) ||
            GetChannelProtocol()->IsWriteBusy()) {
            break;
        }
        // The window takes the header and the largest body: every held package fits.
        m_pHeldPackage->AllocateMax();
        // The window starts 20 bytes before the body, so the copy places the saved header in
        // header position.
        m_pHeldPackage->Push(FTDC_HEADER_LENGTH);
        memcpy(m_pHeldPackage->Address(), m_pHeldRing.get() + held.offset,
               static_cast<size_t>(held.length));
        m_pHeldPackage->Truncate(held.length);
        // Parses the copied header into the fields and cuts the window to the body; Send then
        // writes the header again from those fields.
        m_pHeldPackage->ValidPackage();
        m_pFTDCProtocol->Send(m_pHeldPackage, nullptr);
        m_nHeldBytes -= held.length;
        m_Held.pop_front();
        sent++;
        // With nothing left held, the limits come off; otherwise the next loop sets them from the
        // new front package.
        if (m_Held.empty()) {
            m_pFTDCProtocol->LimitPublishers(nullptr, 0);
        }
    }
    return sent;
}

void CFTDCSession::DropHeld()
{
    // Clearing the limits lets the publishers run past the marks of packages that will never be
    // sent. The ring and the send-side package are kept.
    if (!m_Held.empty()) {
        m_Held.clear();
        m_nHeldBytes = 0;
        m_pFTDCProtocol->LimitPublishers(nullptr, 0);
    }
}

CFTDCPackage* CFTDCSession::CreatePackage()
{
    // Uses the FTDC layer's header reserve for the room in front of the body.
    return CFTDCPackage::CreatePackage(m_pFTDCProtocol->GetHeaderReserve());
}

void CFTDCSession::SetCompressMethod(unsigned char method)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // The method is set for FTDC's id on the compression layer, so it applies to this layer's
    // packages.
    m_pCompressProtocol->SetCompressMethod(static_cast<unsigned char>(kFTDCLayerId), method);
}
