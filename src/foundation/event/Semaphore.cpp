#include "foundation/event/Mutex.h"

// The results of the semaphore's POSIX calls stay unchecked: with default
// attributes on a live object they cannot fail.
CSemaphore::CSemaphore(int count) : m_count(count)
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_cond, nullptr);
}

CSemaphore::~CSemaphore()
{
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

bool CSemaphore::Lock()
{
    pthread_mutex_lock(&m_mutex);
    while (m_count <= 0) pthread_cond_wait(&m_cond, &m_mutex);
    --m_count;
    pthread_mutex_unlock(&m_mutex);
    return true;
}

bool CSemaphore::UnLock(int* count)
{
    pthread_mutex_lock(&m_mutex);
    int raised = ++m_count;
    pthread_cond_signal(&m_cond);
    pthread_mutex_unlock(&m_mutex);
    if (count != nullptr) *count = raised;
    return true;
}
