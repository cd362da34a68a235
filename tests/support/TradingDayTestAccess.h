// The test seam of the trading-day buffers, which is private to them: a test watches
// the instant each day is published only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_TRADINGDAYTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_TRADINGDAYTESTACCESS_H

#include <functional>
#include <utility>

#include "userapi_qe/VemraTradingDayBuffers.h"

struct CTradingDayTestAccess
{
    // Called on the writer's thread just after each buffer is published (none when empty).
    static void OnPublished(CVemraTradingDayBuffers* days, std::function<void()> call)
    {
        days->m_onPublishedForTest = std::move(call);
    }
};

#endif
