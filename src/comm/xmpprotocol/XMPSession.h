// CXMPSession: a session whose channel layer (receive size 4358) carries an XMP layer
// (active id 0), owned, with the session as its event target and the session's send
// lock. Ends the connection on the XMP layer's failure events (0x2001, 0x2002,
// 0x2003); everything else as CSession. Reactor thread, as CSession.
#ifndef VEMRA_COMM_XMPPROTOCOL_XMPSESSION_H
#define VEMRA_COMM_XMPPROTOCOL_XMPSESSION_H

#include "comm/channelprotocol/Session.h"

class CXMPProtocol;

const int XMP_SESSION_RECEIVE_SIZE = 4358;

class CXMPSession : public CSession
{
public:
    CXMPSession(CReactor* reactor, CChannel* channel);
    ~CXMPSession() override;

    int HandleEvent(int id, unsigned int param, void* data) override;

    void SetHeartbeatTimeout(unsigned int timeout);
    void SetHeartbeatMode(bool mode);
    CXMPProtocol* GetXMPProtocol() const { return m_pXMPProtocol; }

protected:
    CXMPProtocol* m_pXMPProtocol;
};

#endif
