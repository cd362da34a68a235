// The tests' watchdog: a process of its own that runs a test program's tests in a child and
// keeps the program's promises however the child ends.
//
// WatchTests, first in the tests' main and before any thread, makes the program's scratch
// directory (<$TMPDIR or /tmp>/vemra_tests_XXXXXX, exported as TMPDIR to the child and to every
// process it starts: every temporary file of a test lives under it) and forks. The child runs
// the tests, and dies with the watchdog. The watchdog, the process CTest started, is the
// subreaper of every process started under it (a proxy and its own children, a death test's
// child, a test's own helper, whichever thread started it): when one's parent ends, it becomes
// the watchdog's child, which reaps it as it ends. It waits:
// - The child ends (its tests passed or failed, or a signal ended it: abort(), a crash, a
//   sanitizer's report; then one line, "[ WATCHDOG ] <suite>.<test> ended by SIGSEGV
//   (Segmentation fault); ...", names the signal and the test that ran, or where the program
//   was outside its tests): the watchdog ends every process left under it, removes the scratch
//   directory (one line says so when it cannot) and the file of GoogleTest's capture of a
//   death test's standard error (made in /tmp whatever TMPDIR says) that a process it ends
//   has open, and ends the same way (the same status, or the same signal, without a core of
//   its own). The tests' own captures (ConsoleCapture.h) leave no file to remove.
// - A test still runs a quarter of the budget past its deadline (TestDeadline.h): its waits
//   have all failed and something it waits on (a join, a blocking call, a death test's child)
//   never ended. The watchdog writes one line on standard error, "[ WATCHDOG ] <suite>.<test>
//   still runs ...", naming the test's last wait (WaitFor) and how long ago it began, ends the
//   child and every process under it, removes the files and ends with status 1. A test
//   still in a death test then (its standard error GoogleTest's capture of the death test's
//   child) goes on while it is, and for an eighth of the budget after, so that its child's
//   own watchdog's line reaches the test, which prints it: half the budget past its deadline
//   at most.
// - Outside a test (before the first, between two, after the last: a suite's or a global
//   environment's SetUp or TearDown, a static destructor, the leak check at exit), the same
//   bound holds from the moment the last test ended (or the tests began), with a line that
//   says where: "[ WATCHDOG ] the program still runs N s after <where>" (after the tests when
//   a filter selected none).
// - A signal that would end it (each whose default action ends a process, SIGKILL aside: the
//   real-time signals and SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
//   SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
//   SIGVTALRM, SIGPROF, SIGIO (SIGPOLL), SIGPWR, SIGSYS) is passed on to the child, and the watchdog ends
//   as the child does. A child still running an eighth of the budget later (one that ignores
//   or catches it: a user API object catches SIGUSR1) is ended with SIGKILL, with a line, and
//   the watchdog ends by the signal passed on. A SIGPIPE of the watchdog's own write, on an
//   output that has closed, is not passed on: it ends no watchdog before it has cleaned up.
//
// A threadsafe death test runs the program again with --gtest_internal_run_death_test among
// its arguments. There the watchdog keeps the program's scratch directory, and the test's
// deadline is its parent's (VEMRA_TEST_DEADLINE_NS, steady-clock nanoseconds, set by the
// parent's watchdog as each test starts; missing or malformed: it says so on one line and
// takes a budget from its start). It fires an eighth of the budget past that deadline, before
// its parent's, with its own line ("[ WATCHDOG ] <suite>.<test>, in a death test's child
// (pid N), still runs ..."), which the death test prints, and ends the child, and what the
// child started, with status 1.
//
// VEMRA_TEST_NO_WATCHDOG=1 in the environment runs the tests in the program's own process,
// without a watchdog (for a debugger): the deadlines still hold for the waits, the scratch
// directory is made and removed when the program exits, but nothing bounds a test that hangs,
// and a program that does not exit leaves its files and processes.
#ifndef VEMRA_TESTS_SUPPORT_TESTWATCHDOG_H
#define VEMRA_TESTS_SUPPORT_TESTWATCHDOG_H

// Returns in the child that runs the tests, GoogleTest and GoogleMock initialised with the
// program's arguments; the watchdog never returns.
void WatchTests(int* argc, char** argv);

// True in a threadsafe death test's child (the program run again by the death test).
bool InDeathTestChild();

#endif
