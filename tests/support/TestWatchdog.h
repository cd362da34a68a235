// The tests' watchdog: a GoogleTest listener that starts each test's deadline
// (TestDeadline.h) as the test starts and arms a monotonic timer for a quarter of the budget
// past it. When a test is still running then (its waits have all failed, and something it
// waits on, a join, a blocking call or a death test's child, never ended), the timer's signal
// handler writes one line to standard error as the process began, "[ WATCHDOG ]
// <suite>.<test> still runs ...", sends SIGKILL to the process groups registered below,
// removes GoogleTest's capture of standard error if one runs and the directories registered
// below, and ends the process with status 1: the test reads as failed, with its name, before CTest's own
// limit. The timer is disarmed at the test's end. Called once by the tests' main, after
// GoogleTest has read its flags and before the tests run; the handler uses only
// async-signal-safe calls.
//
// A "threadsafe" death test runs the program again in a child (--gtest_internal_run_death_test
// among its arguments), which runs the test from its start. The parent's listener puts the
// test's deadline in the environment as the test starts (VEMRA_TEST_DEADLINE_NS, nanoseconds
// of the steady clock, and VEMRA_TEST_PARENT_PID), and the child takes that deadline rather
// than a budget of its own: the child's waits end when the parent's do. The child's timer
// fires an eighth of the budget past the deadline (a child started later: a sixty-fourth of
// the budget after its start, at most three sixteenths past the deadline), before its
// parent's: its line, "[ WATCHDOG ] <suite>.<test>, in a death test's child (pid N), still
// runs ...", goes to the child's standard error, which the death test prints in its failure,
// and the child's status 1 fails the death test; the parent goes on.
//
// No process the test program starts outlives it (Linux): every process it forks (a "fast"
// death test's child, a proxy, a test's own) and a threadsafe death test's child get SIGKILL
// when the thread that started them ends (the parent-death signal), so a test starts a
// process from a thread that lives as long as the process must; one whose parent has already
// ended by then ends at once. A process that starts processes of its own is put in a group of
// its own and registered (WatchdogEndsGroup), and the watchdog ends the group with the program.
//
// A signal of an earlier test's timer (pending as that test ended) is ignored: the handler
// acts only once the monotonic clock has reached the running test's instant, and it reads that
// test's line, which is written before it is published and not rewritten while a handler may
// read it.
#ifndef VEMRA_TESTS_SUPPORT_TESTWATCHDOG_H
#define VEMRA_TESTS_SUPPORT_TESTWATCHDOG_H

#include <sys/types.h>

#include <string>

void InstallTestWatchdog();

// True in the child of a threadsafe death test (the program run again by the death test).
bool InDeathTestChild();

// A process group the test program made (setpgid(pid, 0) in the child it forked): the watchdog
// sends it SIGKILL when it ends the program. Forgotten once its processes have been ended. At
// most 16 at once (more are not registered: false). Any thread.
bool WatchdogEndsGroup(pid_t group);
void WatchdogForgetsGroup(pid_t group);

// A temporary directory of the test's, holding files (and empty directories): the watchdog
// removes it when it ends the program, whose own removal would never run. Forgotten once
// removed. At most 1,024 at once, paths under 256 bytes (others are not registered: false). Any
// thread.
bool WatchdogRemovesDir(const std::string& path);
void WatchdogForgetsDir(const std::string& path);

#endif
