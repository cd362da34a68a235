#include "foundation/event/EventDispatcher.h"

#include "foundation/event/EventHandler.h"
#include "foundation/event/ThreadCheck.h"
#include "foundation/event/TimerHeap.h"
#include "foundation/platform/MonotonicClock.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace {

// Every live dispatcher, linked through the dispatchers themselves, so that a test's clock
// advance wakes them all. Plain globals, constant-initialised and never destroyed, so a
// dispatcher that outlives this file's other statics at exit still unlinks safely, and a
// library unloaded with dlclose leaves nothing allocated behind.
std::mutex g_liveMutex;
CEventDispatcher* g_pLiveHead = nullptr;

}  // namespace

void CEventDispatcher::WakeLiveDispatchers()
{
    std::lock_guard<std::mutex> guard(g_liveMutex);
    for (const CEventDispatcher* dispatcher = g_pLiveHead; dispatcher != nullptr;
         dispatcher = dispatcher->m_pLiveNext) {
        dispatcher->Wake();
    }
}

CEventDispatcher::CEventDispatcher()
    : m_eventQueue(EVENT_QUEUE_SIZE),
      m_timerQueue(nullptr),
      m_exitCode(0),
      m_wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    SyncTime();
    m_timerQueue = new CTimerHeap(GetClock());
    static std::once_flag listenerInstalled;
    std::call_once(listenerInstalled,
                   [] { CMonotonicClock::SetAdvanceListener(WakeLiveDispatchers); });
    std::lock_guard<std::mutex> guard(g_liveMutex);
    m_pLiveNext = g_pLiveHead;
    if (g_pLiveHead != nullptr) g_pLiveHead->m_pLivePrev = this;
    g_pLiveHead = this;
}

CEventDispatcher::~CEventDispatcher()
{
    {
        std::lock_guard<std::mutex> guard(g_liveMutex);
        if (m_pLivePrev != nullptr) {
            m_pLivePrev->m_pLiveNext = m_pLiveNext;
        } else {
            g_pLiveHead = m_pLiveNext;
        }
        if (m_pLiveNext != nullptr) m_pLiveNext->m_pLivePrev = m_pLivePrev;
    }
    delete m_timerQueue;
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void CEventDispatcher::Wake() const
{
    // One write per wake taken: later wakes find the mark set and the descriptor
    // readable already.
    if (m_wakeFd < 0 || m_wakePending.exchange(true, std::memory_order_acq_rel)) return;
    uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void CEventDispatcher::TakeWake(bool readable)
{
    if (m_wakeFd < 0) return;
    if (readable) {
        uint64_t count;
        while (read(m_wakeFd, &count, sizeof(count)) < 0 && errno == EINTR) {
        }
    }
    // After the read: a wake whose write comes later leaves the descriptor readable, and
    // one that found the mark still set is served by the work that follows this call.
    m_wakePending.exchange(false, std::memory_order_acq_rel);
}

int CEventDispatcher::GetTimerWaitMs()
{
    VEMRA_ASSERT_IN_THREAD(this);
    return m_timerQueue->GetWaitMs(GetClock());
}

void CEventDispatcher::SyncTime()
{
    uint64_t now = CMonotonicClock::NowMs();
    m_milliseconds.store(static_cast<unsigned int>(now % 1000u), std::memory_order_relaxed);
    m_seconds.store(static_cast<unsigned int>(now / 1000u), std::memory_order_relaxed);
    m_clock.store(static_cast<unsigned int>(now), std::memory_order_relaxed);
}

void CEventDispatcher::SetRunning(bool running)
{
    CGuard<CRMutex> guard(m_mutex);
    m_running.store(running, std::memory_order_release);
}

bool CEventDispatcher::Create()
{
    // Running from before the thread exists: a SendEvent from another thread after
    // Create must queue for the dispatcher's thread, never run beside it.
    if (IsStarted()) return false;  // its thread runs already: leave it alone
    SetRunning(true);
    if (CThread::Create()) return true;
    SetRunning(false);
    return false;
}

void CEventDispatcher::Run()
{
    m_stopTaken = false;
    m_running.store(true, std::memory_order_release);
    do {
        DispatchIOs();
        SyncTime();
        m_timerQueue->Expire(GetClock());
        DispatchEvents();
        // A stop that found the ring full is taken after the events queued before it.
        if (m_stopPending.exchange(false, std::memory_order_acq_rel)) {
            HandleEvent(EVENT_DISPATCHER_STOP, 0, nullptr);
        }
        if (m_stopTaken) {
            SetRunning(false);
        }
        m_passCount.fetch_add(1, std::memory_order_acq_rel);
    } while (IsRunning());
}

void CEventDispatcher::DeliverEvent(CEvent& event)
{
    int result;
    if (event.handler == nullptr) {
        result = HandleEvent(event.id, event.param, event.data);
    } else {
        result = event.handler->HandleEvent(event.id, event.param, event.data);
    }
    if (event.syncEvent != nullptr) {
        // A sender of the stop (Stop with a code other than 255) returns to find the
        // dispatcher no longer running.
        if (m_stopTaken) {
            SetRunning(false);
        }
        event.syncEvent->result = result;
        event.syncEvent->semaphore.UnLock();
    }
}

void CEventDispatcher::DispatchEvents()
{
    VEMRA_ASSERT_IN_THREAD(this);
    CEvent event;
    while (m_eventQueue.PeekEvent(event)) DeliverEvent(event);
}

void CEventDispatcher::OnThreadExit()
{
    // The loop has ended (or never ran): later senders run inline, and any sender that
    // queued before running was cleared is served here rather than left waiting.
    SetRunning(false);
    CEvent event;
    while (m_eventQueue.PeekSyncEvent(event)) DeliverEvent(event);
}

bool CEventDispatcher::PostEvent(CEventHandler* handler, int id, unsigned int param, void* data)
{
    if (!m_eventQueue.AddPostEvent(handler, id, param, data)) return false;
    Wake();
    return true;
}

int CEventDispatcher::SendEvent(CEventHandler* handler, int id, unsigned int param, void* data)
{
    CSyncEvent sync;
    {
        CGuard<CRMutex> guard(m_mutex);
        if (IsCurrentThread() || !IsRunning()) {
            return handler == nullptr ? HandleEvent(id, param, data)
                                      : handler->HandleEvent(id, param, data);
        }
        sync.event.handler = handler;
        sync.event.id = id;
        sync.event.param = param;
        sync.event.data = data;
        sync.next = nullptr;
        sync.semaphore.Lock();
        m_eventQueue.AddSyncEvent(&sync);
    }
    Wake();
    sync.semaphore.Lock();
    return sync.result;
}

int CEventDispatcher::Stop(unsigned int code)
{
    m_exitCode = code;
    if (code == 255) {
        if (PostEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr)) return 1;
        m_stopPending.store(true, std::memory_order_release);
        Wake();
        return 1;
    }
    return SendEvent(nullptr, EVENT_DISPATCHER_STOP, 0, nullptr);
}

int CEventDispatcher::HandleEvent(int id, unsigned int, void*)
{
    // Running is cleared at the end of the pass (Run): until then a sender on another
    // thread queues instead of running its handler beside the rest of this pass.
    if (id == EVENT_DISPATCHER_STOP && IsCurrentThread()) m_stopTaken = true;
    return 0;
}

void CEventDispatcher::RegisterTimer(CEventHandler* handler, int id, int interval)
{
    VEMRA_ASSERT_IN_THREAD(this);
    m_timerQueue->RemoveTimer(handler, id);
    m_timerQueue->RegisterTimer(handler, id, interval);
}

void CEventDispatcher::RemoveTimer(CEventHandler* handler, int id)
{
    VEMRA_ASSERT_IN_THREAD(this);
    m_timerQueue->RemoveTimer(handler, id);
}

void CEventDispatcher::CheckTimer()
{
    VEMRA_ASSERT_IN_THREAD(this);
    SyncTime();
    m_timerQueue->Expire(GetClock());
}

void CEventDispatcher::ClearEvent(CEventHandler* handler)
{
    m_eventQueue.ClearEvent(handler);
}

bool CEventDispatcher::WaitForPasses(int passes, int timeoutMs) const
{
    unsigned long target = GetPassCount() + static_cast<unsigned long>(passes);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (GetPassCount() < target) {
        if (!IsRunning()) return false;
        // An idle dispatcher makes no pass until something wakes it.
        Wake();
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsedMs =
            (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
        if (elapsedMs > timeoutMs) return false;
        timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
    }
    return true;
}
