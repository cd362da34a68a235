// The test seam of CSslClient, which is private to it: tests change the wait of one
// handshake try only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_SSLCLIENTTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_SSLCLIENTTESTACCESS_H

#include "comm/sslnetwork/SslClient.h"

struct CSslClientTestAccess
{
    static void SetHandshakeWaitMs(int milliseconds)
    {
        CSslClient::SetHandshakeWaitMs(milliseconds);
    }
};

#endif
