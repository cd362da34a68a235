#include <gtest/gtest.h>

#include "foundation/event/SelectReactor.h"
#include "foundation/platform/MonotonicClock.h"
#include "support/MonotonicClockTestAccess.h"

TEST(MonotonicClockTest, AdvanceMovesEveryReaderForward)
{
    uint64_t before = CMonotonicClock::NowMs();
    uint64_t offset = CMonotonicClockTestAccess::TestOffsetMs();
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
    reactor.SyncTime();
    EXPECT_GE(reactor.Time() - seconds, 61u);
    EXPECT_GE(reactor.GetClock() - clock, 61000u);
    EXPECT_LT(reactor.GetMilTime(), 1000u);
    EXPECT_EQ(reactor.GetClock() % 1000u, reactor.GetMilTime());
}
