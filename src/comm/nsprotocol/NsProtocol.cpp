/*
 * A protocol layer with a header size of 0, whose receive and send windows are both name-server
 * packages.
 */
#include "comm/nsprotocol/NsProtocol.h"

#include "comm/nsprotocol/NsPackage.h"

CNsProtocol::CNsProtocol(CReactor* reactor)
    : CProtocol(reactor, 0, new CNsPackage(), new CNsPackage())
{
}

CNsProtocol::~CNsProtocol()
{
}
