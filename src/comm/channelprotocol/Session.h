// CSession: one connection and the object that owns it: the channel (owned, never
// null) and its channel layer (owned), with a session id. The reactor's I/O handler for
// the socket; turns read and write failures into a disconnection and tells its owner
// (CSessionCallback, not owned) once. Derived sessions stack further layers on the
// channel layer and give them the session's send lock.
//
// Lifecycle: made by a factory on the reactor thread with a connected channel; after
// Disconnect (channel closed, owner told) it deletes itself when the reactor delivers
// 0x1003, after the current call chain has unwound. The owner removes it from the I/O
// list when told of the disconnection; deleting it deletes its layers and channel.
// Threads: everything on the reactor thread, except Disconnect(0) and the sends of
// derived sessions, which other threads may call.
//
// Session id: (seconds of the time of day << 16) + a process-wide counter incremented
// by every session made, in unsigned 32-bit arithmetic.
#ifndef VEMRA_COMM_CHANNELPROTOCOL_SESSION_H
#define VEMRA_COMM_CHANNELPROTOCOL_SESSION_H

#include <atomic>

#include "comm/channelprotocol/SessionCallback.h"
#include "comm/protocol/SendLock.h"
#include "foundation/event/EventHandler.h"

class CChannel;
class CChannelProtocol;
class CReactor;

const int EV_SESSION_DELETE = 0x1003;

// Sessions are made on the reactor threads of several objects at once: atomic.
extern std::atomic<unsigned int> g_dwSessionIDBase;

class CSession : public CEventHandler
{
public:
    // A null channel is a fatal design error.
    CSession(CReactor* reactor, CChannel* channel, int receiveSize);
    // Deletes the channel layer, closes and deletes the channel.
    ~CSession() override;

    int HandleInput() override;
    int HandleOutput() override;
    // 0x1001, 0x1002: Disconnect(id); 0x1003: deletes the session; others ignored.
    int HandleEvent(int id, unsigned int param, void* data) override;
    // The channel layer's ids; no read id while reading is suspended.
    void GetIds(int* readId, int* writeId) override;

    // Ends the connection. Reason 0 is an orderly end: the send queue is flushed first
    // and a failed flush returns its negative result (its 0x1002 ends the session).
    // Then the channel is closed, the owner told (OnChannelLost) and 0x1003 posted.
    // A session already disconnected returns 0 and does nothing.
    virtual int Disconnect(int reason);
    // Tells the callback, when set, OnSessionDisconnected(this, reason).
    virtual void OnChannelLost(int reason);

    unsigned int GetSessionID() const { return m_nSessionID; }
    CChannel* GetChannel() const { return m_pChannel; }
    CChannelProtocol* GetChannelProtocol() const { return m_pChannelProtocol; }
    void SetCallback(CSessionCallback* callback) { m_pCallback = callback; }
    CSessionCallback* GetCallback() const { return m_pCallback; }
    bool IsDisconnected() const { return m_bDisconnected.load(); }

    void SuspendRead(bool suspend) { m_bSuspendRead = suspend; }
    // Opens "<prefix><name>.slog" for appending as the channel log; false when it
    // cannot be opened (or the name does not fit the path limit).
    bool OpenChannelLogFile(const char* prefix, const char* name);
    void CloseChannelLogFile();
    // The channel layer's IsWriteBusy, under the send lock (from any thread).
    bool IsChannelWriteBusy();

protected:
    // Serialises the sends that enter this session's stack from any thread; layers of
    // derived sessions are given it with SetSendLock.
    CSendLock m_SendLock;

    unsigned int m_nSessionID;
    CChannel* m_pChannel;
    CChannelProtocol* m_pChannelProtocol;
    CSessionCallback* m_pCallback;
    bool m_bSuspendRead;
    std::atomic<bool> m_bDisconnected;
};

#endif
