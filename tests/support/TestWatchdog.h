// The tests' watchdog: a GoogleTest listener that starts each test's deadline
// (TestDeadline.h) as the test starts and arms a monotonic timer for a quarter past it.
// When a test is still running then (its waits have all failed, and something it waits on,
// a join or a blocking call, never ended), the timer's signal handler writes one line to
// standard error as the process began, "[ WATCHDOG ] <suite>.<test> still runs ...", and
// ends the process with status 1: the test reads as failed, with its name, before CTest's
// own limit. The timer is disarmed at the test's end. Called once by the tests' main,
// before the tests run; the handler uses only async-signal-safe calls.
#ifndef VEMRA_TESTS_SUPPORT_TESTWATCHDOG_H
#define VEMRA_TESTS_SUPPORT_TESTWATCHDOG_H

void InstallTestWatchdog();

#endif
