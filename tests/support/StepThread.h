// CStepThread: a thread that runs the steps a test gives it, one at a time, so that a
// test can take and let go of a lock on a thread of its own (another thread than the
// test's) at the exact points it chooses. Run waits for the step's end; Start returns
// at once, and the test then learns where the step is: ended (IsDone), or asleep in
// the kernel on a contended mutex (IsAsleepInStep: begun, sleeping, inside futex), as
// ThreadState.h tells, never by how long it takes.
// Owns the step thread. The test's thread calls it; the steps run on the step thread.
// WaitDone and destruction wait for a step until the test's deadline (or sooner, by the
// bound the thread is made with; the destructor at least a second): a step that has not
// ended by then fails the test rather than hangs it. WaitDone returns false; the destructor, which cannot leave the thread running
// its step, writes one line to standard error ("a step never ended") and ends the process
// with status 1.
#ifndef VEMRA_TESTS_SUPPORT_STEPTHREAD_H
#define VEMRA_TESTS_SUPPORT_STEPTHREAD_H

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "support/ThreadState.h"
#include "support/WaitFor.h"

class CStepThread
{
public:
    explicit CStepThread(int boundMs = kUntilDeadline)
        : m_boundMs(boundMs), m_thread([this] { Loop(); })
    {
    }
    ~CStepThread()
    {
        bool left;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_bStop = true;
            m_wake.notify_all();
            auto end = std::max(WaitEnd(m_boundMs),
                                std::chrono::steady_clock::now() + std::chrono::seconds(1));
            left = m_wake.wait_until(lock, end, [this] { return m_bLeft; });
        }
        if (!left) {
            // The step still runs on the thread and may use what this object owns: the
            // process ends here, with nothing unwound.
            static const char kLine[] = "a step never ended\n";
            ssize_t written = write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
            (void)written;
            _exit(1);
        }
        m_thread.join();
    }
    CStepThread(const CStepThread&) = delete;
    CStepThread& operator=(const CStepThread&) = delete;

    // Starts step on the step thread (the previous step must have ended).
    void Start(std::function<void()> step)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_step = std::move(step);
            m_bBegun = false;
            m_bDone = false;
        }
        m_wake.notify_all();
    }
    // Waits for the end of the step started last; false when it has not ended within the
    // bound (a deadlock: the test fails rather than hangs).
    bool WaitDone()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_wake.wait_until(lock, WaitEnd(m_boundMs), [this] { return m_bDone; });
    }
    // Start, then WaitDone.
    void Run(std::function<void()> step)
    {
        Start(std::move(step));
        ASSERT_TRUE(WaitDone()) << "a step did not end";
    }
    bool IsDone()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_bDone;
    }
    // True when the step started last has begun and its thread now sleeps inside futex
    // (a contended mutex); the idle step thread's own wait does not count.
    bool IsAsleepInStep()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!m_bBegun || m_bDone) {
                return false;
            }
        }
        return IsThreadAsleep(m_tid) && IsThreadInSyscall(m_tid, SYS_futex);
    }

private:
    void Loop()
    {
        m_tid = CurrentThreadId();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_bStop || m_step != nullptr; });
            if (m_step == nullptr) {
                m_bLeft = true;
                m_wake.notify_all();
                return;
            }
            std::function<void()> step = std::move(m_step);
            m_step = nullptr;
            m_bBegun = true;
            lock.unlock();
            step();
            lock.lock();
            m_bDone = true;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void()> m_step;
    bool m_bBegun = false;
    bool m_bDone = false;
    bool m_bStop = false;
    // The loop has returned: the thread runs no step and ends (under m_mutex).
    bool m_bLeft = false;
    const int m_boundMs;
    std::atomic<pid_t> m_tid{0};
    std::thread m_thread;
};

#endif
