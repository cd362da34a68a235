// CPTOPUdpChannel: a datagram channel to one peer (IPv4 address and port) over an
// unconnected UDP socket. A client's channel owns its socket (DisconnectImp closes it);
// a server's channel shares the server's socket and never closes it, and tells the
// server when it goes, so the peer may get a new channel.
//
// Reading takes only the peer's datagrams. On a server's socket the next datagram is
// looked at first and a stranger's is left in the socket for the channel or server it
// belongs to. On a client's socket nothing else reads, so there each datagram is taken
// at once (one call) and a stranger's dropped (the peer's later datagrams stay readable
// and the socket does not stay readable for ever). A datagram longer than the read
// buffer is taken and dropped whole rather than handed up cut short, and an empty
// datagram is taken and dropped too (a datagram socket has no end of stream). Each write
// is one datagram to the peer (MSG_NOSIGNAL). The socket is always "connected" and always
// available; loss shows only as a failed read or write.
//
// One thread at a time (see CChannel); the server's peer table has its own lock.
#ifndef VEMRA_COMM_PTOPUDPNETWORK_PTOPUDPCHANNEL_H
#define VEMRA_COMM_PTOPUDPNETWORK_PTOPUDPCHANNEL_H

#include <netinet/in.h>

#include "comm/network/Channel.h"

class CPTOPUdpServer;

class CPTOPUdpChannel : public CChannel
{
public:
    // Turns SO_BROADCAST on (failure is fatal). server: not owned; null for a client.
    CPTOPUdpChannel(int socket, const sockaddr_in& peer, CPTOPUdpServer* server);
    // With a server: the server's removeClient(peer).
    ~CPTOPUdpChannel() override;

    // The dotted address of the socket's connected peer; "" (datagram sockets here are
    // never connected).
    const char* GetRemoteName() override;

    const sockaddr_in& GetPeer() const { return m_peer; }
    CPTOPUdpServer* GetServer() const { return m_pServer; }

protected:
    // > 0 a datagram of the peer; 0 nothing of the peer now (none waiting, or one dropped);
    // -1 a failure other than EAGAIN.
    int ReadImp(int size, char* buffer) override;
    // One sendto: > 0 sent; 0 EAGAIN; -1 nothing sent or a failure.
    int WriteImp(int length, char* data) override;
    bool AvailableImp() override;        // true
    bool DisconnectImp() override;       // false; closes the socket only without server
    bool CheckConnectionImp() override;  // true

private:
    // Whether sender is the peer (address and port).
    bool IsPeer(const sockaddr_in& sender) const;
    int m_nSocket;
    sockaddr_in m_peer;
    CPTOPUdpServer* m_pServer;
    char m_szRemoteName[48];
};

#endif
