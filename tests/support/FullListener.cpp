#include "support/FullListener.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

CFullListener::CFullListener()
{
    listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<struct sockaddr*>(&address), sizeof(address));
    listen(listener, 0);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<struct sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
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
