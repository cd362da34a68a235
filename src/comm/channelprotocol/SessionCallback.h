// CSessionCallback: how a session tells its owner (a session factory) about its
// connection. Called on the session's reactor thread. OnSessionDisconnected comes
// exactly once per session, from its Disconnect; the session deletes itself later, on
// the same thread, so the owner must forget it (and remove it from the reactor's I/O
// list) during that call.
#ifndef VEMRA_COMM_CHANNELPROTOCOL_SESSIONCALLBACK_H
#define VEMRA_COMM_CHANNELPROTOCOL_SESSIONCALLBACK_H

class CSession;

class CSessionCallback
{
public:
    virtual void OnSessionConnected(CSession* session) = 0;
    virtual void OnSessionDisconnected(CSession* session, int reason) = 0;
    // A warning that ends nothing: 0x2101 with the seconds of silence from a front.
    virtual void OnSessionWarning(CSession* session, int reason, int param) = 0;

protected:
    ~CSessionCallback() {}
};

#endif
