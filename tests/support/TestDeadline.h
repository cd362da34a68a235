// The test's deadline: one bound for the whole of a test, which every wait of the test for
// something that must happen draws on. The tests' watchdog (TestWatchdog.h) starts it as
// GoogleTest starts a test, at the test's start plus the build's budget (a threadsafe death
// test's child takes its parent test's), and ends a test that runs past it, so that a fault in
// the library reads as the failure of the test it breaks, with that test's messages, never as
// CTest's "Timeout".
//
// Budgets scale with the build, not with a test (VEMRA_TEST_BUDGET_MS in the environment sets
// another, for the tests of the watchdog itself): a Release test has kReleaseTestBudgetMs for
// its waits; a build that runs slower multiplies it by its factor (TestTimeFactor: 2 for an
// unoptimised build, 4 under the address sanitizer, 5 under the thread sanitizer). The
// watchdog fires a quarter later. Both end before CTest's per-test limit (300 s in Release,
// 600 s under the sanitizers): Release 75 s and 94 s, the thread sanitizer 375 s and 469 s.
//
// The running test's name, deadline and last wait are kept where the watchdog, a process of its
// own, reads them (KeepRunningTestIn); until then, in this process's memory. Any thread may
// read the deadline and note a wait; the test's main thread starts and ends the test.
#ifndef VEMRA_TESTS_SUPPORT_TESTDEADLINE_H
#define VEMRA_TESTS_SUPPORT_TESTDEADLINE_H

#include <atomic>
#include <chrono>
#include <limits>
#include <string>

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

// The running test as the watchdog reads it. Instants are steady-clock nanoseconds (the
// monotonic clock, the same in every process); texts end inside their arrays.
struct TRunningTest
{
    long long deadlineNs;  // 0: no test runs
    // When the running test began; when none runs, when the last one ended (or the tests began).
    long long sinceNs;
    long long waitNs;  // when its last wait began; 0: none yet
    int lastEnded;     // no test runs, and none will: the one named was the last
    char name[256];    // the running test, or the last that ran ("": none yet)
    char wait[256];    // what its last wait was for
};
// Where it is kept, with the flag that makes a reader and a writer take turns.
struct TRunningTestRecord
{
    std::atomic<int> busy;
    TRunningTest test;
};
void KeepRunningTestIn(TRunningTestRecord* record);
// A copy taken whole (never while it is being written).
TRunningTest ReadRunningTest();

// A test starts and ends (the watchdog's listener, on the test program's main thread): its
// deadline a budget from now, or at a given instant (a death test's child takes its parent
// test's). Both return the deadline set. EndTest(true): the program runs no test after it.
std::chrono::steady_clock::time_point StartTest(const std::string& name);
std::chrono::steady_clock::time_point StartTestAt(const std::string& name,
                                                  std::chrono::steady_clock::time_point deadline);
void EndTest(bool last = false);

// A wait of the running test begins (WaitFor): what it is for, for the watchdog's line.
void NoteWait(const std::string& what);

// A failure of the running test has been recorded, on any thread (the watchdog's listener
// notes each as GoogleTest records it: an ASSERT, an EXPECT, ADD_FAILURE; a test's start
// forgets them). TestHasFailed: one has, since the test began or, in a table of cases, since
// its row began (BeginCase: the failures of the rows before it are not its own).
void NoteTestFailure();
bool TestHasFailed();
void BeginCase();

#endif
