#include "support/TestWatchdog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "support/ProcessResources.h"
#include "support/TempDir.h"
#include "support/TestDeadline.h"

namespace {

const char kDeadlineVariable[] = "VEMRA_TEST_DEADLINE_NS";
// The signals the watchdog passes on to the child that runs the tests: every one whose default
// action ends a process and that can be caught, with the real-time signals (SIGRTMIN to
// SIGRTMAX, which glibc sets after its own).
const int kPassedOn[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                         SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                         SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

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

// Removes GoogleTest's file of a capture of a standard stream (made in /tmp whatever TMPDIR
// says: a death test captures its child's standard error) that pid's standard output or error
// is open on: only that file, as the one it has open, is removed.
void RemoveCaptureFilesOf(pid_t pid)
{
    for (int stream : {1, 2}) {
        char path[4096];
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(stream);
        const ssize_t length = readlink(link.c_str(), path, sizeof(path) - 1);
        struct stat open;
        struct stat named;
        if (length <= 0 || stat(link.c_str(), &open) != 0) {
            continue;
        }
        path[length] = '\0';
        if (strstr(path, "/gtest_captured_stream.") != nullptr && lstat(path, &named) == 0 &&
            named.st_dev == open.st_dev && named.st_ino == open.st_ino) {
            unlink(path);
        }
    }
}

// The child that runs the tests is in a death test: its standard error is GoogleTest's
// capture of the death test's child's.
bool InDeathTest(pid_t child)
{
    char path[4096];
    const std::string link = "/proc/" + std::to_string(child) + "/fd/2";
    const ssize_t length = readlink(link.c_str(), path, sizeof(path) - 1);
    return length > 0 &&
           std::string(path, static_cast<size_t>(length)).find("/gtest_captured_stream.") !=
               std::string::npos;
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
    if (test.deadlineNs == 0) {
        const std::string ran = std::to_string(Seconds(nowNs - test.sinceNs));
        const std::string name(test.name);
        std::string where;
        if (name.empty() && test.lastEnded != 0) {
            where =
                " s after its tests ended, none of which ran: something after them (a static "
                "destructor, the leak check at exit) never ended";
        } else if (name.empty()) {
            where =
                " s after the tests began, before the first test: something before it (a "
                "global environment's or the first suite's SetUp) never ended";
        } else if (test.lastEnded != 0) {
            where = " s after its last test, " + name +
                    ", ended: something after it (a suite's or a global environment's TearDown, "
                    "a static destructor, the leak check at exit) never ended";
        } else {
            where = " s after " + name +
                    " ended, between tests: something between them (a suite's TearDown or "
                    "SetUp) never ended";
        }
        return "\n[ WATCHDOG ] the program still runs " + ran + where +
               "; it ends here, with the processes it started\n";
    }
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

std::string SignalName(int signal)
{
    if (signal == SIGRTMIN) {
        return "SIGRTMIN";
    }
    if (signal == SIGRTMAX) {
        return "SIGRTMAX";
    }
    if (signal > SIGRTMIN && signal < SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    }
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(signal);
}

// The line that says which signal ended the child that runs the tests (a crash, abort(), a
// signal passed on), and in which test, or where outside the tests.
std::string EndedBySignalLine(const TRunningTest& test, int signal)
{
    const std::string by = " ended by " + SignalName(signal) + " (" + strsignal(signal) + ")";
    const std::string name(test.name);
    std::string where;
    if (test.deadlineNs != 0) {
        where =
            name +
            (g_deathTestChild ? ", in a death test's child (pid " + std::to_string(getpid()) + "),"
                              : std::string()) +
            by;
    } else if (name.empty()) {
        where = "the program" + by +
                (test.lastEnded != 0 ? " after its tests, none of which ran"
                                     : " before its first test");
    } else if (test.lastEnded != 0) {
        where = "the program" + by + " after its last test, " + name + ", ended";
    } else {
        where = "the program" + by + " between tests, after " + name + " ended";
    }
    return "\n[ WATCHDOG ] " + where + "; the program ends here, with the processes it started\n";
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

// Reaps every process under the watchdog that has ended (an orphan it adopted, as each ends):
// true, with its status, when the child that runs the tests is among them.
bool ReapEnded(pid_t child, int* childStatus)
{
    bool childEnded = false;
    int status;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        if (pid == child) {
            *childStatus = status;
            childEnded = true;
        }
    }
    return childEnded;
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
            if (!g_deathTestChild) {
                // A death test's child still running holds its capture (in a death test's
                // child, the capture is its parent's).
                RemoveCaptureFilesOf(pid);
            }
            kill(pid, SIGKILL);
        }
        usleep(1000);
    }
}

// The child that ran the tests has been reaped, with status: every process started under it
// is ended, the files are removed, and the watchdog ends as status says.
[[noreturn]] void EndTests(const std::string& scratch, int status)
{
    EndDescendants();
    const std::error_code error = RemoveTempDir(scratch);
    if (error) {
        Say("[ WATCHDOG ] the program's scratch directory " + scratch +
            " cannot be removed whole (" + error.message() + "): what is left of it stays\n");
    }
    EndAs(status);
}

// Ends the child (SIGKILL), reaps it and ends the tests as status says.
[[noreturn]] void KillTests(pid_t child, const std::string& scratch, int status)
{
    if (!g_deathTestChild) {
        RemoveCaptureFilesOf(child);
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    EndTests(scratch, status);
}

[[noreturn]] void Watch(pid_t child, const std::string& scratch, const sigset_t& waited)
{
    const long long budgetNs = TestBudgetMs() * 1000000LL;
    const long long pastDeadlineNs = g_deathTestChild ? budgetNs / 8 : budgetNs / 4;
    // How long the child may take to end once a signal has been passed on to it.
    const long long graceNs = budgetNs / 8;
    long long deathTestOf = 0;      // the test (its deadline) last looked at in a death test,
    long long deathTestSeenNs = 0;  // and when it was last seen in one (0: it was not)
    int passedOn = 0;  // the last signal passed on to the child, and when the first was
    long long passedOnNs = 0;
    for (;;) {
        int status;
        if (ReapEnded(child, &status)) {
            if (WIFSIGNALED(status)) {
                Say(EndedBySignalLine(ReadRunningTest(), WTERMSIG(status)));
            }
            EndTests(scratch, status);
        }
        const TRunningTest test = ReadRunningTest();
        const long long nowNs = NowNs();
        long long fireNs =
            (test.deadlineNs != 0 ? test.deadlineNs : test.sinceNs + budgetNs) + pastDeadlineNs;
        if (nowNs >= fireNs && test.deadlineNs != 0 && !g_deathTestChild) {
            // The test's death test may still be winding up: its child's own watchdog ends
            // it an eighth of the budget past the deadline, with a line the test then prints.
            // While the test is in a death test, and for an eighth of the budget after it was
            // last seen in one, it goes on; half the budget past its deadline at most.
            if (test.deadlineNs != deathTestOf || InDeathTest(child)) {
                deathTestOf = test.deadlineNs;
                deathTestSeenNs = InDeathTest(child) ? nowNs : 0;
            }
            if (deathTestSeenNs != 0) {
                fireNs = std::min(test.deadlineNs + budgetNs / 2, deathTestSeenNs + graceNs);
            }
        }
        if (nowNs >= fireNs) {
            Say(WatchdogLine(test, nowNs));
            KillTests(child, scratch, W_EXITCODE(1, 0));
        }
        long long sliceNs = std::min(1000000000LL, fireNs - nowNs);
        if (passedOn != 0) {
            if (nowNs >= passedOnNs + graceNs) {
                Say("\n[ WATCHDOG ] the tests still run " +
                    std::to_string(Seconds(nowNs - passedOnNs)) + " s after " +
                    SignalName(passedOn) + " was passed on to them: they are ended (SIGKILL), " +
                    "and the program ends by " + SignalName(passedOn) + "\n");
                KillTests(child, scratch, passedOn);  // the status of that signal
            }
            sliceNs = std::min(sliceNs, passedOnNs + graceNs - nowNs);
        }
        sliceNs = std::max(1000000LL, sliceNs);
        timespec slice{static_cast<time_t>(sliceNs / 1000000000LL),
                       static_cast<long>(sliceNs % 1000000000LL)};
        siginfo_t info;
        const int signal = sigtimedwait(&waited, &info, &slice);
        // A SIGPIPE of the watchdog's own (a write on an output that has closed) is no signal
        // sent to the program: the watchdog goes on to clean up.
        const bool ownPipe = signal == SIGPIPE && info.si_pid == getpid();
        if (signal > 0 && signal != SIGCHLD && !ownPipe) {
            passedOnNs = passedOn == 0 ? NowNs() : passedOnNs;
            passedOn = signal;
            kill(child, signal);
        }
    }
}

// In the program's child: each test's deadline starts as GoogleTest starts it, and its
// threadsafe death tests' children are told it. The last test of the last repetition ends
// with the program's tests.
class CDeadlineListener : public testing::EmptyTestEventListener
{
public:
    void OnTestIterationStart(const testing::UnitTest& tests, int iteration) override
    {
        const int repeat = GTEST_FLAG_GET(repeat);
        m_lastIteration = repeat >= 0 && iteration + 1 >= repeat;
        m_toRun = tests.test_to_run_count();
        m_ended = 0;
    }
    void OnTestStart(const testing::TestInfo& test) override
    {
        const auto deadline = StartTest(std::string(test.test_suite_name()) + "." + test.name());
        const long long ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch())
                .count();
        setenv(kDeadlineVariable, std::to_string(ns).c_str(), 1);
    }
    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (result.failed()) {
            NoteTestFailure();
        }
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        ++m_ended;
        EndTest(m_lastIteration && m_ended >= m_toRun);
    }
    // The last repetition ran no test (a filter that selects none): what follows is after
    // the tests.
    void OnTestIterationEnd(const testing::UnitTest&, int) override
    {
        if (m_lastIteration && m_ended == 0) {
            EndTest(true);
        }
    }

private:
    bool m_lastIteration = false;
    int m_toRun = 0;
    int m_ended = 0;
};

// Without the watchdog: the scratch directory is removed when the program that made it
// exits (not by a fast death test's child, a copy of it).
std::string g_unwatchedScratch;
pid_t g_unwatchedOwner = 0;

void RemoveUnwatchedScratch()
{
    if (getpid() == g_unwatchedOwner) {
        RemoveTempDir(g_unwatchedScratch);
    }
}

}  // namespace

bool InDeathTestChild()
{
    return g_deathTestChild;
}

void WatchTests(int* argc, char** argv)
{
    g_deathTestChild = RunByADeathTest(*argc, argv);
    const char* unwatched = getenv("VEMRA_TEST_NO_WATCHDOG");
    const bool watched = unwatched == nullptr || strcmp(unwatched, "1") != 0;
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
    if (!watched) {
        if (!g_deathTestChild) {
            g_unwatchedScratch = scratch;
            g_unwatchedOwner = getpid();
            atexit(RemoveUnwatchedScratch);
        }
    } else {
        void* shared = mmap(nullptr, sizeof(TRunningTestRecord), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            Say(std::string("the tests' watchdog cannot share the running test: ") +
                strerror(errno) + "\n");
            _exit(1);
        }
        TRunningTestRecord* record = new (shared) TRunningTestRecord();
        record->test.sinceNs = NowNs();
        KeepRunningTestIn(record);

        sigset_t waited, before;
        sigemptyset(&waited);
        for (int signal : kPassedOn) {
            sigaddset(&waited, signal);
        }
        for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
            sigaddset(&waited, signal);
        }
        sigaddset(&waited, SIGCHLD);
        sigprocmask(SIG_BLOCK, &waited, &before);
        const pid_t watchdog = getpid();
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t child = fork();
        if (child < 0) {
            Say(std::string("the tests' watchdog cannot start the tests: ") + strerror(errno) +
                "\n");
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
    }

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
