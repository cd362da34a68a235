// The check that every test leaves this process as it found it: no descriptor open, no thread
// running, that was not there when the test began. A GoogleTest event listener takes the
// process's open descriptors and threads (ProcessResources.h) as each test starts (before its
// fixture is made) and as it ends (after its fixture is destroyed), and as each suite starts
// and ends (around its SetUpTestSuite and TearDownTestSuite). Anything new is a failure:
// - of the test, added to its own result where GoogleTest declares it, printed before its
//   [  FAILED  ] line; a thread the test joined may stay listed a moment after its join
//   returned, so when a new thread is listed the check first waits for it to leave, on the
//   test's deadline (WaitFor), and it fails only when one is still there;
// - of the suite, for what its set-up and tear-down left: GoogleTest counts it against the
//   suite (the program fails, and its summary names the suite).
// Each descriptor is named by its number and what it is open on, each thread by its id and
// its name. What was reported once is not reported again by the tests after it, nor by the
// suite. kLifetimeResources is the one list of what the libraries or their dependencies open
// once for the life of the process, each with its reason; nothing else is exempt.
//
// Reading the two lists costs two directory reads of /proc per snapshot. Linux only. The
// test program's main thread only.
#ifndef VEMRA_TESTS_SUPPORT_PROCESSLEAKCHECK_H
#define VEMRA_TESTS_SUPPORT_PROCESSLEAKCHECK_H

// Appends the check to GoogleTest's listeners. Called once, in the tests' main, after
// WatchTests (its deadline listener is then already there, and a test's deadline still runs
// while the check waits), and after the threads the process keeps for its whole life have
// started. Does nothing in a death test's child, which GoogleTest sends no events.
void CheckEveryTestLeavesNothing();

#endif
