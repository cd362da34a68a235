#include "support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/TestDeadline.h"

namespace {

const char kDeadlineVariable[] = "VEMRA_TEST_DEADLINE_NS";
const char kParentVariable[] = "VEMRA_TEST_PARENT_PID";

// A test's line and the instant (CLOCK_MONOTONIC nanoseconds, the steady clock's) at which
// its timer fires.
struct TWatchdogLine
{
    char text[768];
    size_t length;
    long long fireNs;
};

// Two lines, written in turn by the listener on the main thread: the one published (-1: none,
// between tests) is the running test's, which the handler reads; the other is rewritten only
// when no handler runs (g_handlersRunning), so no handler reads a line being written.
TWatchdogLine g_lines[2];
std::atomic<int> g_published{-1};
std::atomic<int> g_handlersRunning{0};
int g_nextLine = 0;
// Standard error as the process began: a console capture running when the watchdog fires
// does not swallow its line. In a threadsafe death test's child it is the file the death
// test captures the child's standard error in.
int g_watchdogFd = STDERR_FILENO;
timer_t g_watchdogTimer;
bool g_timerMade = false;
bool g_deathTestChild = false;
// This process's id, for the processes it forks (read in their first instructions).
pid_t g_programPid = 0;

const int kMaxGroups = 16;
std::atomic<pid_t> g_groups[kMaxGroups];

// Directories the watchdog removes when it ends the program: state 0 free, 1 being written,
// 2 registered (path complete).
struct TWatchedDir
{
    std::atomic<int> state{0};
    char path[256];
};
const int kMaxDirs = 1024;
TWatchedDir g_dirs[kMaxDirs];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the signal handler reads lock-free atomics only");

long long MonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long SteadyNs(std::chrono::steady_clock::time_point instant)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
}

void WriteAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// The files GoogleTest captures standard output and standard error in while a death test
// (or a test's capture) runs, which it removes only once the capture ends: removed by the
// watchdog that ends the program. Not in a threadsafe death test's child, whose standard
// error is its parent's capture, which the parent reads.
void RemoveCaptures()
{
    static const char kCapture[] = "gtest_captured_stream.";
    if (g_deathTestChild) {
        return;
    }
    static const char* const kStreams[] = {"/proc/self/fd/1", "/proc/self/fd/2"};
    for (const char* stream : kStreams) {
        char path[512];
        ssize_t length = readlink(stream, path, sizeof(path) - 1);
        if (length <= 0) {
            continue;
        }
        path[length] = '\0';
        const char* name = strrchr(path, '/');
        if (name != nullptr && strncmp(name + 1, kCapture, sizeof(kCapture) - 1) == 0) {
            unlink(path);
        }
    }
}

// Removes path's entries (files, and directories already empty) and then path, with
// async-signal-safe calls only.
void RemoveDirNow(const char* path)
{
#ifdef __linux__
    int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    alignas(8) char buffer[4096];
    long got;
    while ((got = syscall(SYS_getdents64, dir, buffer, sizeof(buffer))) > 0) {
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1),
            // name.
            unsigned short length;
            memcpy(&length, buffer + at + 16, sizeof(length));
            const char* name = buffer + at + 19;
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && unlinkat(dir, name, 0) != 0) {
                unlinkat(dir, name, AT_REMOVEDIR);
            }
            at += length;
        }
    }
    close(dir);
    rmdir(path);
#else
    (void)path;
#endif
}

void OnWatchdog(int)
{
    // Only async-signal-safe calls: the line was made beforehand.
    int savedErrno = errno;
    g_handlersRunning.fetch_add(1);
    int published = g_published.load();
    if (published >= 0 && MonotonicNs() >= g_lines[published].fireNs) {
        WriteAll(g_watchdogFd, g_lines[published].text, g_lines[published].length);
        RemoveCaptures();
        for (TWatchedDir& dir : g_dirs) {
            if (dir.state.load() == 2) {
                RemoveDirNow(dir.path);
            }
        }
        for (std::atomic<pid_t>& group : g_groups) {
            pid_t id = group.load();
            if (id > 0) {
                kill(-id, SIGKILL);
            }
        }
        _exit(1);
    }
    // Between tests, or a signal of an earlier test's timer: nothing to end.
    g_handlersRunning.fetch_sub(1);
    errno = savedErrno;
}

void SetTimer(long long fireNs)
{
    if (!g_timerMade) {
        return;
    }
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(fireNs / 1000000000LL);
    when.it_value.tv_nsec = static_cast<long>(fireNs % 1000000000LL);
    timer_settime(g_watchdogTimer, fireNs != 0 ? TIMER_ABSTIME : 0, &when, nullptr);
}

void Disarm()
{
    SetTimer(0);
}

// The parent's deadline in a threadsafe death test's child; false when the environment holds
// none.
bool ParentDeadline(std::chrono::steady_clock::time_point* deadline)
{
    const char* text = getenv(kDeadlineVariable);
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    long long ns = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || ns <= 0) {
        return false;
    }
    *deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
    return true;
}

// A child of this process (or one it executes) gets SIGKILL when the thread that started it
// ends; one whose parent ended before this ends at once.
void DieWithParent(pid_t parent)
{
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(1);
    }
#else
    (void)parent;
#endif
}

// In every process the program forks, before fork() returns there.
void OnForkedChild()
{
    DieWithParent(g_programPid);
    g_programPid = getpid();
    // No watchdog here (a forked process has no timer): the groups are the parent's.
    for (std::atomic<pid_t>& group : g_groups) {
        group.store(0);
    }
    g_published.store(-1);
}

// Whether --gtest_internal_run_death_test is among the program's arguments (GoogleTest
// clears its flag once it has read it).
bool RunByADeathTest()
{
    const std::string flag = "--gtest_internal_run_death_test=";
    FILE* file = fopen("/proc/self/cmdline", "r");
    if (file == nullptr) {
        return false;
    }
    std::string arguments;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) {
        arguments.append(buffer, got);
    }
    fclose(file);
    for (size_t at = 0; at < arguments.size(); at = arguments.find('\0', at) + 1) {
        if (arguments.compare(at, flag.size(), flag) == 0) {
            return true;
        }
        if (arguments.find('\0', at) == std::string::npos) {
            break;
        }
    }
    return false;
}

// Starts the deadline of the test named test ("<suite>.<test>") and arms the timer: a budget
// from now, or in a threadsafe death test's child the parent's deadline.
void Watch(const std::string& test)
{
    Disarm();
    const long long budgetNs = TestBudgetMs() * 1000000LL;
    std::chrono::steady_clock::time_point parentDeadline;
    const bool shared = g_deathTestChild && ParentDeadline(&parentDeadline);
    const long long deadlineNs =
        SteadyNs(shared ? StartTestDeadlineAt(parentDeadline) : StartTestDeadline());
    if (!g_deathTestChild) {
        // For the children of the test's threadsafe death tests.
        setenv(kDeadlineVariable, std::to_string(deadlineNs).c_str(), 1);
    }
    long long fireNs = deadlineNs + budgetNs / 4;
    if (shared) {
        fireNs = std::max(deadlineNs + budgetNs / 8,
                          std::min(MonotonicNs() + budgetNs / 64, deadlineNs + budgetNs * 3 / 16));
    }
    const int afterS = static_cast<int>((fireNs - (deadlineNs - budgetNs)) / 1000000000LL);
    const int waitsS = TestBudgetMs() / 1000;

    // The line not published: rewritten once no handler may still read it.
    TWatchdogLine& line = g_lines[g_nextLine];
    while (g_handlersRunning.load() != 0) {
        sched_yield();
    }
    int length;
    if (shared) {
        length = snprintf(line.text, sizeof(line.text),
                          "\n[ WATCHDOG ] %s, in a death test's child (pid %d), still runs %d s "
                          "after the test began: the waits of the test, in its parent and in "
                          "this child, ended at %d s and something the child waits on (a join, "
                          "a blocking call) never ended; the child ends here with status 1\n",
                          test.c_str(), static_cast<int>(getpid()), afterS, waitsS);
    } else {
        length = snprintf(line.text, sizeof(line.text),
                          "\n[ WATCHDOG ] %s still runs %d s after it began: its waits ended at "
                          "%d s and something it waits on (a join, a blocking call, a death "
                          "test's child) never ended; the test fails and the program ends here, "
                          "with the processes it started\n",
                          test.c_str(), afterS, waitsS);
    }
    line.length = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof(line.text) - 1);
    line.fireNs = fireNs;
    g_published.store(g_nextLine);
    g_nextLine = 1 - g_nextLine;
    SetTimer(fireNs);
}

// In the test program's own process. (GoogleTest sends a death test's child no events: the
// child's watch starts with the program, InstallTestWatchdog.)
class CWatchdogListener : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo& test) override
    {
        Watch(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        Disarm();
        // A signal of this test's timer still pending finds no line and is ignored.
        g_published.store(-1);
        EndTestDeadline();
    }
};

}  // namespace

bool InDeathTestChild()
{
    return g_deathTestChild;
}

bool WatchdogEndsGroup(pid_t group)
{
    for (std::atomic<pid_t>& slot : g_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) {
            return true;
        }
    }
    return false;
}

void WatchdogForgetsGroup(pid_t group)
{
    for (std::atomic<pid_t>& slot : g_groups) {
        pid_t held = group;
        slot.compare_exchange_strong(held, 0);
    }
}

bool WatchdogRemovesDir(const std::string& path)
{
    if (path.empty() || path.size() >= sizeof(g_dirs[0].path)) {
        return false;
    }
    for (TWatchedDir& dir : g_dirs) {
        int free = 0;
        if (dir.state.compare_exchange_strong(free, 1)) {
            memcpy(dir.path, path.c_str(), path.size() + 1);
            dir.state.store(2);
            return true;
        }
    }
    return false;
}

void WatchdogForgetsDir(const std::string& path)
{
    for (TWatchedDir& dir : g_dirs) {
        int registered = 2;
        if (dir.state.load() == 2 && path == dir.path &&
            dir.state.compare_exchange_strong(registered, 0)) {
            return;
        }
    }
}

void InstallTestWatchdog()
{
    g_programPid = getpid();
    g_deathTestChild = RunByADeathTest();
    // Close-on-exec: a process the tests start (a proxy) must not hold the copy, and with it
    // the output pipe of a test that the watchdog ended.
    int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
        g_watchdogFd = fd;
    }
    if (g_deathTestChild) {
        const char* parent = getenv(kParentVariable);
        if (parent != nullptr) {
            DieWithParent(static_cast<pid_t>(atol(parent)));
        }
    } else {
        // Both made now, before any thread of the tests runs: a test's start only replaces
        // the value of a variable that is there.
        setenv(kParentVariable, std::to_string(g_programPid).c_str(), 1);
        setenv(kDeadlineVariable, "0", 1);
    }
    pthread_atfork(nullptr, nullptr, OnForkedChild);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnWatchdog;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    // The monotonic clock: a change of the system's time moves no test's end.
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    g_timerMade = timer_create(CLOCK_MONOTONIC, &event, &g_watchdogTimer) == 0;
    if (!g_timerMade) {
        fprintf(stderr, "the tests' watchdog could not be made: %s\n", strerror(errno));
    }
    if (g_deathTestChild) {
        // The one test the child runs, which its filter names.
        Watch(GTEST_FLAG_GET(filter));
    } else {
        testing::UnitTest::GetInstance()->listeners().Append(new CWatchdogListener);
    }
}
