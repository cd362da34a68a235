// BindLoopbackTcp: binds the caller's TCP socket fd to 127.0.0.1 on a port the system
// chooses and, when backlog >= 0, listens with that backlog. Returns the port (0 when the
// socket could not be bound); bound, when given, receives the bound address. The caller
// keeps and closes fd. Any thread.
#ifndef VEMRA_TESTS_SUPPORT_LOOPBACKTCP_H
#define VEMRA_TESTS_SUPPORT_LOOPBACKTCP_H

#include <netinet/in.h>

int BindLoopbackTcp(int fd, int backlog, struct sockaddr_in* bound = nullptr);

#endif
