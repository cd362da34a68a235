// WaitFor: polls a condition every 2 ms on the calling thread until it holds, or until its
// bound has passed: the test's deadline (TestDeadline.h), or timeoutMs from now when that
// comes first. The condition is checked once more at the end, so the check must not block.
// True when it held.
//
// A wait for something that must happen takes no bound of its own: every such wait of a
// test draws on the test's one deadline, so waits that follow each other cannot add up past
// it, and once one has failed the rest fail at once. A short timeoutMs is only for a window
// in which something must NOT happen. A condition polled this way reads only what is new
// since its last poll (a count kept as things arrive, or a cursor), never everything
// received each time round: the poll must not take the processor from what it waits on. A
// call that waits by itself (a receive, poll) inside a condition waits in short slices
// (kWaitSliceMs), never up to the deadline.
#ifndef VEMRA_TESTS_SUPPORT_WAITFOR_H
#define VEMRA_TESTS_SUPPORT_WAITFOR_H

#include <chrono>
#include <functional>
#include <thread>

#include "support/TestDeadline.h"

// The longest a condition of WaitFor may block in one check.
const int kWaitSliceMs = 20;

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kUntilDeadline)
{
    auto end = WaitEnd(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

#endif
