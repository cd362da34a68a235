// CNsSession: a connection to a name server: a CSession (channel and channel layer,
// 4096-byte receive buffer) with one name-server layer on top. Owns that layer;
// the callback (its factory) is not owned. Runs on the API reactor thread; deletes
// itself after Disconnect like every session.
#ifndef VEMRA_COMM_NSPROTOCOL_NSSESSION_H
#define VEMRA_COMM_NSPROTOCOL_NSSESSION_H

#include "comm/channelprotocol/Session.h"
#include "comm/protocol/ProtocolCallback.h"

class CNsPackage;
class CNsProtocol;
class CNsSessionCallback;

class CNsSession : public CSession, public CProtocolCallback
{
public:
    CNsSession(CReactor* reactor, CChannel* channel);
    ~CNsSession() override;

    void RegisterHandler(CNsSessionCallback* callback) { m_pNsCallback = callback; }
    // Queues the package's bytes as they stand (under the session's send lock).
    int Send(CNsPackage* package);
    // From the name-server layer: hands the piece to the callback and returns its
    // result; 0 when no callback is set or the package comes from elsewhere.
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    // Tells the callback first, then ends the connection.
    int Disconnect(int reason) override;

private:
    CNsProtocol* m_pNsProtocol;
    CNsSessionCallback* m_pNsCallback;
};

#endif
