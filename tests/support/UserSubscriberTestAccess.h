// The test seam of the series subscribers, which is private to them: the tests replace
// the source of the system seconds only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_USERSUBSCRIBERTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_USERSUBSCRIBERTESTACCESS_H

#include <ctime>

#include "userapi_qe/VemraFtdcUserSubscriber.h"

struct CUserSubscriberTestAccess
{
    // The system clock in whole seconds for every subscriber (time() when null).
    static void SetSecondsSourceForTest(time_t (*source)())
    {
        CVemraFtdcUserSubscriber::SetSecondsSourceForTest(source);
    }
};

#endif
