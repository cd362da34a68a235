// CNsSessionCallback: how a name-server session reports to its owner (the name-server
// session factory), on the session's reactor thread. HandlePackage gets each piece of
// the reply as it arrives (valid only during the call); OnNsSessionDisconnected comes
// when the session ends, after which the owner must not use it.
#ifndef VEMRA_COMM_NSPROTOCOL_NSSESSIONCALLBACK_H
#define VEMRA_COMM_NSPROTOCOL_NSSESSIONCALLBACK_H

class CNsPackage;
class CNsSession;

class CNsSessionCallback
{
public:
    virtual void OnNsSessionDisconnected(int reason) = 0;
    virtual int HandlePackage(CNsPackage* package, CNsSession* session) = 0;

protected:
    ~CNsSessionCallback() {}
};

#endif
