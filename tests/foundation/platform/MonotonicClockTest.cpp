/*
 * Checks CMonotonicClock and the reactor's clock fields against a test-only offset that
 * CMonotonicClockTestAccess adds to every reading. The offset only grows and is shared by all
 * tests in the process, so each test compares differences or subtracts the offset it has just read
 * instead of assuming zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "foundation/event/SelectReactor.h"
#include "foundation/platform/MonotonicClock.h"
#include "support/MonotonicClockTestAccess.h"

TEST(MonotonicClockTest, AdvanceMovesEveryReaderForward)
{
    uint64_t before = CMonotonicClock::NowMs();
    uint64_t offset = CMonotonicClockTestAccess::TestOffsetMs();
    // 121000 ms; the upper bound of 131000 leaves 10 s for the time the test itself takes.
    CMonotonicClockTestAccess::AdvanceForTest(121000);
    EXPECT_EQ(offset + 121000, CMonotonicClockTestAccess::TestOffsetMs());
    uint64_t after = CMonotonicClock::NowMs();
    EXPECT_GE(after - before, 121000u);
    EXPECT_LT(after - before, 131000u);
}

TEST(MonotonicClockTest, ReactorClockFieldsFollowIt)
{
    CSelectReactor reactor;
    unsigned int seconds = reactor.Time();
    unsigned int clock = reactor.GetClock();
    CMonotonicClockTestAccess::AdvanceForTest(61000);
    // The reactor's fields are read from the clock at SyncTime, so the advance shows in them only
    // after this call.
    reactor.SyncTime();
    EXPECT_GE(reactor.Time() - seconds, 61u);
    EXPECT_GE(reactor.GetClock() - clock, 61000u);
    EXPECT_LT(reactor.GetMilTime(), 1000u);
    // GetMilTime is the millisecond part of GetClock: a clock of 61234 gives 234.
    EXPECT_EQ(reactor.GetClock() % 1000u, reactor.GetMilTime());
}

namespace {

uint64_t SystemMonotonicUs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

// Both readings are the system's monotonic clock, to the millisecond and to the microsecond,
// plus the offset the tests have added: no wall clock, no coarser unit.
TEST(MonotonicClockTest, ReadsTheSystemMonotonicClockPlusTheTestOffset)
{
    CMonotonicClockTestAccess::AdvanceForTest(1);  // an offset, whatever ran before
    const uint64_t offsetMs = CMonotonicClockTestAccess::TestOffsetMs();
    const uint64_t beforeUs = SystemMonotonicUs();
    // Two system readings bracket each call: without the offset, NowMs must lie between
    // beforeUs/1000 and afterUs/1000, and NowUs between beforeUs and afterUs; the offset is in
    // milliseconds, hence the factor 1000 for the microsecond reading.
    const uint64_t ms = CMonotonicClock::NowMs() - offsetMs;
    const uint64_t us = CMonotonicClock::NowUs() - offsetMs * 1000u;
    const uint64_t afterUs = SystemMonotonicUs();
    EXPECT_GE(ms, beforeUs / 1000u) << "NowMs behind the monotonic clock";
    EXPECT_LE(ms, afterUs / 1000u) << "NowMs ahead of the monotonic clock";
    EXPECT_GE(us, beforeUs) << "NowUs behind the monotonic clock";
    EXPECT_LE(us, afterUs) << "NowUs ahead of the monotonic clock";
}
