// CChannelProtocol: the bottom layer of a TCP stack, the only one that touches the
// channel. Reads the socket into its receive buffer and hands every byte up to the
// upper with active id 0 (which takes whole packages and leaves the rest for the next
// read); writes what the uppers push, queueing what the socket does not take yet.
//
// Owns its receive buffer and send queue; the channel belongs to the session.
// Threads: reading, flushing on output readiness and on the 1000 ms timer, and GetIds
// run on the reactor thread; Push may come from any thread. The stack's send lock (the
// session's, given with SetSendLock) guards the queue, the batch state and every channel
// write, so packages are written whole, in Push order; the layer has no lock of its own.
// Push, BeginBatch, EndBatch, IsWriteBusy and FlushNoLock are called with the send lock
// held (every send enters the stack holding it, down to this layer); Flush and
// CloseChannel take it themselves. The reactor's flushes and GetIds never wait for it:
// held by another thread, they leave the queue to it (no write id, no flush) and the
// holder wakes the reactor when it lets go (CSendLock), so reading and callbacks go on
// while a request call holds the lock. Without a send lock (a stack used by one thread
// only) nothing is locked.
// Stream writes: a package pushed while nothing is queued and no batch is open is
// offered to the socket from the package itself; only the bytes the socket does not
// take (a partial write, a full socket, a failed write, a closed channel) are queued,
// and queued bytes leave before any later package. A Push or EndBatch that leaves bytes
// queued wakes the reactor so that it watches for writability. A failed write is not
// reported by Push: its bytes stay queued and the failure shows at the next Flush.
// Batches (stream only): between BeginBatch and EndBatch a Push queues its bytes and
// writes only once 8192 of them wait unoffered; EndBatch writes the rest. So the
// packages of one batch reach the socket in as few writes as it takes, and a batch of
// one package leaves at its EndBatch. Batches nest (the outermost EndBatch writes);
// the caller pairs them under one hold of the stack's send lock. A flush of the reactor
// (output readiness, timer) may write a batch's bytes before its end, in push order.
// Bounds: at most 8 reads and 8 writes of at most 8192 bytes per call.
// Events to the event target (the session): 0x1001 read failure, 0x1002 write failure.
#ifndef VEMRA_COMM_CHANNELPROTOCOL_CHANNELPROTOCOL_H
#define VEMRA_COMM_CHANNELPROTOCOL_CHANNELPROTOCOL_H

#include "comm/protocol/Protocol.h"
#include "foundation/datastruct/CacheList.h"

class CChannel;
class CChannelPackage;

const int EV_CHANNEL_READ_ERROR = 0x1001;
const int EV_CHANNEL_WRITE_ERROR = 0x1002;

class CChannelProtocol : public CProtocol
{
public:
    CChannelProtocol(CReactor* reactor, CChannel* channel, int receiveSize);
    ~CChannelProtocol() override;

    // Stream: writes the bytes (from the package when nothing is queued and no batch is
    // open, else after the queued ones) and queues what the socket does not take; 0
    // whatever the writes did (a failed write shows at the next Flush).
    // Datagram: writes at once; 0 when all was written, else -1.
    int Push(CPackage* package, CProtocol* upper) override;

    // Writes from the queue under the send lock; a failed write raises 0x1002 (after the
    // lock is released) and returns the write's negative result; else 0.
    int Flush();
    // Flush for the reactor thread: nothing, and 0, while another thread holds the lock.
    int FlushFromReactor();
    // The same writes for a caller that holds the send lock; raises nothing.
    int FlushNoLock();

    int HandleInput() override;
    int HandleOutput() override;
    void OnTimer(int id) override;
    void GetIds(int* readId, int* writeId) override;

    void BeginBatch();
    void EndBatch();
    // True when the socket has been offered queued bytes it did not take yet (bytes a
    // batch has not offered yet do not count).
    bool IsWriteBusy();
    // Closes the channel under the send lock: a write from another thread either ends
    // before the close or finds the channel closed, never a descriptor reused by a later
    // connection.
    void CloseChannel();
    CChannel* GetChannel() const { return m_pChannel; }

private:
    // Offers data to a connected channel in up to 8 writes of at most 8192 bytes,
    // stopping at the first that is short or fails; returns the bytes taken.
    int WriteNoLock(char* data, int length);
    // A wake of the reactor when bytes are left queued.
    void WatchNoLock();
    // A flush's result: 0x1002 raised for a failed write.
    int ReportFlush(int result);

    CChannel* m_pChannel;
    int m_nBlockSize;
    CCacheList m_SendQueue;
    // Bytes in the send queue, and those of them queued by a batch and not yet offered
    // to the socket.
    long m_nQueuedBytes;
    long m_nUnofferedBytes;
    int m_nBatchDepth;
    CChannelPackage* m_pChannelPackage;
};

#endif
