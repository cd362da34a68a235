#include "foundation/event/Thread.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "foundation/base/DesignError.h"
#include "foundation/base/RuntimeError.h"

namespace {

// The CThread whose thread the calling thread is (null on any other thread).
thread_local const CThread* t_ownThread = nullptr;

}  // namespace

CThread::CThread() : m_ownThreadId(), m_handle()
{
}

CThread::~CThread()
{
}

bool CThread::Create()
{
    if (m_started.load(std::memory_order_acquire)) return false;
    pthread_t handle;
    if (pthread_create(&handle, nullptr, _ThreadEntry, this) != 0) return false;
    m_handle = handle;
    m_everCreated.store(true, std::memory_order_release);
    m_started.store(true, std::memory_order_release);
    return true;
}

bool CThread::InitInstance()
{
    return true;
}

void CThread::ExitInstance()
{
}

void CThread::OnThreadExit()
{
}

bool CThread::Join()
{
    // Joining a thread that never started (or twice) is undefined for POSIX: refuse it.
    if (!m_started.exchange(false, std::memory_order_acq_rel)) return false;
    bool joined = pthread_join(m_handle, nullptr) == 0;
    m_ownIdSet.store(false, std::memory_order_release);
    return joined;
}

bool CThread::IsCurrentThread() const
{
    // The new thread records its own id first thing, so this is right on that thread
    // even before pthread_create has returned the handle to the creator.
    return m_ownIdSet.load(std::memory_order_acquire) &&
           pthread_equal(pthread_self(), m_ownThreadId) != 0;
}

bool CThread::IsCallerAllowed() const
{
    // The own thread first: it may run before Create has marked it started.
    if (IsCurrentThread()) {
        return true;
    }
    if (IsStarted()) {
        return false;
    }
    return !m_everCreated.load(std::memory_order_acquire) || t_ownThread == nullptr;
}

void CThread::OSSleep(int seconds)
{
    sleep(static_cast<unsigned int>(seconds));
}

void CThread::SleepMs(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000u);
}

void CThread::ExitThread()
{
}

void* CThread::_ThreadEntry(void* object)
{
    CThread* thread = static_cast<CThread*>(object);
    t_ownThread = thread;
    thread->m_ownThreadId = pthread_self();
    thread->m_ownIdSet.store(true, std::memory_order_release);
    try {
        if (thread->InitInstance()) thread->Run();
        thread->ExitInstance();
    } catch (CDesignError* error) {
        printf("design error:\n%s\nin file %s, line %d\n", error->GetMsg(), error->GetFile(),
               error->GetLineNo());
        fflush(stdout);
        // An internal error is a failure of the process, never a clean exit.
        abort();
    } catch (CRuntimeError* error) {
        printf("runtime error:\n%s\nin file %s, line %d\n", error->GetMsg(), error->GetFile(),
               error->GetLineNo());
        fflush(stdout);
        abort();
    }
    thread->OnThreadExit();
    return nullptr;
}
