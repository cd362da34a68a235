// The scheduler state of a thread of this process as the kernel reports it (/proc), for
// tests that force an interleaving: a test learns that another thread has gone to sleep
// (blocked on a lock that a held thread owns, say) at once, without a timed wait that
// guesses how long the thread needs to get there. Linux only. Any thread may call.
#ifndef VEMRA_TESTS_SUPPORT_THREADSTATE_H
#define VEMRA_TESTS_SUPPORT_THREADSTATE_H

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

// The kernel's id of the calling thread.
inline pid_t CurrentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// True while the thread sleeps in the kernel until something wakes it (state 'S': a
// contended mutex, a condition, a read); false while it runs or waits for a processor,
// and once it has ended.
inline bool IsThreadAsleep(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::stringstream text;
    text << stat.rdbuf();
    // "tid (name) state ...": the name may hold spaces and parentheses, the state
    // follows the last ')'.
    const std::string line = text.str();
    const std::string::size_type close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// True while the thread is inside system call number nr (/proc's syscall file: a thread
// blocked on a contended mutex is inside futex, one waiting for its descriptors inside
// poll).
inline bool IsThreadInSyscall(pid_t tid, long nr)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    file >> number;
    return file && number == nr;
}

// True once the thread has ended: the kernel no longer lists its task. Learnt from the
// kernel alone, this orders nothing between that thread and the caller for the thread
// sanitizer, so a test can let a thread finish its call first and leave the library's own
// locking as the only order between that call and what follows.
inline bool HasThreadEnded(pid_t tid)
{
    return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) != 0;
}

#endif
