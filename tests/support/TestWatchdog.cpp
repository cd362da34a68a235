#include "support/TestWatchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/ProcessResources.h"
#include "support/TempDir.h"
#include "support/TestDeadline.h"

namespace {

const char kDeadlineVariable[] = "VEMRA_TEST_DEADLINE_NS";
// The signals the watchdog passes on to the child that runs the tests.
const int kPassedOn[] = {SIGHUP,  SIGINT, SIGQUIT, SIGTERM, SIGABRT,
                         SIGSEGV, SIGBUS, SIGFPE,  SIGILL};

bool g_deathTestChild = false;

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Seconds(long long ns)
{
    return static_cast<int>(ns / 1000000000LL);
}

// One line of the watchdog's on standard error (unbuffered).
void Say(const std::string& line)
{
    fputs(line.c_str(), stderr);
}

bool RunByADeathTest(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) {
            return true;
        }
    }
    return false;
}

// The parent test's deadline, in a death test's child: 0, said on one line, when the
// environment holds none that can be (a positive number of nanoseconds no later than a
// budget from now).
long long ParentDeadlineNs()
{
    const char* text = getenv(kDeadlineVariable);
    if (text != nullptr) {
        char* end = nullptr;
        errno = 0;
        long long ns = strtoll(text, &end, 10);
        if (errno == 0 && end != text && *end == '\0' && ns > 0 &&
            ns <= NowNs() + TestBudgetMs() * 1000000LL) {
            return ns;
        }
    }
    Say("[ WATCHDOG ] a death test's child (pid " + std::to_string(getpid()) +
        ") found no deadline of its parent's in " + kDeadlineVariable + " (" +
        (text != nullptr ? "\"" + std::string(text) + "\"" : "not set") +
        "): its waits end a budget (" + std::to_string(TestBudgetMs() / 1000) +
        " s) from its start\n");
    return 0;
}

// GoogleTest's capture files of the child's standard streams, while a capture runs.
std::vector<std::string> CaptureFiles(pid_t child)
{
    std::vector<std::string> files;
    for (int stream : {1, 2}) {
        char path[4096];
        const std::string link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(stream);
        ssize_t length = readlink(link.c_str(), path, sizeof(path) - 1);
        if (length > 0) {
            std::string file(path, static_cast<size_t>(length));
            if (file.find("/gtest_captured_stream.") != std::string::npos) {
                files.push_back(file);
            }
        }
    }
    return files;
}

std::string LastWait(const TRunningTest& test, long long nowNs)
{
    if (test.waitNs == 0) {
        return "it began no wait";
    }
    return "its last wait, for " + std::string(test.wait) + ", began " +
           std::to_string(Seconds(nowNs - test.waitNs)) + " s ago";
}

std::string WatchdogLine(const TRunningTest& test, long long nowNs)
{
    const int budgetS = TestBudgetMs() / 1000;
    const std::string ran = std::to_string(Seconds(nowNs - test.deadlineNs) + budgetS);
    if (g_deathTestChild) {
        return "\n[ WATCHDOG ] " + std::string(test.name) + ", in a death test's child (pid " +
               std::to_string(getpid()) + "), still runs " + ran +
               " s after the test began: the waits of the test, in its parent and in this "
               "child, ended at " +
               std::to_string(budgetS) + " s; " + LastWait(test, nowNs) +
               "; something the child waits on (a join, a blocking call) never ended; the "
               "child ends here with status 1\n";
    }
    return "\n[ WATCHDOG ] " + std::string(test.name) + " still runs " + ran +
           " s after it began: its waits ended at " + std::to_string(budgetS) + " s; " +
           LastWait(test, nowNs) +
           "; something it waits on (a join, a blocking call, a death test's child) never "
           "ended; the test fails and the program ends here, with the processes it started\n";
}

// Ends as the child did: the same status, or the same signal (without a core of the
// watchdog's own).
[[noreturn]] void EndAs(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        ::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        raise(signal);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        _exit(128 + signal);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Ends every process the tests started, and reaps them. The watchdog is their subreaper: a
// process whose parent has ended becomes the watchdog's child, so killing its children until
// it has none left ends them all, however deep.
void EndDescendants()
{
    const pid_t self = getpid();
    for (;;) {
        int status;
        while (waitpid(-1, &status, WNOHANG) > 0) {
        }
        if (waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) {
            return;
        }
        for (pid_t pid : RunningChildrenOf(self)) {
            kill(pid, SIGKILL);
        }
        usleep(1000);
    }
}

// The tests have ended (or the watchdog ends them): the child and every process started
// under it are ended first, then the files are removed.
[[noreturn]] void EndTests(pid_t child, const std::string& scratch, bool watchdogFired)
{
    const std::vector<std::string> captures =
        watchdogFired && !g_deathTestChild ? CaptureFiles(child) : std::vector<std::string>();
    if (watchdogFired) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EndDescendants();
    for (const std::string& file : captures) {
        unlink(file.c_str());
    }
    RemoveTempDir(scratch);
    if (watchdogFired) {
        _exit(1);
    }
    EndAs(status);
}

[[noreturn]] void Watch(pid_t child, const std::string& scratch, const sigset_t& waited)
{
    const long long budgetNs = TestBudgetMs() * 1000000LL;
    const long long pastDeadlineNs = g_deathTestChild ? budgetNs / 8 : budgetNs / 4;
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof(info));
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child) {
            EndTests(child, scratch, false);
        }
        const TRunningTest test = ReadRunningTest();
        const long long nowNs = NowNs();
        long long sliceNs = 1000000000LL;
        if (test.deadlineNs != 0) {
            const long long fireNs = test.deadlineNs + pastDeadlineNs;
            if (nowNs >= fireNs) {
                Say(WatchdogLine(test, nowNs));
                EndTests(child, scratch, true);
            }
            sliceNs = std::max(1000000LL, std::min(sliceNs, fireNs - nowNs));
        }
        timespec slice{static_cast<time_t>(sliceNs / 1000000000LL),
                       static_cast<long>(sliceNs % 1000000000LL)};
        const int signal = sigtimedwait(&waited, &info, &slice);
        if (signal > 0 && signal != SIGCHLD) {
            kill(child, signal);
        }
    }
}

// In the program's child: each test's deadline starts as GoogleTest starts it, and its
// threadsafe death tests' children are told it.
class CDeadlineListener : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo& test) override
    {
        const auto deadline = StartTest(std::string(test.test_suite_name()) + "." + test.name());
        const long long ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch())
                .count();
        setenv(kDeadlineVariable, std::to_string(ns).c_str(), 1);
    }
    void OnTestEnd(const testing::TestInfo&) override { EndTest(); }
};

}  // namespace

bool InDeathTestChild()
{
    return g_deathTestChild;
}

void WatchTests(int* argc, char** argv)
{
    g_deathTestChild = RunByADeathTest(*argc, argv);
    std::string scratch;
    long long parentDeadlineNs = 0;
    if (g_deathTestChild) {
        parentDeadlineNs = ParentDeadlineNs();
    } else {
        scratch = MakeTempDir("vemra_tests_");
        if (scratch.empty()) {
            Say("the tests' scratch directory cannot be made under " + TempBase() + ": " +
                strerror(errno) + "\n");
            _exit(1);
        }
        scratch.pop_back();
        setenv("TMPDIR", scratch.c_str(), 1);
        // Made now, before any thread: a test's start only replaces its value.
        setenv(kDeadlineVariable, "0", 1);
    }
    void* shared = mmap(nullptr, sizeof(TRunningTestRecord), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        Say(std::string("the tests' watchdog cannot share the running test: ") + strerror(errno) +
            "\n");
        _exit(1);
    }
    KeepRunningTestIn(new (shared) TRunningTestRecord());

    sigset_t waited, before;
    sigemptyset(&waited);
    for (int signal : kPassedOn) {
        sigaddset(&waited, signal);
    }
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGPIPE);  // a closed output ends no watchdog before it has cleaned up
    sigprocmask(SIG_BLOCK, &waited, &before);
    sigdelset(&waited, SIGPIPE);
    const pid_t watchdog = getpid();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t child = fork();
    if (child < 0) {
        Say(std::string("the tests' watchdog cannot start the tests: ") + strerror(errno) + "\n");
        RemoveTempDir(scratch);
        _exit(1);
    }
    if (child > 0) {
        Watch(child, scratch, waited);
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != watchdog) {
        _exit(1);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);

    testing::InitGoogleMock(argc, argv);
    if (g_deathTestChild) {
        // GoogleTest sends a death test's child no events: the one test it runs, which its
        // filter names, starts now.
        const std::string test = GTEST_FLAG_GET(filter);
        if (parentDeadlineNs != 0) {
            StartTestAt(test, std::chrono::steady_clock::time_point(
                                  std::chrono::nanoseconds(parentDeadlineNs)));
        } else {
            StartTest(test);
        }
    } else {
        testing::UnitTest::GetInstance()->listeners().Append(new CDeadlineListener);
    }
}
