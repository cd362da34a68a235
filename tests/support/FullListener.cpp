/*
 * Builds the full listener: the listener is bound and listens with backlog 0, and the filler's
 * connect takes the room in its queue. Release accepts and closes one queued connection, and the
 * destructor closes both sockets.
 */
#include "support/FullListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

#include "support/LoopbackTcp.h"

CFullListener::CFullListener()
{
    listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    port = BindLoopbackTcp(listener, 0, &address);
    filler = socket(AF_INET, SOCK_STREAM, 0);
    connect(filler, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
}

CFullListener::~CFullListener()
{
    close(filler);
    close(listener);
}

void CFullListener::Release()
{
    int taken = accept(listener, nullptr, nullptr);
    if (taken >= 0) {
        close(taken);
    }
}
