// CXMPProtocol: the framing layer of the front connection. Cuts the byte stream into
// XMP frames, hands each to the upper named by its type, answers the peer's write
// timeout (tag 7), sends a heartbeat (tag 5) when nothing was written for the
// heartbeat interval, raises a warning when nothing was received for longer than the
// warning timeout and gives the connection up after the read timeout.
//
// Owns its receive, send and control packages. Times are whole seconds of the
// reactor's monotonic clock, compared in unsigned 32-bit arithmetic.
// Threads: receive, timer and events on the reactor thread. Push may come from any
// thread under the stack's send lock; the heartbeat and write-timeout sends take it.
// Events to the event target: 0x2001 read timeout, 0x2002 heartbeat send failed,
// 0x2003 malformed frame (each ends the session), 0x2101 warning with the seconds of
// silence as param.
#ifndef VEMRA_COMM_XMPPROTOCOL_XMPPROTOCOL_H
#define VEMRA_COMM_XMPPROTOCOL_XMPPROTOCOL_H

#include <atomic>

#include "comm/protocol/Protocol.h"

class CXMPPackage;

const int EV_XMP_READ_TIMEOUT = 0x2001;
const int EV_XMP_HEARTBEAT_FAILED = 0x2002;
const int EV_XMP_BAD_PACKAGE = 0x2003;
const int EV_XMP_HEARTBEAT_WARNING = 0x2101;

// Header room the layer needs: header, tag, data length and 127 bytes of data room.
const int XMP_LAYER_HEADER_SIZE = 133;

class CXMPProtocol : public CProtocol
{
public:
    explicit CXMPProtocol(CReactor* reactor);
    ~CXMPProtocol() override;

    // A complete frame: refreshes the read clocks; a control frame whose data length
    // claims more than its extension holds is ignored; tag 7 control frames are taken
    // here, every other frame goes to the upper of its type (control frames find none).
    int Pop(CPackage* package) override;
    // Raises 0x2003; returns 0.
    int OnRecvErrorPackage(CPackage* package) override;
    // The frame's type is the upper's active id (low byte); no extension.
    int Push(CPackage* package, CProtocol* upper) override;
    // Timer 1, every second: read timeout, heartbeat, warning.
    void OnTimer(int id) override;

    int SendHeartbeat();
    int SendWriteTimeout(unsigned int seconds);
    void SetWriteTimeout(CXMPPackage* package);
    // Sets this side's read timeout (at least 4) and warning timeout (timeout / 2) and
    // tells the peer (read timeout - 1) / 3 seconds; nothing when unchanged.
    void SetHeartbeatTimeout(unsigned int timeout);
    void EnableHeartbeat(bool enable);
    void SetHeartbeatMode(unsigned int mode) { m_nHeartbeatMode = mode; }

    unsigned int GetHeartbeatInterval() const { return m_nHeartbeatInterval; }
    unsigned int GetReadTimeout() const { return m_nReadTimeout; }
    unsigned int GetWarningTimeout() const { return m_nWarningTimeout; }

private:
    unsigned int Now() const;

    CXMPPackage* m_pControlPackage;
    // Written by every sender (under the send lock, maybe on an application thread)
    // and read by the reactor's timer without it.
    std::atomic<unsigned int> m_nLastWrite;
    unsigned int m_nLastRead;
    unsigned int m_nLastWarning;
    bool m_bHeartbeatEnabled;
    unsigned int m_nHeartbeatInterval;
    unsigned int m_nReadTimeout;
    unsigned int m_nWarningTimeout;
    unsigned int m_nHeartbeatMode;
};

#endif
