// CUdpMDProtocol: the market-data layer above the datagram heartbeat layer. Every datagram
// that reaches it is one text record: it is handed whole, as one CUdpMDPackage, to the
// package callback (the default handler). No header of its own.
//
// Owns its two packages. Threads: the reactor thread of its session.
#ifndef VEMRA_USERAPI_QE_UDPMDPROTOCOL_UDPMDPROTOCOL_H
#define VEMRA_USERAPI_QE_UDPMDPROTOCOL_UDPMDPROTOCOL_H

#include "comm/protocol/Protocol.h"

// To the error handler (the event target) with this layer as data; never raised in practice.
const int EV_UDPMD_BAD_PACKAGE = 0xF001;

class CUdpMDProtocol : public CProtocol
{
public:
    explicit CUdpMDProtocol(CReactor* reactor);

    // HandlePackage(package, this) on the package callback; CProtocol::Pop without one.
    int Pop(CPackage* package) override;
    // EV_UDPMD_BAD_PACKAGE to the error handler, if any; 0.
    int OnRecvErrorPackage(CPackage* package) override;
};

#endif
