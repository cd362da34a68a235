// CSignalStorm: sends SIGUSR1 to every thread of this process, again and again, from a
// thread of its own, for tests that check that no wait of the code under test fails,
// loses or repeats anything when a signal interrupts it. Each round lists the threads
// anew (/proc/self/task, so threads that come and go are followed), sends one signal to
// each (tgkill) and pauses kRoundPauseUs; the storm's own thread is signalled too.
//
// The signal's default action ends the process: Start sends nothing, and returns false,
// unless SIGUSR1 already has a handler (the libraries install theirs as an object is made).
// The storm never changes the handler.
//
// Threads: Start and Stop belong to the owner's thread (the destructor stops); Sent and
// ThreadsReached may be read from any thread.
#ifndef VEMRA_TESTS_SUPPORT_SIGNALSTORM_H
#define VEMRA_TESTS_SUPPORT_SIGNALSTORM_H

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

class CSignalStorm
{
public:
    static const long kRoundPauseUs = 50;

    CSignalStorm() = default;
    ~CSignalStorm() { Stop(); }
    CSignalStorm(const CSignalStorm&) = delete;
    CSignalStorm& operator=(const CSignalStorm&) = delete;

    // Whether SIGUSR1 runs a handler (neither the default action nor ignored).
    static bool HandlerInstalled()
    {
        struct sigaction current;
        if (sigaction(SIGUSR1, nullptr, &current) != 0) {
            return false;
        }
        if ((current.sa_flags & SA_SIGINFO) != 0) {
            return current.sa_sigaction != nullptr;
        }
        return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    }

    bool Start()
    {
        if (m_thread.joinable()) {
            return true;
        }
        if (!HandlerInstalled()) {
            return false;
        }
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }

    void Stop()
    {
        if (!m_thread.joinable()) {
            return;
        }
        m_stop = true;
        m_thread.join();
    }

    // Signals sent so far.
    long Sent() const { return m_sent.load(); }
    // How many distinct threads have been sent one.
    size_t ThreadsReached()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reached.size();
    }
    // Whether the thread with this id has been sent one.
    bool Reached(pid_t thread)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reached.count(thread) != 0;
    }

private:
    void Run()
    {
        const pid_t process = getpid();
        std::set<pid_t> round;
        while (!m_stop.load()) {
            round.clear();
            DIR* dir = opendir("/proc/self/task");
            for (dirent* entry = dir != nullptr ? readdir(dir) : nullptr; entry != nullptr;
                 entry = readdir(dir)) {
                if (entry->d_name[0] == '.') {
                    continue;
                }
                const pid_t thread = static_cast<pid_t>(atoi(entry->d_name));
                // A thread that has ended since the listing is not found: nothing is sent.
                if (syscall(SYS_tgkill, process, thread, SIGUSR1) == 0) {
                    m_sent++;
                    round.insert(thread);
                }
            }
            if (dir != nullptr) {
                closedir(dir);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_reached.insert(round.begin(), round.end());
            }
            // Interrupted by the storm's own signal, the pause is only shorter.
            struct timespec pause = {0, kRoundPauseUs * 1000};
            nanosleep(&pause, nullptr);
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::mutex m_mutex;
    std::set<pid_t> m_reached;  // m_mutex
    std::thread m_thread;
};

#endif
