// The tests' main: GoogleTest and GoogleMock, the tests run under their watchdog
// (TestWatchdog.h), each held to the build's deadline (TestDeadline.h).
#include <gtest/gtest.h>

#include "support/TestWatchdog.h"

int main(int argc, char** argv)
{
    WatchTests(&argc, argv);
    return RUN_ALL_TESTS();
}
