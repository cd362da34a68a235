// The test seam of CAPIConnecterManager, which is private to it: tests shorten the
// deadline of an attempt's wait only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_APICONNECTERMANAGERTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_APICONNECTERMANAGERTESTACCESS_H

#include "comm/nsprotocol/APIConnecterManager.h"

struct CAPIConnecterManagerTestAccess
{
    static void SetAttemptTimeoutMs(int milliseconds)
    {
        CAPIConnecterManager::SetAttemptTimeoutMs(milliseconds);
    }
};

#endif
