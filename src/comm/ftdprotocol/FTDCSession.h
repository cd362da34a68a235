// CFTDCSession: the client's session with a front: channel layer, XMP (id 0 on the
// channel layer), compression (id 2 on XMP) and FTDC (id 1 on compression), all owned;
// the session is the FTDC layer's default handler and the event target of the layers
// that report. Hands received packages of unsubscribed series to its package handler
// (not owned), turns failure events into a disconnection and the heartbeat warning into
// OnSessionWarning.
//
// Sending: request flows are published from the reactor's poll whenever the channel
// layer holds no unwritten bytes and no request call holds the send lock, and on request
// threads right after an append (PublishFlow). A pass that sent something while more waits and the channel takes
// more asks for another pass at once, so everything accepted leaves as fast as the
// socket takes it. A record that would leave next anyway (CCall::CanSendAtOnce) may
// instead be counted in its flow and sent by its caller (CCall::SendTaken) with the same
// number and bytes, under the same lock. Each pass is one channel-layer batch, begun
// and ended under the send lock: its packages are offered to the socket in as few writes as it
// takes before the pass returns (what the socket does not take waits in the channel layer's queue;
// the bytes a pass has not offered yet do not count as unwritten). A direct package
// (SendDirectPackage) leaves after every record its flows held when it was made, and the records
// appended after it leave after it: when it cannot go at once it is copied and held, and the
// publishers stop at the flow ends marked for the first held package until it has gone. Held
// packages take at most FTDC_HELD_DIRECT_BYTES. Nothing is written into the channel layer's queue
// while it still holds unwritten bytes, so what a stalled front leaves waiting stays within the
// flows' bounds and the held bytes.
//
// Closing: Disconnect marks the session closing under the send lock before anything is
// dropped; from then on nothing more is written and every direct send is refused, so
// no direct package reaches the front without the records made before it.
//
// Whole calls: a request call (one flow record, or several direct packages) runs inside
// one CCall, which holds the send lock from its judgement to its last package. The call
// is judged once: refused when the session is closing, or when its direct packages, all
// of the largest size and all held, would pass FTDC_HELD_DIRECT_BYTES; a call judged
// taken has every package taken, since the closing mark cannot be set meanwhile
// (Disconnect waits for the lock) and no other thread sends between its packages.
//
// Threads: the reactor thread runs everything, Disconnect included. CCall, CanTakeDirect,
// SendRequestPackage, SendDirectPackage and PublishFlow may also be called from
// application threads: every send that enters the stack (requests, publishing,
// heartbeats) holds the session's send lock from the FTDC layer down to the channel
// layer's queue, so frames never interleave and no layer's send state (the held
// packages and the closing mark included) is touched by two threads at once. No call
// waits for the socket, and the reactor's poll waits for no call: while a request call
// holds the send lock (a long subscription list, say), the reactor's GetIds and its
// flushes leave publishing and writing to it and go on reading and calling back; the
// call publishes what it appends and, when it lets go of the lock, wakes the reactor
// (CSendLock), whose next pass publishes and flushes what is left.
// Orderings relied on: the closing mark is set only under the send lock and every judgement
// reads it there (IsClosing is an early look without it, never the last word), so a
// CCall either sees it or ends before it is set (Disconnect waits for the lock); held
// packages are added and taken away only under the send lock, so the room a CCall
// judged stays its own until it ends; the FTDC layer's publishing helpers and its end
// points take no lock of their own, so every path into them (a publishing pass, a direct
// send, Disconnect) holds the send lock from its first read of a publisher to its last
// send; a reactor pass that found the lock held, and so left publishing or a flush, is
// followed by another once the holder lets go (the failed try and the holder's last
// release are ordered by CSendLock), so nothing accepted waits for a timer.
// The channel layer has no lock of its own: its queue, batch state and writes are under
// the send lock, which every send holds down to it and which the reactor's flushes (on
// output readiness, on the timer), its GetIds and the channel's close take (the first
// three only when free, see above), so a publishing pass holds one lock for its batch,
// its busy checks and its pushes.
// Lock order: the caller's own locks (the user API's request mutex), then the send
// lock, then a request flow's mutex (taken by the publisher's read). Nothing taken after
// the send lock ever waits for the reactor's thread, and the reactor never takes a
// caller's lock while it holds the send lock.
#ifndef VEMRA_COMM_FTDPROTOCOL_FTDCSESSION_H
#define VEMRA_COMM_FTDPROTOCOL_FTDCSESSION_H

#include <atomic>
#include <deque>
#include <memory>

#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCProtocol.h"
#include "comm/protocol/ProtocolCallback.h"
#include "comm/xmpprotocol/XMPSession.h"

class CCompressProtocol;
class CFTDCSessionCallback;
class CFTDCSubscriber;
class CReadOnlyFlow;

// The flows one session publishes at most (a held direct package marks each).
const int FTDC_MAX_PUBLISHERS = 2;
// The largest direct package: a made package (header pushed) of the largest body.
const int FTDC_DIRECT_PACKAGE_MAX = FTDC_HEADER_LENGTH + FTDC_PACKAGE_MAX_BODY;
// Bytes of direct packages (made length) one session holds at most: 16 MiB, room for
// 4,173 packages of the largest size.
const int FTDC_HELD_DIRECT_BYTES = 16 * 1024 * 1024;
// SendDirectPackage's results.
const int FTDC_DIRECT_SENT = 0;
const int FTDC_DIRECT_REFUSED = -1;
const int FTDC_DIRECT_HELD_FULL = -2;

class CFTDCSession : public CProtocolCallback, public CXMPSession
{
public:
    // One request call on a session, taken whole or refused whole (see above): holds the
    // session's send lock from construction to destruction, on the calling thread.
    class CCall
    {
    public:
        // directPackages: the direct packages the call will send (0 for a flow record).
        CCall(CFTDCSession* session, int directPackages);
        CCall(const CCall&) = delete;
        CCall& operator=(const CCall&) = delete;
        // False when the session is closing or could not hold the call's packages: the
        // call then sends nothing. True: up to directPackages SendDirectPackage calls are
        // all taken, and a record appended to a flow now is published unless the session
        // ends first.
        bool IsTaken() const { return m_bTaken; }
        // The session's PublishFlow within the call, under the lock the call holds.
        bool PublishFlow(unsigned short series) { return m_pSession->PublishFlowNoLock(series); }
        // True when a record appended now to flow, the flow series is published from,
        // would leave at once, alone, in the next pass: the series' publisher has sent
        // every record of flow and may send the next, nothing is held and the channel
        // layer holds no unwritten bytes. The caller may then count the record in its flow without
        // storing it and send it itself with SendTaken, instead of appending it and publishing: the
        // same bytes leave in the same order, without the copy into the flow and back.
        bool CanSendAtOnce(unsigned short series, const CReadOnlyFlow* flow)
        {
            return m_pSession->CanSendAtOnceNoLock(series, flow);
        }
        // Sends package (a made package, header in front) as record id of the flow of
        // series, counted by the flow without being stored right after CanSendAtOnce gave
        // true. Returns what PublishFlow returns.
        bool SendTaken(unsigned short series, int id, CFTDCPackage* package)
        {
            return m_pSession->SendTakenNoLock(series, id, package);
        }

    private:
        CFTDCSession* m_pSession;
        // Declared before m_bTaken: the send lock is held before m_bTaken is judged.
        CProtocol::CSendGuard m_guard;
        bool m_bTaken;
    };

    CFTDCSession(CReactor* reactor, CChannel* channel);
    ~CFTDCSession() override;

    // From the FTDC layer: to the package handler when set, else dropped (0).
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    // Failure events end the session with their id; 0x2101 is reported as a warning.
    int HandleEvent(int id, unsigned int param, void* data) override;
    // With nothing waiting to be written, publishes first and asks again. While a request
    // call holds the send lock: the read id alone, nothing published (see above).
    void GetIds(int* readId, int* writeId) override;
    // Reason 0 publishes what the flows hold first; every end point is then deleted.
    int Disconnect(int reason) override;

    void RegisterPackageHandler(CFTDCSessionCallback* handler) { m_pPackageHandler = handler; }
    // At most FTDC_MAX_PUBLISHERS series; one more is a design error.
    void Publish(CReadOnlyFlow* flow, unsigned short series, int startId);
    void UnPublish(unsigned short series);
    void RegisterSubscriber(CFTDCSubscriber* subscriber);
    void UnRegisterSubscriber(CFTDCSubscriber* subscriber);
    void SetCommPhaseNo(unsigned short phase);

    // True once Disconnect has set the closing mark, which never goes back: any thread,
    // without the send lock, so a request can be refused before anything else is judged.
    // A request that saw false is still judged under the lock (CCall).
    bool IsClosing() const { return m_bClosing.load(std::memory_order_acquire); }

    // Sends one package through the stack at once from any thread, whatever waits. The
    // package needs at least 155 bytes of room in front of its body. Returns the stack's
    // result (0 when queued); a write failure shows later as 0x1002.
    int SendRequestPackage(CFTDCPackage* package);
    // True when count direct packages of the largest size could be held now on top of
    // what is held (false once closing): the judgement of a CCall.
    bool CanTakeDirect(int count);
    // Sends one package from any thread after everything the flows hold now (see above):
    // at once when nothing waits and the channel layer holds no unwritten bytes, else
    // held (the package is then left made: header pushed). FTDC_DIRECT_SENT when sent or
    // held; FTDC_DIRECT_REFUSED once the session is closing, or for a made package longer
    // than FTDC_DIRECT_PACKAGE_MAX; FTDC_DIRECT_HELD_FULL when holding it would pass
    // FTDC_HELD_DIRECT_BYTES. True in *waiting when something is left for the reactor
    // (the caller wakes it).
    int SendDirectPackage(CFTDCPackage* package, bool* waiting);
    // Publishes the flow of series from any thread: held packages whose marks are
    // reached, one batch of 40 of that flow, held packages again; in flow order and
    // numbered as the reactor's publishing numbers it. Nothing is sent while the channel
    // layer still holds unwritten bytes (the reactor publishes once they are written).
    // True when something still waits and the channel takes more (the caller wakes the
    // reactor).
    bool PublishFlow(unsigned short series);
    // A new package (caller owns) with 4000 bytes of body and the stack's header room.
    CFTDCPackage* CreatePackage();
    // The compression method of the packages of the FTDC layer.
    void SetCompressMethod(unsigned char method);
    void SetVersion(unsigned char version) { m_nVersion = version; }
    unsigned char GetVersion() const { return m_nVersion; }

    CFTDCProtocol* GetFTDCProtocol() const { return m_pFTDCProtocol; }
    CCompressProtocol* GetCompressProtocol() const { return m_pCompressProtocol; }

private:
    // Test seams, reached through CFTDCSessionTestAccess (tests/support), null in
    // production: called by Disconnect once it has let the send lock go, before the
    // layers are cleared; and once the layers are cleared, before the session is marked
    // disconnected.
    friend struct CFTDCSessionTestAccess;
    static void (*s_pSendLockReleasedHookForTest)(CFTDCSession*);
    static void (*s_pClosedLayersHookForTest)(CFTDCSession*);

    // A held direct package: its bytes in the ring at offset, and where each publisher's
    // flow ended when it was made.
    struct CHeldPackage
    {
        int offset;
        int length;
        int markCount;
        CFTDCPublishMark marks[FTDC_MAX_PUBLISHERS];
    };

    // CanTakeDirect for a caller that holds the send lock (CCall's judgement).
    bool CanTakeDirectNoLock(int count);
    // PublishFlow for a caller that holds the send lock (a CCall).
    bool PublishFlowNoLock(unsigned short series);
    // CCall's CanSendAtOnce and SendTaken, under the lock the call holds.
    bool CanSendAtOnceNoLock(unsigned short series, const CReadOnlyFlow* flow);
    bool SendTakenNoLock(unsigned short series, int id, CFTDCPackage* package);
    // Under the send lock. One pass: held packages whose marks are reached, one batch of
    // the flow of *series (every flow when null), held packages again; nothing while
    // closing or while the channel layer is busy. Returns the packages sent.
    int PublishStep(const unsigned short* series);
    // Under the send lock: something waits (held, or in a flow) and the channel layer
    // takes more now.
    bool CanSendMore();
    // Reactor's pass: another pass at once when this one sent something and CanSendMore.
    bool PublishWaiting();
    // Sends held packages in order while their marks are reached and the channel takes
    // them; sets the publishers' limits from the first one left (or clears them).
    // Returns the packages sent.
    int SendReadyHeld();
    // Copies a made package into the ring; false when it does not fit.
    bool Hold(CFTDCPackage* package);
    void DropHeld();

    CFTDCProtocol* m_pFTDCProtocol;
    CCompressProtocol* m_pCompressProtocol;
    CFTDCSessionCallback* m_pPackageHandler;
    unsigned char m_nVersion;
    // Everything below is under the send lock.
    // Set by Disconnect before anything is dropped; nothing is written after it.
    // Written under the send lock only; atomic so that IsClosing may look without it.
    std::atomic<bool> m_bClosing;
    // Held packages in order, their bytes in a ring of FTDC_HELD_DIRECT_BYTES +
    // FTDC_DIRECT_PACKAGE_MAX (a package never wraps: the gap left at the ring's end is
    // shorter than one package), allocated at the first hold.
    std::deque<CHeldPackage> m_Held;
    std::unique_ptr<char[]> m_pHeldRing;
    int m_nHeldBytes;
    // The package a held package is sent from.
    CFTDCPackage* m_pHeldPackage;
};

#endif
