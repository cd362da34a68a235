// CHandDrivenReactor: a select reactor a test never runs; the test takes the reactor's
// pending wake itself after each step, to see whether the code under test woke it.
#ifndef VEMRA_TESTS_SUPPORT_HANDDRIVENREACTOR_H
#define VEMRA_TESTS_SUPPORT_HANDDRIVENREACTOR_H

#include <poll.h>

#include "foundation/event/SelectReactor.h"

class CHandDrivenReactor : public CSelectReactor
{
public:
    // True when a wake was pending; it is taken.
    bool TakeWakeForTest()
    {
        pollfd entry{GetWakeFd(), POLLIN, 0};
        bool readable = poll(&entry, 1, 0) == 1;
        TakeWake(readable);
        return readable;
    }
};

#endif
