/*
 * Moves bytes between the channel and the layers above. HandleInput reads into a fixed-size
 * receive package and pops all of it up. Push either writes a package straight to the socket or
 * appends it to the send queue, and the flushes drain that queue from its head. m_nQueuedBytes and
 * m_nUnofferedBytes follow the queue's content and decide when Push writes and what IsWriteBusy
 * reports. Reactor flushes use a guard that may not be taken, in which case they write nothing and
 * report 0.
 */
#include "comm/channelprotocol/ChannelProtocol.h"

#include <algorithm>

#include "comm/channelprotocol/ChannelPackage.h"
#include "comm/network/Channel.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

namespace {

const int kMinQueueBlock = 20000;
const int kMaxPasses = 8;
const int kMaxWrite = 8192;
const int kFlushInterval = 1000;

}  // namespace

CChannelProtocol::CChannelProtocol(CReactor* reactor, CChannel* channel, int receiveSize)
    : CProtocol(reactor, 0, nullptr, nullptr),
      m_pChannel(channel),
      m_nBlockSize(std::max(receiveSize, kMinQueueBlock)),
      m_SendQueue(m_nBlockSize),
      m_nQueuedBytes(0),
      m_nUnofferedBytes(0),
      m_nBatchDepth(0),
      m_pChannelPackage(new CChannelPackage(receiveSize))
{
    // Only stream channels get the periodic flush, because a datagram Push writes at once and
    // never queues.
    if (m_pChannel->GetChannelType() == CT_TCP) {
        SetTimer(TIMER_LAYER, kFlushInterval);
    }
}

CChannelProtocol::~CChannelProtocol()
{
    m_pChannelPackage->Release();
}

int CChannelProtocol::Push(CPackage* package, CProtocol* /*upper*/)
{
    const int length = package->Length();
    if (m_pChannel->GetChannelType() != CT_TCP) {
        int written = m_pChannel->Write(length, package->Address());
        // A short datagram write counts as a failure, and its bytes are not queued.
        return written == length ? 0 : -1;
    }
    if (m_nQueuedBytes == 0 && m_nBatchDepth == 0) {
        // Nothing waits before these bytes: the socket is offered them from the package,
        // and only what it does not take is queued.
        int written = WriteNoLock(package->Address(), length);
        // Example: a 10000-byte package whose first 8192-byte write takes only 5000 returns 5000,
        // so the other 5000 bytes are queued and the reactor is woken.
        if (written < length) {
            m_SendQueue.PushBack(package->Address() + written, length - written);
            m_nQueuedBytes += length - written;
            WatchNoLock();
        }
        return 0;
    }
    // Queued bytes exist, so this package goes behind them to keep the push order.
    if (length > 0) {
        m_SendQueue.PushBack(package->Address(), length);
        m_nQueuedBytes += length;
    }
    if (m_nBatchDepth > 0) {
        m_nUnofferedBytes += length;
        // Example: in a batch, pushes of 3000, 3000 and 3000 return at 3000 and 6000 unoffered;
        // the third reaches 9000 and flushes.
        if (m_nUnofferedBytes < kMaxWrite) {
            return 0;
        }
    }
    FlushNoLock();
    WatchNoLock();
    return 0;
}

int CChannelProtocol::WriteNoLock(char* data, int length)
{
    // On a closed channel nothing is offered, so Push queues the whole package.
    if (length <= 0 || !m_pChannel->CheckConnection()) {
        return 0;
    }
    int offered = 0;
    for (int pass = 0; pass < kMaxPasses && offered < length; pass++) {
        const int chunk = std::min(length - offered, kMaxWrite);
        int written = m_pChannel->Write(chunk, data + offered);
        if (written < 0) {
            break;
        }
        offered += written;
        if (written < chunk) {
            break;
        }
    }
    return offered;
}

int CChannelProtocol::Flush()
{
    int result;
    {
        CSendGuard guard(this);
        result = FlushNoLock();
    }
    return ReportFlush(result);
}

int CChannelProtocol::FlushFromReactor()
{
    int result = 0;
    {
        CReactorSendGuard guard(this);
        if (guard.IsTaken()) {
            result = FlushNoLock();
        }
    }
    return ReportFlush(result);
}

int CChannelProtocol::ReportFlush(int result)
{
    if (result < 0) {
        NotifyEvent(EV_CHANNEL_WRITE_ERROR, 0);
        return result;
    }
    return 0;
}

int CChannelProtocol::FlushNoLock()
{
    // Cleared before the connection check, so a flush on a closed channel still counts every
    // queued byte as offered.
    m_nUnofferedBytes = 0;
    if (!m_pChannel->CheckConnection()) {
        return 0;
    }
    for (int pass = 0; pass < kMaxPasses; pass++) {
        int length = kMaxWrite;
        char* data = m_SendQueue.GetData(length);
        if (data == nullptr || length <= 0) {
            break;
        }
        int written = m_pChannel->Write(length, data);
        if (written < 0) {
            return written;
        }
        // Subtracting what PopFront removed keeps m_nQueuedBytes equal to the queue's content.
        m_nQueuedBytes -= m_SendQueue.PopFront(written);
        // A short write means the socket is full, so the rest waits for output readiness or the
        // timer.
        if (written < length) {
            break;
        }
    }
    return 0;
}

void CChannelProtocol::WatchNoLock()
{
    // Bytes the socket did not take: the reactor must watch for writability now, not at
    // its next timer.
    if (!m_SendQueue.IsEmpty() && m_reactor != nullptr) {
        m_reactor->Wake();
    }
}

void CChannelProtocol::BeginBatch()
{
    m_nBatchDepth++;
}

void CChannelProtocol::EndBatch()
{
    // Only the outermost EndBatch writes, and only when the batch left bytes unoffered.
    if (--m_nBatchDepth == 0 && m_nUnofferedBytes > 0) {
        FlushNoLock();
        WatchNoLock();
    }
}

int CChannelProtocol::HandleInput()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    for (int pass = 0; pass < kMaxPasses; pass++) {
        if (!m_pChannel->IsConnected()) {
            return 0;
        }
        int read = m_pChannelPackage->ReadFromChannel(m_pChannel);
        if (read < 0) {
            // This also covers ReadFromChannel's -1 for a stream buffer that is full of bytes no
            // upper has taken.
            NotifyEvent(EV_CHANNEL_READ_ERROR, 0);
            return -1;
        }
        if (read == 0) {
            return 0;
        }
        // A nonzero result from the upper stops reading and is returned as is.
        int result = Pop(m_pChannelPackage);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

int CChannelProtocol::HandleOutput()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    return FlushFromReactor();
}

void CChannelProtocol::OnTimer(int /*id*/)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    FlushFromReactor();
}

void CChannelProtocol::GetIds(int* readId, int* writeId)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    *readId = 0;
    *writeId = 0;
    // The read id needs no lock (the channel's connected flag is atomic, its select id
    // fixed); the queue does. Held by a sender, the queue is that sender's to write, and
    // the write id is asked again once it lets go (it wakes this thread).
    if (!m_pChannel->Available()) {
        return;
    }
    *readId = m_pChannel->GetSelectId();
    CReactorSendGuard guard(this);
    if (guard.IsTaken() && !m_SendQueue.IsEmpty()) {
        *writeId = m_pChannel->GetSelectId();
    }
}

bool CChannelProtocol::IsWriteBusy()
{
    // Example: 9000 queued with 3000 of them unoffered is busy; 3000 queued with all 3000
    // unoffered is not.
    return m_nQueuedBytes > m_nUnofferedBytes;
}

void CChannelProtocol::CloseChannel()
{
    CSendGuard guard(this);
    m_pChannel->Disconnect();
}
