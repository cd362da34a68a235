/*
 * Checks that CMemorySequence starts at its given value and that getNextValue increments before
 * returning. It also checks that initValue restarts the count and that output prints the start and
 * current values.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/datastruct/Sequence.h"
#include "foundation/utility/Logger.h"
#include "support/CaptureLogger.h"

TEST(MemorySequenceTest, CountsOnFromTheStart)
{
    CMemorySequence sequence(10);
    EXPECT_EQ(10, sequence.getCurrentValue());
    EXPECT_EQ(11, sequence.getNextValue());
    EXPECT_EQ(12, sequence.getNextValue());
    EXPECT_EQ(12, sequence.getCurrentValue());
    // initValue moves only the current value; the start printed below stays 10.
    sequence.initValue(0);
    EXPECT_EQ(1, sequence.getNextValue());

    CCaptureLogger logger;
    sequence.output(&logger, 0);
    EXPECT_EQ("\nCMemorySequence:start=10,current=1", logger.m_text);
    EXPECT_TRUE(sequence.isA("CSequenceInterface"));
    EXPECT_TRUE(sequence.isA("CBaseObject"));
    EXPECT_STREQ("CMemorySequence", sequence.getType());
}
