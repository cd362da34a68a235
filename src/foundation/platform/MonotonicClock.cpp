/*
 * Builds the process-wide monotonic clock from CLOCK_MONOTONIC plus a test offset in milliseconds,
 * with an optional held raw reading that freezes the system part. All state sits in atomics, so
 * any thread may read or advance it.
 */
#include "foundation/platform/MonotonicClock.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<uint64_t> g_testOffsetMs{0};
std::atomic<void (*)()> g_advanceListener{nullptr};
std::atomic<uint64_t> g_heldRawUs{0};  // 0: not held

uint64_t RawNowUs()
{
    const uint64_t held = g_heldRawUs.load(std::memory_order_acquire);
    if (held != 0) {
        return held;
    }
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
}  // namespace

uint64_t CMonotonicClock::NowMs()
{
    // The offset is added after dividing: a raw 2500 us with an offset of 3 gives 2 + 3 = 5 ms.
    return RawNowUs() / 1000u + g_testOffsetMs.load(std::memory_order_acquire);
}

uint64_t CMonotonicClock::NowUs()
{
    return RawNowUs() + g_testOffsetMs.load(std::memory_order_acquire) * 1000u;
}

void CMonotonicClock::AdvanceForTest(uint64_t ms)
{
    g_testOffsetMs.fetch_add(ms, std::memory_order_acq_rel);
    void (*listener)() = g_advanceListener.load(std::memory_order_acquire);
    if (listener != nullptr) listener();
}

void CMonotonicClock::SetAdvanceListener(void (*listener)())
{
    g_advanceListener.store(listener, std::memory_order_release);
}

uint64_t CMonotonicClock::TestOffsetMs()
{
    return g_testOffsetMs.load(std::memory_order_acquire);
}

void CMonotonicClock::HoldForTest(bool hold)
{
    if (!hold) {
        g_heldRawUs.store(0, std::memory_order_release);
        return;
    }
    // Holding again while already held keeps the first frozen reading.
    if (g_heldRawUs.load(std::memory_order_acquire) == 0) {
        const uint64_t now = RawNowUs();
        // Zero means not held, so a zero reading is stored as 1.
        g_heldRawUs.store(now != 0 ? now : 1, std::memory_order_release);
    }
}
