// The tests' main: GoogleTest and GoogleMock, with every test held to the build's deadline
// (TestDeadline.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TestWatchdog.h"

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    InstallTestWatchdog();
    return RUN_ALL_TESTS();
}
