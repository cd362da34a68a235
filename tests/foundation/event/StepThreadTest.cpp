// The step thread of the tests (support/StepThread.h), which the test programs lean on to
// fail rather than hang: a step that never ends ends the process when the thread is
// destroyed, with one line saying so and a failure status, once the bound the thread was
// made with has passed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "support/StepThread.h"

TEST(StepThreadDeathTest, AStepThatNeverEndsEndsTheProcessWhenTheThreadIsDestroyed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                CStepThread stuck(100);
                stuck.Start([] {
                    for (;;) {
                        pause();
                    }
                });
            }
            _exit(0);  // not reached
        },
        testing::ExitedWithCode(1), "(^|\n)a step never ended\n");
}
