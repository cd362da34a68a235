// CNsProtocol: the one layer of a name-server connection, above the channel layer.
// Header size 0; owns a CNsPackage as receive window and another as send window, so
// whatever the channel layer reads is handed up whole and a request goes down as it
// stands. Runs on the thread of its session's reactor (sends under the session's lock).
#ifndef VEMRA_COMM_NSPROTOCOL_NSPROTOCOL_H
#define VEMRA_COMM_NSPROTOCOL_NSPROTOCOL_H

#include "comm/protocol/Protocol.h"

class CNsProtocol : public CProtocol
{
public:
    explicit CNsProtocol(CReactor* reactor);
    ~CNsProtocol() override;
};

#endif
