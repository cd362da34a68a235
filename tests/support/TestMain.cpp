// The tests' main: GoogleTest and GoogleMock, the tests run under their watchdog
// (TestWatchdog.h), each held to the build's deadline (TestDeadline.h) and checked to leave
// no descriptor or thread behind (ProcessLeakCheck.h).
#include <gtest/gtest.h>

#include <thread>

#include "support/ProcessLeakCheck.h"
#include "support/TestWatchdog.h"

int main(int argc, char** argv)
{
    WatchTests(&argc, argv);
    // A sanitizer's runtime starts a thread of its own with the process's first thread and
    // keeps it to the end. Started here, it is already listed when a test takes the list of
    // the process's threads (ProcessResources.h) to see what an object leaves running.
    std::thread([] {}).join();
    CheckEveryTestLeavesNothing();
    return RUN_ALL_TESTS();
}
