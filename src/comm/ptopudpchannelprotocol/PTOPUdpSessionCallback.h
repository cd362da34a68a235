// CPTOPUdpSessionCallback: how a datagram session tells its owner (a datagram session
// factory) about its channel. Called on the session's reactor thread.
// OnSessionDisconnected comes exactly once per session, from inside its Disconnect,
// after which the session no longer exists: the callee must forget the pointer during
// the call. Not an owning interface: it has no virtual destructor.
#ifndef VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONCALLBACK_H
#define VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONCALLBACK_H

class CPTOPUdpSession;

class CPTOPUdpSessionCallback
{
public:
    virtual void OnSessionConnected(CPTOPUdpSession* session) = 0;
    virtual void OnSessionDisconnected(CPTOPUdpSession* session, int reason) = 0;
    virtual void OnSessionWarning(CPTOPUdpSession* session, int event, int param) = 0;

protected:
    ~CPTOPUdpSessionCallback() {}
};

#endif
