// CTimerHeap: the dispatcher's timers, a binary min-heap of CTimerHeapNode on expiry over
// the dispatcher's 32-bit millisecond clock (monotonic, modulo 2^32; see
// CEventDispatcher), kept relative to a base that moves forward once the relative time
// passes one day (overdue timers then come due at once, the others keep their remaining
// time). Removal only nulls nodes; they leave the heap when they come up, or all at once
// when nulled nodes exceed half of a heap of more than 64 nodes (so a timer replaced
// often does not grow the heap and make every removal slower).
// Only the dispatcher's thread touches it (or the owner before the thread starts).
#ifndef VEMRA_FOUNDATION_EVENT_TIMERHEAP_H
#define VEMRA_FOUNDATION_EVENT_TIMERHEAP_H

#include <cstddef>
#include <vector>

#include "foundation/event/TimerQueue.h"

struct CTimerHeapNode
{
    CEventHandler* handler;  // null: removed, still in the heap until it comes up
    int id;
    int interval;         // milliseconds
    unsigned int expire;  // milliseconds relative to the heap's base
};

// Ranks a node after another when its expiry is greater (earliest on top).
struct CCompareTimerHeapNode
{
    bool operator()(const CTimerHeapNode& a, const CTimerHeapNode& b) const
    {
        return a.expire > b.expire;
    }
};

class CTimerHeap : public CTimerQueue
{
public:
    static const unsigned int REBASE_AFTER_MS = 86400000u;

    explicit CTimerHeap(unsigned int base);
    ~CTimerHeap() override;

    void RegisterTimer(CEventHandler* handler, int id, int interval) override;
    void RemoveTimer(CEventHandler* handler, int id) override;
    // Synchronises to now, then fires at most as many timers as the heap held on entry,
    // each re-armed (expiry = current time + interval) before its OnTimer runs, so
    // OnTimer may kill or reset its own timer and a late timer never fires twice.
    void Expire(unsigned int now) override;
    bool CheckExpire(unsigned int now) override;
    // Does not synchronise: the heap's base and times are left as they are.
    int GetWaitMs(unsigned int now) override;

    // For tests and diagnostics.
    unsigned int GetCurrentTime() const { return m_current; }
    unsigned int GetBase() const { return m_base; }
    int GetNodeCount() const { return static_cast<int>(m_heap.size()); }
    const std::vector<CTimerHeapNode>& GetNodes() const { return m_heap; }

private:
    void Synchronise(unsigned int now);
    void Compact();
    void Push(const CTimerHeapNode& node);
    CTimerHeapNode Pop();

    std::vector<CTimerHeapNode> m_heap;
    unsigned int m_current;
    unsigned int m_base;
    size_t m_removed;  // nulled nodes still in the heap
};

#endif
