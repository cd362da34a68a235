// The test's deadline: one bound for the whole of a test, which every wait of the test for
// something that must happen draws on. It is set when GoogleTest starts a test (the tests'
// watchdog starts it, TestWatchdog.h) to the test's start plus the build's budget (a
// threadsafe death test's child takes its parent test's), and the watchdog ends a test that
// runs past it, so that a fault in the library reads as the failure of the test it breaks,
// with that test's messages, never as CTest's "Timeout".
//
// Budgets scale with the build, not with a test (VEMRA_TEST_BUDGET_MS in the environment
// sets another, for the tests of the deadline itself): a Release test has kReleaseTestBudgetMs
// for its waits (a loaded machine meets them with room); a build that runs slower multiplies
// it by its factor (TestTimeFactor: 2 for an unoptimised build, 4 under the address
// sanitizer, 5 under the thread sanitizer). The watchdog fires a quarter later, when the
// waits have all failed and what was left (a join, a blocking call that does not poll the
// deadline) has not ended: it writes one line naming the test and ends the process with
// status 1. Both end before CTest's per-test limit (300 s in Release, 600 s under the
// sanitizers): Release 75 s and 94 s, the thread sanitizer 375 s and 469 s.
//
// Any thread may read the deadline; the test's main thread sets it (the listener).
#ifndef VEMRA_TESTS_SUPPORT_TESTDEADLINE_H
#define VEMRA_TESTS_SUPPORT_TESTDEADLINE_H

#include <chrono>
#include <limits>

const int kReleaseTestBudgetMs = 75000;

// The build's factor over Release's budget.
int TestTimeFactor();
// The test's budget for its waits in this build (kReleaseTestBudgetMs x TestTimeFactor(),
// or VEMRA_TEST_BUDGET_MS).
int TestBudgetMs();
// The instant the running test's waits end. Outside a test (or in a program without the
// tests' main), a budget from now.
std::chrono::steady_clock::time_point TestDeadline();
// Milliseconds left before TestDeadline(), 0 once it has passed: the bound to give a call
// that waits by itself (poll, a receive timeout) for something that must happen.
int TestTimeLeftMs();

// A timeout that means no bound of the wait's own: the test's deadline alone.
const int kUntilDeadline = std::numeric_limits<int>::max();
// Where a wait ends: the test's deadline, or timeoutMs from now when that comes first.
std::chrono::steady_clock::time_point WaitEnd(int timeoutMs = kUntilDeadline);

// Start the running test's deadline and end it (between tests): the watchdog's listener
// calls them (TestWatchdog.h), on the test program's main thread. StartTestDeadline sets it
// a budget from now; StartTestDeadlineAt at a given instant (a death test's child takes its
// parent test's deadline, so that the child's waits end when the parent's do). Both return
// the deadline set.
std::chrono::steady_clock::time_point StartTestDeadline();
std::chrono::steady_clock::time_point StartTestDeadlineAt(
    std::chrono::steady_clock::time_point deadline);
void EndTestDeadline();

#endif
