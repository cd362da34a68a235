// CRefusingPort: a loopback TCP port that refuses every connection for the object's life:
// its socket is bound (so no other socket of the machine can take the port, as a port
// picked free and closed again could be taken, by the test's own servers among others)
// and never listens. Test thread.
#ifndef VEMRA_TESTS_SUPPORT_REFUSINGPORT_H
#define VEMRA_TESTS_SUPPORT_REFUSINGPORT_H

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/LoopbackTcp.h"

class CRefusingPort
{
public:
    CRefusingPort() : m_fd(socket(AF_INET, SOCK_STREAM, 0)), m_port(BindLoopbackTcp(m_fd, -1)) {}
    ~CRefusingPort() { close(m_fd); }
    CRefusingPort(const CRefusingPort&) = delete;
    CRefusingPort& operator=(const CRefusingPort&) = delete;

    int Port() const { return m_port; }
    // "127.0.0.1:<port>"
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd;
    int m_port;
};

#endif
