// WaitFor: polls a condition every 2 ms on the calling thread until it holds, or until its
// bound has passed: the test's deadline (TestDeadline.h), or timeoutMs from now when that
// comes first. The condition is checked once more at the end, so the check must not block.
// What the wait is for (what, or else where it is called) is noted for the watchdog's line
// (TestWatchdog.h): a test that hangs names its last wait.
//
// The result reads as a bool; in EXPECT_TRUE / ASSERT_TRUE it says why it failed: not within
// the bound, or "the test's deadline was spent before this wait" (a wait that begins after an
// earlier one used the deadline up fails at once, and says it is not its own fault), or "the
// test had already failed": once a failure of the running test has been recorded, on any
// thread, before the wait or while it runs (TestHasFailed), the wait ends at once, its
// condition checked one last time. What a failed test waits for is often what the failure
// means will never come (a reply to a request that was refused): the test ends with its
// failure at once, never at its deadline.
//
// A wait for something that must happen takes no bound of its own: every such wait of a
// test draws on the test's one deadline, so waits that follow each other cannot add up past
// it. A short timeoutMs is only for a window in which something must NOT happen. A condition
// polled this way reads only what is new since its last poll (a count kept as things arrive,
// or a cursor), never everything received each time round. A call that waits by itself (a
// receive, poll) inside a condition waits in short slices (kWaitSliceMs), never up to the
// deadline.
#ifndef VEMRA_TESTS_SUPPORT_WAITFOR_H
#define VEMRA_TESTS_SUPPORT_WAITFOR_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "support/TestDeadline.h"

// The longest a condition of WaitFor may block in one check.
const int kWaitSliceMs = 20;

class CWaitResult
{
public:
    CWaitResult(bool held, std::string why) : m_held(held), m_why(std::move(why)) {}
    operator bool() const { return m_held; }
    operator testing::AssertionResult() const
    {
        return m_held ? testing::AssertionSuccess() : testing::AssertionFailure() << m_why;
    }

private:
    bool m_held;
    std::string m_why;
};

inline CWaitResult WaitFor(const char* what, const std::function<bool()>& condition,
                           int timeoutMs = kUntilDeadline, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE())
{
    const char* slash = strrchr(file, '/');
    const std::string site =
        std::string(slash != nullptr ? slash + 1 : file) + ":" + std::to_string(line);
    NoteWait(what != nullptr ? std::string(what) + " (" + site + ")" : "the wait at " + site);
    const bool spent = TestTimeLeftMs() == 0;
    const auto end = WaitEnd(timeoutMs);
    const bool toTheDeadline = end >= TestDeadline();
    bool failed = false;
    while (std::chrono::steady_clock::now() < end && !(failed = TestHasFailed())) {
        if (condition()) {
            return CWaitResult(true, "");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (condition()) {
        return CWaitResult(true, "");
    }
    if (failed) {
        return CWaitResult(false, "the test had already failed: this wait (" + site +
                                      ") ended at once, not waiting for what the failure may "
                                      "mean will never come");
    }
    if (spent) {
        return CWaitResult(false, "the test's deadline was spent before this wait (" + site + ")");
    }
    return CWaitResult(
        false, toTheDeadline ? "not by the test's deadline (" + site + ")"
                             : "not within " + std::to_string(timeoutMs) + " ms (" + site + ")");
}

inline CWaitResult WaitFor(const std::function<bool()>& condition, int timeoutMs = kUntilDeadline,
                           const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    return WaitFor(nullptr, condition, timeoutMs, file, line);
}

#endif
