// The test seam of the monotonic clock, which is private to it: tests, benchmarks and
// fuzz targets move the clock forward only through this friend.
#ifndef VEMRA_TESTS_SUPPORT_MONOTONICCLOCKTESTACCESS_H
#define VEMRA_TESTS_SUPPORT_MONOTONICCLOCKTESTACCESS_H

#include <cstdint>

#include "foundation/platform/MonotonicClock.h"

struct CMonotonicClockTestAccess
{
    // Moves the clock forward by ms for every reader and wakes every live dispatcher.
    static void AdvanceForTest(uint64_t ms) { CMonotonicClock::AdvanceForTest(ms); }
    // The total offset added so far.
    static uint64_t TestOffsetMs() { return CMonotonicClock::TestOffsetMs(); }

    // While one lives, the clock moves only by AdvanceForTest (see CMonotonicClock).
    class CHold
    {
    public:
        CHold() { CMonotonicClock::HoldForTest(true); }
        ~CHold() { CMonotonicClock::HoldForTest(false); }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;
    };
};

#endif
