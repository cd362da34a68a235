/*
 * Tests the error registry, where ids are registered with messages, reported, and read back as a
 * last error that the plain read clears. Reporting by text replaces the message but keeps the id
 * of the previous report. Death tests show that a duplicate registration or an unknown id ends the
 * process with a DesignError. The time meter tests hold the monotonic clock and advance it by
 * hand, so elapsed milliseconds are exact; they check nesting, disabling and the display text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/utility/ErrorEngine.h"
#include "foundation/utility/TimeMeter.h"
#include "support/MonotonicClockTestAccess.h"

namespace {

void ToStderr()
{
    dup2(2, 1);
}

}  // namespace

TEST(ErrorEngineTest, LastErrorStartsCorrectAndIsCleared)
{
    CErrorEngine engine;
    int id = -1;
    const char* message = nullptr;
    // The first read returns id 0 with the initial message carrying the prefix shown; the second
    // read returns it without that prefix.
    engine.getLastError(&id, &message);
    EXPECT_EQ(0, id);
    EXPECT_STREQ("KRV:\xD5\xFD\xC8\xB7", message);
    engine.getLastError(&id, &message);
    EXPECT_EQ(0, id);
    EXPECT_STREQ("\xD5\xFD\xC8\xB7", message);
}

TEST(ErrorEngineTest, ReportsRegisteredErrors)
{
    // Registration from a table stops at the entry with id 0, so 9 after it is never registered.
    const TErrorType table[] = {{3, "three"}, {-1, "minus"}, {0, "end"}, {9, "after end"}};
    CErrorEngine engine;
    engine.registerErrorType(table);
    EXPECT_STREQ("three", engine.getErrorMsg(3));
    EXPECT_STREQ("minus", engine.getErrorMsg(-1));
    EXPECT_EQ(nullptr, engine.getErrorMsg(9));
    engine.reportError(3);
    // A text report replaces the message but keeps id 3 from the report before it.
    engine.reportError("custom");
    int id = 0;
    const char* message = nullptr;
    engine.getLastErrorWithoutClear(&id, &message);
    EXPECT_EQ(3, id);
    EXPECT_STREQ("custom", message);
    // Null output pointers are accepted.
    engine.getLastErrorWithoutClear(nullptr, nullptr);
    // getLastError clears after reading, so the next read gives id 0.
    engine.getLastError(&id, nullptr);
    EXPECT_EQ(3, id);
    engine.getLastError(&id, &message);
    EXPECT_EQ(0, id);
}

TEST(ErrorEngineDeathTest, DuplicateAndUnknownIdsAreDesignErrors)
{
    CErrorEngine engine;
    engine.registerErrorType(5, "five");
    EXPECT_DEATH((ToStderr(), engine.registerErrorType(5, "again")),
                 "^DesignError:duplicate errorID definition:5 in line");
    EXPECT_DEATH((ToStderr(), engine.reportError(6)), "^DesignError:undefined error id 6 in line");
}

TEST(TimeMeterTest, NestedCallsTimeTheOutermostPairOnce)
{
    // While hold lives, time moves only through AdvanceForTest.
    CMonotonicClockTestAccess::CHold hold;
    CTimeMeter meter("m", 1);
    meter.start();
    CMonotonicClockTestAccess::AdvanceForTest(30);
    // Only the outermost start and stop pair is timed: the inner stop adds nothing, the outer adds
    // 30 + 20 = 50, and each start counts as a call.
    meter.start();
    CMonotonicClockTestAccess::AdvanceForTest(20);
    meter.stop();
    EXPECT_EQ(0, meter.getTime());
    meter.stop();
    EXPECT_EQ(50, meter.getTime());
    EXPECT_EQ(2, meter.getCallCount());

    // allow(0) turns the meter off: start and stop are ignored, even an unmatched stop.
    meter.allow(0);
    meter.start();
    CMonotonicClockTestAccess::AdvanceForTest(10);
    meter.stop();
    meter.stop();
    EXPECT_EQ(50, meter.getTime());
    EXPECT_EQ(2, meter.getCallCount());
}

TEST(TimeMeterTest, DisplayAndOutput)
{
    CTimeMeter meter("load", 1);
    meter.start();
    char* text = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    // A meter still running reports that, then prints its time and call count.
    meter.display(file);
    fclose(file);
    EXPECT_STREQ("load havn't stopped\nload time: 0 milliseconds 1 calls\n", text);
    free(text);
    EXPECT_TRUE(meter.isA("CTimeMeter"));
    EXPECT_STREQ("CTimeMeter", meter.getType());
}

TEST(TimeMeterDeathTest, StopWithoutStartIsADesignError)
{
    CTimeMeter meter("m", 1);
    // A stop with no start ends the process.
    EXPECT_DEATH((ToStderr(), meter.stop()), "^DesignError:Time meter havn't started in line");
}
