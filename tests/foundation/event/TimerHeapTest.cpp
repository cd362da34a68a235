#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "foundation/event/EventHandler.h"
#include "foundation/event/TimerHeap.h"

namespace {

// A handler that records its timer firings; never bound to a running reactor.
class CTimerProbe : public CEventHandler
{
public:
    explicit CTimerProbe(CTimerHeap* heap) : CEventHandler(nullptr), m_heap(heap) {}
    void OnTimer(int id) override
    {
        m_fired.emplace_back(id, m_heap->GetCurrentTime());
        if (id == m_killOnFire) m_heap->RemoveTimer(this, id);
    }

    CTimerHeap* m_heap;
    std::vector<std::pair<int, unsigned int>> m_fired;  // id, relative time of firing
    int m_killOnFire = -1;
};

}  // namespace

TEST(TimerHeapTest, PeriodicTimerFiresEveryIntervalFromItsFiring)
{
    CTimerHeap heap(5000);
    CTimerProbe probe(&heap);
    heap.RegisterTimer(&probe, 7, 100);
    heap.Expire(5099);
    EXPECT_TRUE(probe.m_fired.empty());
    heap.Expire(5100);
    heap.Expire(5150);
    heap.Expire(5200);
    ASSERT_EQ(2u, probe.m_fired.size());
    EXPECT_EQ(std::make_pair(7, 100u), probe.m_fired[0]);
    EXPECT_EQ(std::make_pair(7, 200u), probe.m_fired[1]);
}

TEST(TimerHeapTest, LateTimerFiresOncePerCallCountedFromTheFiring)
{
    CTimerHeap heap(0);
    CTimerProbe probe(&heap);
    heap.RegisterTimer(&probe, 1, 100);
    heap.Expire(100);  // fires; its handler then "sleeps" 250 ms
    heap.Expire(350);  // late: fires once, not three times
    heap.Expire(449);
    heap.Expire(450);  // 100 ms after the previous firing
    ASSERT_EQ(3u, probe.m_fired.size());
    EXPECT_EQ(100u, probe.m_fired[0].second);
    EXPECT_EQ(350u, probe.m_fired[1].second);
    EXPECT_EQ(450u, probe.m_fired[2].second);
}

TEST(TimerHeapTest, IntervalZeroFiresOncePerCall)
{
    CTimerHeap heap(0);
    CTimerProbe probe(&heap);
    heap.RegisterTimer(&probe, 1, 0);
    heap.Expire(0);
    heap.Expire(0);
    EXPECT_EQ(2u, probe.m_fired.size());
}

TEST(TimerHeapTest, KillInsideOnTimerStopsTheTimer)
{
    CTimerHeap heap(0);
    CTimerProbe probe(&heap);
    probe.m_killOnFire = 3;
    heap.RegisterTimer(&probe, 3, 10);
    heap.RegisterTimer(&probe, 4, 10);
    for (unsigned int now = 10; now <= 50; now += 10) heap.Expire(now);
    int fired3 = 0;
    int fired4 = 0;
    for (const auto& firing : probe.m_fired) (firing.first == 3 ? fired3 : fired4)++;
    EXPECT_EQ(1, fired3);
    EXPECT_EQ(5, fired4);
}

TEST(TimerHeapTest, RemoveTimerIdZeroRemovesEveryTimerOfTheHandlerOnly)
{
    CTimerHeap heap(0);
    CTimerProbe a(&heap);
    CTimerProbe b(&heap);
    heap.RegisterTimer(&a, 1, 10);
    heap.RegisterTimer(&a, 2, 20);
    heap.RegisterTimer(&b, 1, 10);
    heap.RemoveTimer(&a, 0);
    heap.Expire(100);
    EXPECT_TRUE(a.m_fired.empty());
    EXPECT_EQ(1u, b.m_fired.size());
    EXPECT_EQ(1, heap.GetNodeCount());  // removed nodes left when they came up
}

TEST(TimerHeapTest, CheckExpireLooksAtTheLastSynchronisation)
{
    CTimerHeap heap(0);
    CTimerProbe probe(&heap);
    EXPECT_FALSE(heap.CheckExpire(0));
    heap.RegisterTimer(&probe, 1, 10);
    EXPECT_FALSE(heap.CheckExpire(1000));  // the argument is not used
    heap.Expire(5);
    EXPECT_FALSE(heap.CheckExpire(0));
    heap.Expire(10);  // fires, re-armed at 20
    heap.Expire(19);
    EXPECT_FALSE(heap.CheckExpire(0));
    // A due timer is seen only after a synchronisation that reached it.
    heap.RegisterTimer(&probe, 2, 0);
    EXPECT_TRUE(heap.CheckExpire(0));
}

TEST(TimerHeapTest, RebaseAfterOneDayKeepsRemainingTimeAndFiresOverdueAtOnce)
{
    const unsigned int base = 4294967000u;  // near the wrap of the 32-bit clock
    CTimerHeap heap(base);
    CTimerProbe probe(&heap);
    heap.Expire(base + 86399990u);
    heap.RegisterTimer(&probe, 1, 20);  // due at 86,400,010 relative
    heap.RegisterTimer(&probe, 2, 5);   // due at 86,399,995: overdue at the re-base
    heap.Expire(base + 86400000u);      // exactly one day: no re-base yet
    EXPECT_EQ(base, heap.GetBase());
    ASSERT_EQ(1u, probe.m_fired.size());  // timer 2 fired normally
    probe.m_fired.clear();
    heap.RemoveTimer(&probe, 2);

    probe.m_killOnFire = 3;
    heap.RegisterTimer(&probe, 3, 1);  // due at 86,400,001
    heap.Expire(base + 86400005u);     // re-base: current time 86,400,005 -> 0
    EXPECT_EQ(base + 86400005u, heap.GetBase());
    EXPECT_EQ(0u, heap.GetCurrentTime());
    ASSERT_EQ(1u, probe.m_fired.size());  // timer 3 overdue: fired in the same call
    EXPECT_EQ(3, probe.m_fired[0].first);
    probe.m_fired.clear();

    heap.Expire(base + 86400009u);
    EXPECT_TRUE(probe.m_fired.empty());
    heap.Expire(base + 86400010u);  // timer 1 kept its remaining 5 ms
    ASSERT_EQ(1u, probe.m_fired.size());
    EXPECT_EQ(1, probe.m_fired[0].first);
}

TEST(TimerHeapTest, ReplacingATimerOftenKeepsTheHeapSmall)
{
    CTimerHeap heap(0);
    CTimerProbe probe(&heap);
    CTimerProbe other(&heap);
    heap.RegisterTimer(&other, 9, 500);
    for (int i = 0; i < 10000; ++i) {
        heap.RemoveTimer(&probe, 1);
        heap.RegisterTimer(&probe, 1, 100);
    }
    EXPECT_LE(heap.GetNodeCount(), 140);
    heap.Expire(100);
    ASSERT_EQ(1u, probe.m_fired.size());
    heap.Expire(500);
    EXPECT_EQ(2u, probe.m_fired.size());
    EXPECT_EQ(1u, other.m_fired.size());
}
