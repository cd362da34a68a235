// CFTDCSession: the client's session with a front: channel layer, XMP (id 0 on the
// channel layer), compression (id 2 on XMP) and FTDC (id 1 on compression), all owned;
// the session is the FTDC layer's default handler and the event target of the layers
// that report. Hands received packages of unsubscribed series to its package handler
// (not owned), turns failure events into a disconnection and the heartbeat warning into
// OnSessionWarning.
//
// Sending: request flows are published from the reactor's poll whenever the channel
// layer holds no unwritten bytes (another pass without sleep after a full batch), and
// on request threads right after an append (PublishFlow). A direct package
// (SendDirectPackage) leaves after every record its flows held when it was made, and
// the records appended after it leave after it: when it cannot go at once it is copied
// and held (at most FTDC_HELD_DIRECT_LIMIT), and the publishers stop at the flow ends
// marked for the first held package until it has gone. Nothing is written into the
// channel layer's queue while it still holds unwritten bytes, so what a stalled front
// leaves waiting stays within the flows' bounds and the held packages.
//
// Threads: the reactor thread runs everything, Disconnect included. SendRequestPackage,
// SendDirectPackage and PublishFlow may also be called from application threads: every
// send that enters the stack (requests, publishing, heartbeats) holds the session's send
// lock from the FTDC layer down to the channel layer's queue, so frames never interleave
// and no layer's send state (the held packages included) is touched by two threads at
// once. No call waits for the socket.
// Lock order: the caller's own locks (the user API's request mutex), then the send
// lock, then a request flow's mutex (taken by the publisher's read), then the channel
// layer's send-queue mutex. Nothing taken after the send lock ever waits for the
// reactor's thread, and the reactor never takes a caller's lock while it holds the send
// lock.
#ifndef VEMRA_COMM_FTDPROTOCOL_FTDCSESSION_H
#define VEMRA_COMM_FTDPROTOCOL_FTDCSESSION_H

#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCProtocol.h"
#include "comm/protocol/ProtocolCallback.h"
#include "comm/xmpprotocol/XMPSession.h"

class CCompressProtocol;
class CFTDCSessionCallback;
class CFTDCSubscriber;
class CReadOnlyFlow;

// Direct packages held at most, and the publishers marked for each.
const int FTDC_HELD_DIRECT_LIMIT = 32;
const int FTDC_HELD_MAX_MARKS = 4;

class CFTDCSession : public CProtocolCallback, public CXMPSession
{
public:
    CFTDCSession(CReactor* reactor, CChannel* channel);
    ~CFTDCSession() override;

    // From the FTDC layer: to the package handler when set, else dropped (0).
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    // Failure events end the session with their id; 0x2101 is reported as a warning.
    int HandleEvent(int id, unsigned int param, void* data) override;
    // With nothing waiting to be written, publishes first and asks again.
    void GetIds(int* readId, int* writeId) override;
    // Reason 0 publishes what the flows hold first; every end point is then deleted.
    int Disconnect(int reason) override;

    void RegisterPackageHandler(CFTDCSessionCallback* handler) { m_pPackageHandler = handler; }
    void Publish(CReadOnlyFlow* flow, unsigned short series, int startId);
    void UnPublish(unsigned short series);
    void RegisterSubscriber(CFTDCSubscriber* subscriber);
    void UnRegisterSubscriber(CFTDCSubscriber* subscriber);
    void SetCommPhaseNo(unsigned short phase);

    // Sends one package through the stack at once from any thread, whatever waits. The
    // package needs at least 155 bytes of room in front of its body. Returns the stack's
    // result (0 when queued); a write failure shows later as 0x1002.
    int SendRequestPackage(CFTDCPackage* package);
    // Sends one package from any thread after everything the flows hold now (see above):
    // at once when nothing waits and the channel layer holds no unwritten bytes, else
    // held (the package is then left made: header pushed). 0 when sent or held; -1 when
    // the session is disconnected, FTDC_HELD_DIRECT_LIMIT packages are already held, or
    // the package does not fit a held record. True in *waiting when something is left
    // for the reactor (the caller wakes it).
    int SendDirectPackage(CFTDCPackage* package, bool* waiting);
    // Publishes the flow of series from any thread, in flow order and numbered as the
    // reactor's publishing numbers it; with packages held, publishes what may go of
    // every flow and the held packages. Nothing is sent while the channel layer still
    // holds unwritten bytes (the reactor publishes once they are written) and at most
    // one batch of 40 per flow goes. True when something still waits (the caller wakes
    // the reactor).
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
    struct CHeldPackage
    {
        int length;
        int markCount;
        CFTDCPublishMark marks[FTDC_HELD_MAX_MARKS];
        char bytes[FTDC_HEADER_LENGTH + FTDC_PACKAGE_MAX_BODY];
    };

    // Under the send lock. One step of publishing: held packages whose marks are
    // reached, one batch per flow up to the first held package's marks, then held
    // packages again; nothing while the channel layer is busy. True when a flow sent a
    // full batch (another pass may send more at once).
    bool PublishWaiting();
    // Sends held packages in order while their marks are reached and the channel takes
    // them; sets the publishers' limits from the first one left (or clears them).
    void SendReadyHeld();
    void DropHeld();

    CFTDCProtocol* m_pFTDCProtocol;
    CCompressProtocol* m_pCompressProtocol;
    CFTDCSessionCallback* m_pPackageHandler;
    unsigned char m_nVersion;
    // Ring of FTDC_HELD_DIRECT_LIMIT records, allocated at the first hold; the package
    // a held record is sent from. Under the send lock.
    CHeldPackage* m_pHeld;
    CFTDCPackage* m_pHeldPackage;
    int m_nHeldFirst;
    int m_nHeldCount;
    bool m_bLimited;
};

#endif
