#include "foundation/event/TimerHeap.h"

#include <algorithm>

#include "foundation/event/EventHandler.h"

CTimerHeap::CTimerHeap(unsigned int base) : m_current(0), m_base(base), m_removed(0)
{
}

CTimerHeap::~CTimerHeap()
{
}

void CTimerHeap::Push(const CTimerHeapNode& node)
{
    m_heap.push_back(node);
    std::push_heap(m_heap.begin(), m_heap.end(), CCompareTimerHeapNode());
}

CTimerHeapNode CTimerHeap::Pop()
{
    std::pop_heap(m_heap.begin(), m_heap.end(), CCompareTimerHeapNode());
    CTimerHeapNode node = m_heap.back();
    m_heap.pop_back();
    return node;
}

void CTimerHeap::RegisterTimer(CEventHandler* handler, int id, int interval)
{
    Push(CTimerHeapNode{handler, id, interval, m_current + static_cast<unsigned int>(interval)});
}

void CTimerHeap::RemoveTimer(CEventHandler* handler, int id)
{
    if (handler == nullptr) return;
    for (CTimerHeapNode& node : m_heap) {
        if (node.handler == handler && (id == 0 || node.id == id)) {
            node.handler = nullptr;
            ++m_removed;
        }
    }
    if (m_removed > 64 && m_removed * 2 > m_heap.size()) Compact();
}

void CTimerHeap::Compact()
{
    m_heap.erase(std::remove_if(m_heap.begin(), m_heap.end(),
                                [](const CTimerHeapNode& node) { return node.handler == nullptr; }),
                 m_heap.end());
    std::make_heap(m_heap.begin(), m_heap.end(), CCompareTimerHeapNode());
    m_removed = 0;
}

void CTimerHeap::Synchronise(unsigned int now)
{
    m_current = now - m_base;
    if (m_current <= REBASE_AFTER_MS) return;
    // Keep relative times small: overdue timers become due at once, the others keep
    // their remaining time.
    std::vector<CTimerHeapNode> nodes;
    nodes.reserve(m_heap.size());
    while (!m_heap.empty()) nodes.push_back(Pop());
    for (CTimerHeapNode& node : nodes) {
        node.expire = node.expire < m_current ? 0 : node.expire - m_current;
        Push(node);
    }
    m_base += m_current;
    m_current = 0;
}

void CTimerHeap::Expire(unsigned int now)
{
    Synchronise(now);
    // The bound keeps an interval-0 timer, or one re-armed while still due, from firing
    // more than once per call.
    size_t count = m_heap.size();
    for (size_t i = 0; i < count && !m_heap.empty(); ++i) {
        if (m_heap.front().expire > m_current) break;
        CTimerHeapNode node = Pop();
        if (node.handler == nullptr) {
            --m_removed;
            continue;
        }
        // Re-armed before OnTimer so that OnTimer may kill or replace its own timer.
        node.expire = m_current + static_cast<unsigned int>(node.interval);
        Push(node);
        node.handler->OnTimer(node.id);
    }
}

bool CTimerHeap::CheckExpire(unsigned int)
{
    return !m_heap.empty() && m_heap.front().expire <= m_current;
}

int CTimerHeap::GetWaitMs(unsigned int now)
{
    if (m_heap.empty()) return -1;
    unsigned int elapsed = now - m_base;
    unsigned int expire = m_heap.front().expire;
    if (expire <= elapsed) return 0;
    unsigned int wait = expire - elapsed;
    // A wait beyond a day (a clock far behind the base) is cut; the loop looks again.
    return wait > REBASE_AFTER_MS ? static_cast<int>(REBASE_AFTER_MS) : static_cast<int>(wait);
}
