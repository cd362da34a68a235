// CPTOPUdpServer: a datagram socket bound to a local port (every local address) that
// gives each new sender a channel of its own on the shared socket. Owns the socket
// (closed by the destructor, so it must outlive its channels) and a table of the peers
// that have a live channel ("%s:%d": dotted address and port), which only refuses
// duplicates. A known peer's datagrams are read by its channel; a new sender's
// datagram is left in the socket by every channel and turns into a new channel at the
// next Accept, which then reads it.
//
// Threads: Accept on the thread of the reactor it listens on; the peer table is
// guarded by a mutex since channels may be destroyed on another thread.
#ifndef VEMRA_COMM_PTOPUDPNETWORK_PTOPUDPSERVER_H
#define VEMRA_COMM_PTOPUDPNETWORK_PTOPUDPSERVER_H

#include <netinet/in.h>

#include <map>
#include <mutex>
#include <string>

#include "comm/network/ServerBase.h"

class CPTOPUdpServer : public CServerBase
{
public:
    // A non-blocking IPv4 datagram socket with 1 MiB buffers, bound to every local
    // address on the name's port; port 0 gives the port the system picks. The port is the
    // socket's alone (no SO_REUSEADDR or SO_REUSEPORT): a port that another socket holds
    // cannot be bound, and no other socket can bind the server's port, with or without
    // SO_REUSEADDR or SO_REUSEPORT, while the server lives. Socket, bind (a port outside 0
    // to 65535 included) or non-blocking mode failing is fatal; a buffer size the system
    // refuses is not.
    explicit CPTOPUdpServer(CServiceName* name);
    ~CPTOPUdpServer() override;

    // wait is not used. Looks at the next datagram without taking it; a new sender
    // gets a new channel (owned by the caller); else null.
    CChannel* Accept(int wait) override;
    // The socket.
    int GetId() override;

    // Enters the sender and prints "create peer-to-peer channel ok %s\n"; false for
    // a known sender or the address 0.0.0.0.
    virtual bool registerClient(const sockaddr_in& sender);
    // Removes a known peer and prints "remove peer-to-peer channel ok %s\n".
    virtual void removeClient(const sockaddr_in& peer);
    virtual CChannel* CreateChannel(int socket, const sockaddr_in& peer);

    int GetPeerCount();

private:
    int m_nSocket;
    std::mutex m_mutex;
    std::map<std::string, unsigned short> m_peers;
};

#endif
