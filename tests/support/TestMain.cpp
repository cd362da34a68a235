// The tests' main: GoogleTest and GoogleMock, with every test held to the build's deadline
// (TestDeadline.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/TestDeadline.h"

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    InstallTestDeadline();
    return RUN_ALL_TESTS();
}
