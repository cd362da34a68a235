// The test seam of the SOCKS handshake's step wait, which is private: tests and fuzz
// targets shorten the wait only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_SOCKSWAITTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_SOCKSWAITTESTACCESS_H

#include "comm/socksnetwork/SocksHandshake.h"

struct CSocksWaitTestAccess
{
    // The wait of every handshake step, in milliseconds, from now on.
    static void SetSocksWaitMs(int milliseconds) { CSocksWait::SetMs(milliseconds); }
};

#endif
