// The test seam of CTcpClient, which is private to it: tests shorten the deadline of the
// blocking connect only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_TCPCLIENTTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_TCPCLIENTTESTACCESS_H

#include "comm/tcpnetwork/TcpClient.h"

struct CTcpClientTestAccess
{
    static void SetConnectTimeoutMs(int milliseconds)
    {
        CTcpClient::SetConnectTimeoutMs(milliseconds);
    }
};

#endif
