/*
 * Holds a fixed ring of posted events and a linked FIFO list of synchronous events, both guarded
 * by one pthread mutex. Producers append under the lock. PeekEvent takes from the synchronous list
 * first, then from the ring, and copies each event out so the lock is released before any handler
 * runs. ClearEvent nulls handlers in place, so ring order and list links stay intact.
 */
#include "foundation/event/EventQueue.h"

#include <cstring>

// Sizes below 2 are raised to 2, because one slot always stays empty to tell a full ring from an
// empty one. The trailing () zeroes every slot.
CEventQueue::CEventQueue(int size)
    : m_slots(new CEvent[size > 1 ? size : 2]()),
      m_size(size > 1 ? size : 2),
      m_read(0),
      m_write(0),
      m_firstSync(nullptr),
      m_lastSync(nullptr)
{
    pthread_mutex_init(&m_mutex, nullptr);
}

CEventQueue::~CEventQueue()
{
    delete[] m_slots;
    pthread_mutex_destroy(&m_mutex);
}

bool CEventQueue::AddPostEvent(CEventHandler* handler, int id, unsigned int param, void* data)
{
    pthread_mutex_lock(&m_mutex);
    // The ring is full when advancing the write index would meet the read index. With size 4, read
    // 0 and write 3, next is 0, so a fourth event is refused and at most 3 wait.
    int next = m_write + 1 == m_size ? 0 : m_write + 1;
    if (next == m_read) {
        pthread_mutex_unlock(&m_mutex);
        return false;
    }
    CEvent& slot = m_slots[m_write];
    slot.handler = handler;
    slot.id = id;
    slot.param = param;
    slot.data = data;
    slot.syncEvent = nullptr;
    m_write = next;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool CEventQueue::AddSyncEvent(CSyncEvent* event)
{
    pthread_mutex_lock(&m_mutex);
    // The event is linked by pointer, not copied, so the node must stay alive until PeekSyncEvent
    // unlinks it.
    event->next = nullptr;
    if (m_lastSync == nullptr) {
        m_firstSync = event;
    } else {
        m_lastSync->next = event;
    }
    m_lastSync = event;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool CEventQueue::PeekSyncEvent(CEvent& out)
{
    pthread_mutex_lock(&m_mutex);
    CSyncEvent* sync = m_firstSync;
    if (sync == nullptr) {
        pthread_mutex_unlock(&m_mutex);
        return false;
    }
    m_firstSync = sync->next;
    // Emptying the list must also reset the tail; otherwise the next AddSyncEvent would link onto
    // a node already handed out.
    if (m_firstSync == nullptr) m_lastSync = nullptr;
    out.handler = sync->event.handler;
    out.id = sync->event.id;
    out.param = sync->event.param;
    out.data = sync->event.data;
    out.syncEvent = sync;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool CEventQueue::PeekEvent(CEvent& out)
{
    if (PeekSyncEvent(out)) return true;
    pthread_mutex_lock(&m_mutex);
    if (m_read == m_write) {
        pthread_mutex_unlock(&m_mutex);
        return false;
    }
    const CEvent& slot = m_slots[m_read];
    out.handler = slot.handler;
    out.id = slot.id;
    out.param = slot.param;
    out.data = slot.data;
    out.syncEvent = nullptr;
    m_read = m_read + 1 == m_size ? 0 : m_read + 1;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

void CEventQueue::ClearEvent(CEventHandler* handler)
{
    pthread_mutex_lock(&m_mutex);
    for (CSyncEvent* sync = m_firstSync; sync != nullptr; sync = sync->next) {
        if (sync->event.handler == handler) sync->event.handler = nullptr;
    }
    for (int i = m_read; i != m_write; i = i + 1 == m_size ? 0 : i + 1) {
        if (m_slots[i].handler == handler) m_slots[i].handler = nullptr;
    }
    pthread_mutex_unlock(&m_mutex);
}

void CEventQueue::RemoveAll()
{
    m_firstSync = nullptr;
    m_lastSync = nullptr;
    m_read = 0;
    m_write = 0;
}

bool CEventQueue::Empty() const
{
    // Under the mutex: a lock per reactor pass is nothing,
    // and an unlocked read beside a posting thread is a data race.
    pthread_mutex_lock(&m_mutex);
    bool empty = m_firstSync == nullptr && m_read == m_write;
    pthread_mutex_unlock(&m_mutex);
    return empty;
}

int CEventQueue::PostedCount()
{
    pthread_mutex_lock(&m_mutex);
    int count = m_write - m_read;
    // Indices wrap around the ring: with size 4, read 3 and write 1, the difference is -2, and
    // adding 4 gives 2 waiting events.
    if (count < 0) count += m_size;
    pthread_mutex_unlock(&m_mutex);
    return count;
}

int CEventQueue::SyncCount()
{
    pthread_mutex_lock(&m_mutex);
    int count = 0;
    for (CSyncEvent* sync = m_firstSync; sync != nullptr; sync = sync->next) ++count;
    pthread_mutex_unlock(&m_mutex);
    return count;
}
