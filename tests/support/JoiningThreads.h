// CJoiningThreads: owns the std::threads a test starts and joins each of them when it goes,
// whichever way the test leaves the scope (an ASSERT's early return included), so no
// thread is ever left joinable (std::thread's destructor would end the whole process).
// A thread it joins must be able to end: before joining, JoinAll (and so the destructor)
// runs the release the test gave, which lets every thread end (sets the flag the threads
// poll, lets go of a held step, stops what they wait on). The release runs only while the
// guard holds a thread not yet joined: once JoinAll has joined them, the test may delete
// what the release uses. The guard is declared after everything its threads and its
// release use, so it goes before them. The test's thread calls it; the release runs there.
#ifndef VEMRA_TESTS_SUPPORT_JOININGTHREADS_H
#define VEMRA_TESTS_SUPPORT_JOININGTHREADS_H

#include <functional>
#include <thread>
#include <utility>
#include <vector>

class CJoiningThreads
{
public:
    explicit CJoiningThreads(std::function<void()> release = nullptr)
        : m_release(std::move(release))
    {
    }
    ~CJoiningThreads() { JoinAll(); }
    CJoiningThreads(const CJoiningThreads&) = delete;
    CJoiningThreads& operator=(const CJoiningThreads&) = delete;

    // Starts a thread as std::thread's constructor does.
    template <class... TArgs>
    void Start(TArgs&&... args)
    {
        m_threads.emplace_back(std::forward<TArgs>(args)...);
    }
    // Runs the release, then joins every thread started (nothing when none is left); the
    // guard may start more after.
    void JoinAll()
    {
        if (m_threads.empty()) {
            return;
        }
        if (m_release != nullptr) {
            m_release();
        }
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        m_threads.clear();
    }

private:
    std::function<void()> m_release;
    std::vector<std::thread> m_threads;
};

#endif
