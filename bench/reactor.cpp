// Event engine benchmarks: the latency from PostEvent on one thread to HandleEvent on
// the reactor thread (and the SendEvent round trip), and the cost of firing timers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "foundation/event/EventHandler.h"
#include "foundation/event/SelectReactor.h"
#include "foundation/event/TimerHeap.h"
#include "foundation/platform/MonotonicClock.h"

namespace {

class CLatencyHandler : public CEventHandler
{
public:
    explicit CLatencyHandler(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int, unsigned int, void*) override
    {
        m_handled.fetch_add(1, std::memory_order_release);
        return 1;
    }
    std::atomic<unsigned long> m_handled{0};
};

// One event in flight at a time: post, then spin until the reactor has handled it. The
// reactor sleeps in poll between events, so this is the cost of waking it (eventfd)
// and of its pass.
void BM_PostToHandleLatency(benchmark::State& state)
{
    CSelectReactor reactor;
    CLatencyHandler handler(&reactor);
    reactor.Create();
    unsigned long expected = 0;
    for (auto _ : state) {
        ++expected;
        handler.PostEvent(1, 0, nullptr);
        while (handler.m_handled.load(std::memory_order_acquire) < expected) {
        }
    }
    reactor.Stop(255);
    reactor.Join();
}
BENCHMARK(BM_PostToHandleLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Posting in bursts: the cost per event when the reactor drains many per pass.
void BM_PostBurstThroughput(benchmark::State& state)
{
    const int burst = static_cast<int>(state.range(0));
    CSelectReactor reactor;
    CLatencyHandler handler(&reactor);
    reactor.Create();
    unsigned long expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) {
            while (!handler.PostEvent(1, 0, nullptr)) {
            }
        }
        expected += static_cast<unsigned long>(burst);
        while (handler.m_handled.load(std::memory_order_acquire) < expected) {
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
    reactor.Stop(255);
    reactor.Join();
}
BENCHMARK(BM_PostBurstThroughput)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SendEventRoundTrip(benchmark::State& state)
{
    CSelectReactor reactor;
    CLatencyHandler handler(&reactor);
    reactor.Create();
    for (auto _ : state) benchmark::DoNotOptimize(handler.SendEvent(1, 0, nullptr));
    reactor.Stop(255);
    reactor.Join();
}
BENCHMARK(BM_SendEventRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

class CTimerCounter : public CEventHandler
{
public:
    CTimerCounter() : CEventHandler(nullptr) {}
    void OnTimer(int) override { ++m_fired; }
    unsigned long m_fired = 0;
};

// Timer firing overhead: n due timers fired and re-armed by one Expire call.
void BM_TimerHeapFire(benchmark::State& state)
{
    const int timers = static_cast<int>(state.range(0));
    CTimerHeap heap(0);
    std::vector<CTimerCounter> handlers(static_cast<size_t>(timers));
    for (int i = 0; i < timers; ++i) heap.RegisterTimer(&handlers[static_cast<size_t>(i)], 1, 1);
    unsigned int now = 0;
    for (auto _ : state) heap.Expire(++now);
    state.SetItemsProcessed(state.iterations() * timers);
}
BENCHMARK(BM_TimerHeapFire)->Arg(1)->Arg(64)->Arg(1024);

// The reactor's timer step when nothing is due (the common pass): synchronise and look.
void BM_TimerHeapIdleExpire(benchmark::State& state)
{
    CTimerHeap heap(0);
    CTimerCounter handler;
    heap.RegisterTimer(&handler, 1, 1000000);
    unsigned int now = 0;
    for (auto _ : state) heap.Expire(++now % 1000u);
}
BENCHMARK(BM_TimerHeapIdleExpire);

// Replacing a timer (SetTimer with the same id): a linear removal plus a push; nulled
// nodes are compacted away once they are half the heap.
void BM_ReplaceTimer(benchmark::State& state)
{
    CSelectReactor reactor;  // not running: set-up on the owner's thread is allowed
    CTimerCounter handler;
    for (auto _ : state) reactor.RegisterTimer(&handler, 1, 1000);
    reactor.RemoveTimer(&handler, 0);
}
BENCHMARK(BM_ReplaceTimer);

}  // namespace
