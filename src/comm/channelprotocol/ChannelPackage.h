// CChannelPackage: the receive buffer of a channel layer: exactly the size given at
// construction, no reserve. Its data are the bytes read and not yet taken by the
// upper layer; all of them go to the upper with active id 0.
// Belongs to the reactor thread of its channel layer.
#ifndef VEMRA_COMM_CHANNELPROTOCOL_CHANNELPACKAGE_H
#define VEMRA_COMM_CHANNELPROTOCOL_CHANNELPACKAGE_H

#include "foundation/datastruct/Package.h"

class CChannel;

class CChannelPackage : public CPackage
{
public:
    explicit CChannelPackage(int size);
    ~CChannelPackage() override {}

    int GetActiveID() override { return 0; }
    // Every byte held is one package for the layer above.
    int ValidPackage() override { return Length(); }

    // Stream channel: moves the bytes not yet taken to the buffer start and reads
    // behind them, at most the room left. Datagram channel: empties the buffer and
    // reads one datagram. Returns the channel's result: bytes read, 0 when nothing was
    // there, negative on failure or peer close; -1 as well when the buffer is full of
    // bytes the upper has not taken (the stream could never advance).
    int ReadFromChannel(CChannel* channel);
};

#endif
