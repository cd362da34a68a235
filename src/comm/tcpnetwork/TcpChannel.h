// CTcpChannel: a stream channel on a connected TCP socket (also the channel of SOCKS
// connections and the base of the TLS channel). Owns the socket from construction:
// DisconnectImp closes it. Puts the socket into non-blocking mode when made (a
// failure there is fatal). Every send uses MSG_NOSIGNAL, so a peer that reset the
// connection fails the write with -1 and never raises SIGPIPE.
// One thread at a time (see CChannel).
#ifndef VEMRA_COMM_TCPNETWORK_TCPCHANNEL_H
#define VEMRA_COMM_TCPNETWORK_TCPCHANNEL_H

#include "comm/network/Channel.h"

class CTcpChannel : public CChannel
{
public:
    explicit CTcpChannel(int socket);
    ~CTcpChannel() override;

    // The peer's address without port, in a buffer of the channel; "" without a peer.
    const char* GetRemoteName() override;

protected:
    int ReadImp(int size, char* buffer) override;
    int WriteImp(int length, char* data) override;
    bool AvailableImp() override;
    bool DisconnectImp() override;
    bool CheckConnectionImp() override;

private:
    char m_szRemoteName[48];
};

#endif
