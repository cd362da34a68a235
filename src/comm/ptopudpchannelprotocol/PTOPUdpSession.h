// CPTOPUdpSession: one datagram channel and the object that owns it: the channel
// (owned, never null) and its datagram channel layer (owned, with the session as its
// event target), with a session id. The reactor's I/O handler for the channel's socket.
// Derived sessions stack further layers on the channel layer and give them the
// session's send lock (GetSendLock).
//
// Lifecycle: made on its reactor's thread with a channel; the owner registers it for
// I/O. Disconnect closes the channel, tells the owner (CPTOPUdpSessionCallback, not
// owned) and deletes the session: at once, or, when it is called from within the
// session's own input handling (a read failure, or a layer above reacting to a
// datagram), as soon as that handling has returned to HandleInput, so no layer still
// on the call stack is deleted under it. Either way nothing may touch the session
// after the call, and it is gone before the reactor's next pass (its destructor takes
// it off the I/O list). Threads: everything on the reactor's thread (or while that reactor does not
// run); sends of derived sessions from any thread under the send lock.
//
// Session id: (seconds of the time of day << 16) + the incremented process-wide counter
// g_dwPTOPUdpSessionIDBase, in unsigned 32-bit arithmetic; the counter is the datagram
// sessions' own.
#ifndef VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSION_H
#define VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSION_H

#include <atomic>

#include "comm/protocol/SendLock.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionCallback.h"
#include "foundation/event/EventHandler.h"

class CChannel;
class CPTOPUdpChannelProtocol;
class CReactor;

extern std::atomic<unsigned int> g_dwPTOPUdpSessionIDBase;

class CPTOPUdpSession : public CEventHandler
{
public:
    // A null channel is a fatal design error. receiveSize: the largest datagram read.
    CPTOPUdpSession(CReactor* reactor, CChannel* channel, int receiveSize);
    // Deletes the channel layer, closes and deletes the channel, leaves the reactor.
    ~CPTOPUdpSession() override;

    // The channel layer's.
    int HandleInput() override;
    int HandleOutput() override;
    // 0x1001, 0x1002: Disconnect(id); 0x1003: deletes the session; others ignored. 0.
    int HandleEvent(int id, unsigned int param, void* data) override;
    // The channel layer's ids; no read id while reading is suspended.
    void GetIds(int* readId, int* writeId) override;

    // Closes the channel, calls OnChannelLost(reason), then deletes the session (see
    // Lifecycle). A second call before the deletion does nothing.
    virtual void Disconnect(int reason);
    // Tells the callback, when set, OnSessionDisconnected(this, reason).
    virtual void OnChannelLost(int reason);

    unsigned int GetSessionID() const { return m_nSessionID; }
    CChannel* GetChannel() const { return m_pChannel; }
    CPTOPUdpChannelProtocol* GetChannelProtocol() const { return m_pChannelProtocol; }
    void SetCallback(CPTOPUdpSessionCallback* callback) { m_pCallback = callback; }
    CPTOPUdpSessionCallback* GetCallback() const { return m_pCallback; }
    bool IsDisconnected() const { return m_bDisconnected; }

    void SuspendRead(bool suspend) { m_bSuspendRead = suspend; }
    // Opens "<prefix><name>.slog" for appending as the channel log; false when it
    // cannot be opened (or the path does not fit).
    bool OpenChannelLogFile(const char* prefix, const char* name);
    void CloseChannelLogFile();

    // Serialises the sends that enter this session's stack from any thread.
    CSendLock* GetSendLock() { return &m_SendLock; }

protected:
    CSendLock m_SendLock;

    unsigned int m_nSessionID;
    CChannel* m_pChannel;
    CPTOPUdpChannelProtocol* m_pChannelProtocol;
    CPTOPUdpSessionCallback* m_pCallback;
    bool m_bSuspendRead;
    bool m_bDisconnected;
    int m_nInputDepth;
    bool m_bDeletePending;
};

#endif
