// The monotonic millisecond clock behind every timer and every elapsed-time measure of
// the libraries (reactor clocks, heartbeats, reconnect delays, query rates). A step of
// the system clock does not move it. The time of day is read only where a date or a
// printed time is needed.
//
// Test seam (private: tests, benchmarks and fuzz targets reach it through
// CMonotonicClockTestAccess in tests/support; only the event dispatcher installs the
// advance listener): AdvanceForTest(ms) moves the clock that every reader sees forward
// by ms, at once and process-wide, from any thread, then calls the advance listener (the
// event dispatchers install one that wakes every reactor, which picks the new time up in
// its next pass), so a test can make 61 or 121 seconds pass for a heartbeat without
// sleeping: advance, then call the reactor's WaitForPasses(2) to be
// sure a whole pass has read the new time and fired what came due. The offset is never
// reset; it only ever grows, so the clock stays monotonic. HoldForTest(true) stops the
// system clock's part where it stands, so that only AdvanceForTest moves the clock (a
// test that counts milliseconds exactly is not carried over by the time its own calls
// take); HoldForTest(false) lets it run again from the system clock, which has only moved
// forward meanwhile. Production code never calls either.
//
// Any thread may call every function here.
#ifndef VEMRA_FOUNDATION_PLATFORM_MONOTONICCLOCK_H
#define VEMRA_FOUNDATION_PLATFORM_MONOTONICCLOCK_H

#include <cstdint>

class CMonotonicClock
{
public:
    // Milliseconds on the monotonic clock (CLOCK_MONOTONIC, plus the test offset).
    static uint64_t NowMs();

    // Microseconds on the same clock (for benchmarks and fine measures).
    static uint64_t NowUs();

private:
    friend class CEventDispatcher;
    friend struct CMonotonicClockTestAccess;

    // Moves the clock forward by ms for every reader (test seam, see above).
    static void AdvanceForTest(uint64_t ms);

    // Stops (true) or restarts (false) the system clock's part of every reading.
    static void HoldForTest(bool hold);

    // The total offset added so far by AdvanceForTest.
    static uint64_t TestOffsetMs();

    // The function AdvanceForTest calls after moving the clock (one per process; the
    // last one set stays).
    static void SetAdvanceListener(void (*listener)());
};

#endif
