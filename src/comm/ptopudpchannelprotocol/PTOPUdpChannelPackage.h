// CPTOPUdpChannelPackage: the receive package of the datagram channel layer; one
// datagram of at most its size, read at the start of its own buffer. Owns its buffer
// (reference-counted, as every package). Used on the reactor thread of its session.
#ifndef VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPCHANNELPACKAGE_H
#define VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPCHANNELPACKAGE_H

#include "foundation/datastruct/Package.h"

class CChannel;

class CPTOPUdpChannelPackage : public CPackage
{
public:
    // A buffer of size bytes with no header room.
    explicit CPTOPUdpChannelPackage(int size);
    ~CPTOPUdpChannelPackage() override;

    int GetActiveID() override;   // 0
    int ValidPackage() override;  // every byte held: one datagram is one package

    // Empties the package at the start of its buffer and reads one datagram of at most
    // the size; a positive result becomes the data. Returns the channel's Read result.
    int ReadFromChannel(CChannel* channel);

    int GetSize() const { return m_nSize; }

private:
    int m_nSize;
};

#endif
