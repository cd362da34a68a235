// CFTDCSession: the client's session with a front: channel layer, XMP (id 0 on the
// channel layer), compression (id 2 on XMP) and FTDC (id 1 on compression), all owned;
// the session is the FTDC layer's default handler and the event target of the layers
// that report. Publishes request flows from the reactor's poll whenever the send queue
// is empty (and wakes the reactor for another pass without sleep after a full batch),
// and on request threads right after an append (PublishFlow); hands received packages of unsubscribed series to its package handler
// (not owned), turns failure events into a disconnection and the heartbeat warning
// into OnSessionWarning.
//
// Threads: the reactor thread runs everything, Disconnect included. SendRequestPackage
// and PublishFlow may also be called from application threads: every send that enters
// the stack (requests, publishing, heartbeats) holds the session's send lock from the
// FTDC layer down to the channel layer's queue, so frames never interleave and no
// layer's send state is touched by two threads at once.
// Lock order: the caller's own locks (the user API's request mutex), then the send
// lock, then a request flow's mutex (taken by the publisher's read), then the channel
// layer's send-queue mutex. Nothing taken after the send lock ever waits for the
// reactor's thread, and the reactor never takes a caller's lock while it holds the send
// lock.
#ifndef VEMRA_COMM_FTDPROTOCOL_FTDCSESSION_H
#define VEMRA_COMM_FTDPROTOCOL_FTDCSESSION_H

#include "comm/protocol/ProtocolCallback.h"
#include "comm/xmpprotocol/XMPSession.h"

class CCompressProtocol;
class CFTDCPackage;
class CFTDCProtocol;
class CFTDCSessionCallback;
class CFTDCSubscriber;
class CReadOnlyFlow;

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

    // Sends one package through the stack from any thread. The package needs at least
    // 155 bytes of room in front of its body. Returns the stack's result (0 when
    // queued); a write failure shows later as 0x1002.
    int SendRequestPackage(CFTDCPackage* package);
    // Publishes the flow of series from any thread, in flow order and numbered as the
    // reactor's publishing numbers it. Unless all is set, nothing is sent while the
    // channel layer still holds unwritten bytes (the reactor publishes once they are
    // written) and at most one batch of 40 goes; with all set the flow is sent to its
    // end whatever the queue holds, so a direct send that follows comes after it. True
    // when records still wait in the flow (the caller wakes the reactor).
    bool PublishFlow(unsigned short series, bool all);
    // A new package (caller owns) with 4000 bytes of body and the stack's header room.
    CFTDCPackage* CreatePackage();
    // The compression method of the packages of the FTDC layer.
    void SetCompressMethod(unsigned char method);
    void SetVersion(unsigned char version) { m_nVersion = version; }
    unsigned char GetVersion() const { return m_nVersion; }

    CFTDCProtocol* GetFTDCProtocol() const { return m_pFTDCProtocol; }
    CCompressProtocol* GetCompressProtocol() const { return m_pCompressProtocol; }

private:
    CFTDCProtocol* m_pFTDCProtocol;
    CCompressProtocol* m_pCompressProtocol;
    CFTDCSessionCallback* m_pPackageHandler;
    unsigned char m_nVersion;
};

#endif
