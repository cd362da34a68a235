// The tests' deadline and watchdog, seen from outside: this program is run again on a test
// that hangs (or hangs before, between or after its tests, or that a signal ends, or ignores
// it), with a short budget scaled as the build's, and must end with the watchdog's lines in
// their order, its output closed, as the signal says, and nothing left of what it started or
// made: its processes (a process of the test's own, one started by a thread that has ended, a
// death test's children, a proxy with its own children, orphans that ended), its scratch
// directory (or one line that says it cannot be removed) and GoogleTest's capture files. Run
// with VEMRA_TEST_NO_WATCHDOG=1, it runs its tests in its own process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/ConsoleCapture.h"
#include "support/ProcessResources.h"
#include "support/ProxyProcess.h"
#include "support/TempDir.h"
#include "support/TestWatchdog.h"
#include "support/WaitFor.h"

namespace {

// Writes a line at once (unbuffered): whatever ends the program after this returns, the
// line has been written.
void Say(const std::string& line)
{
    const std::string text = line + "\n";
    ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    (void)written;
}

[[noreturn]] void Hang()
{
    for (;;) {
        pause();
    }
}

// Starts a process that would outlive the test (as a proxy does), its standard streams on
// /dev/null.
pid_t StartLongProcess()
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Starts a process that ends as soon as its parent does, and ends that parent: an orphan that
// ends at once, which the watchdog adopts. Returns its pid (0 when none could be started).
pid_t StartOrphanThatEnds()
{
    int pids[2];
    if (pipe(pids) != 0) {
        return 0;
    }
    const pid_t parent = fork();
    if (parent == 0) {
        const pid_t self = getpid();
        const pid_t orphan = fork();
        if (orphan == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self) {
                _exit(0);
            }
            Hang();
        }
        ssize_t written = write(pids[1], &orphan, sizeof(orphan));
        _exit(written == sizeof(orphan) ? 0 : 1);
    }
    close(pids[1]);
    pid_t orphan = 0;
    if (parent < 0 || read(pids[0], &orphan, sizeof(orphan)) != sizeof(orphan)) {
        orphan = 0;
    }
    close(pids[0]);
    waitpid(parent, nullptr, 0);
    return orphan;
}

// Says where the program's scratch directory is.
void SayScratch()
{
    Say("scratch " + TempBase());
}

// The processes a program run by this test left running. This program's watchdog is the
// subreaper of every process under it: one whose parent has ended is its child, beside this
// process, its only child of its own.
std::vector<pid_t> LeftRunning()
{
    std::vector<pid_t> left = RunningChildrenOf(getppid());
    left.erase(std::remove(left.begin(), left.end(), getpid()), left.end());
    return left;
}

// The rest of each line of output that begins with label.
std::vector<std::string> LinesAfter(const std::string& output, const std::string& label)
{
    std::vector<std::string> rests;
    for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1)) {
        if (at != 0 && output[at - 1] != '\n') {
            continue;
        }
        size_t from = at + label.size();
        size_t end = output.find('\n', from);
        rests.push_back(output.substr(from, end == std::string::npos ? end : end - from));
    }
    return rests;
}

}  // namespace

// The tests below are run only by the last ones, in a program of their own with a short
// budget (VEMRA_TEST_BUDGET_MS).
TEST(TestDeadlineChild, DISABLED_WaitsThenHangsBesideProcessesOfItsOwn)
{
    SayScratch();
    StartLongProcess();
    pid_t helper = 0;
    std::thread([&] { helper = StartLongProcess(); }).join();
    if (!WaitFor([&] { return !ProcessRuns(helper); }, 200)) {
        Say("the helper started by a thread that has ended still runs");
    }
    std::vector<pid_t> orphans;
    for (int i = 0; i < 3; ++i) {
        orphans.push_back(StartOrphanThatEnds());
    }
    // Reaped: no such process, not even a zombie.
    Say(WaitFor("the watchdog to reap the orphans that ended",
                [&] {
                    return std::all_of(orphans.begin(), orphans.end(),
                                       [](pid_t pid) { return ProcessState(pid) == 0; });
                })
            ? "the orphans that ended were reaped"
            : "an orphan that ended is left unreaped (state " +
                  std::string(1, ProcessState(orphans[0])) + ") under the watchdog");
    FILE* file = fopen((TempBase() + "/file").c_str(), "w");
    if (file != nullptr) {
        fclose(file);
    }
    const CWaitResult first = WaitFor("the first wait", [] { return false; });
    const CWaitResult second = WaitFor("the second wait", [] { return false; });
    Say(std::string("first wait ") + (first ? "held" : "ended") +
        "; the second: " + static_cast<testing::AssertionResult>(second).message());
    Hang();
}

// The parent spends two fifths of its budget before the death test, whose child hangs
// beside a process of its own; the parent hangs once the death test is over.
TEST(TestDeadlineChild, DISABLED_HangsInAThreadsafeDeathTestsChild)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int spentMs = TestBudgetMs() * 2 / 5;
    if (!InDeathTestChild()) {
        SayScratch();
        std::this_thread::sleep_for(std::chrono::milliseconds(spentMs));
    }
    EXPECT_EXIT(
        {
            const int late = TestTimeLeftMs() - (TestBudgetMs() - spentMs);
            Say(late <= 0
                    ? "the child's waits end with its parent's"
                    : "the child's waits end " + std::to_string(late) + " ms after its parent's");
            StartLongProcess();
            Hang();
        },
        testing::ExitedWithCode(0), "");
    Say("the parent goes on after its death test, " + std::to_string(TestTimeLeftMs()) +
        " ms left");
    Hang();
}

// A "fast" death test's child is forked, beside a process of its own.
TEST(TestDeadlineChild, DISABLED_HangsInAFastDeathTestsChild)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    SayScratch();
    EXPECT_EXIT(
        {
            StartLongProcess();
            Hang();
        },
        testing::ExitedWithCode(0), "");
    Hang();
}

// Writes on the console (a descriptor of the standard output the program began with) the
// file each of the standard streams given is open on now, labelled.
void SayStreams(int console, const std::string& label,
                std::initializer_list<int> streams = {STDOUT_FILENO, STDERR_FILENO})
{
    for (int stream : streams) {
        char path[PATH_MAX];
        ssize_t length =
            readlink(("/proc/self/fd/" + std::to_string(stream)).c_str(), path, sizeof(path) - 1);
        if (length > 0) {
            std::string line = label + std::string(path, static_cast<size_t>(length)) + "\n";
            ssize_t written = write(console, line.data(), line.size());
            (void)written;
        }
    }
}

// A test that captures its standard output (ConsoleCapture.h), then hangs in a death test
// whose child GoogleTest captures (its standard error, in a file GoogleTest makes in /tmp
// whatever the environment says: the watchdog's to remove). The file of the test's own
// capture, then the files of the death test's child and the test's process, are written on
// the standard output the program began with.
TEST(TestDeadlineChild, DISABLED_HangsWhileItCapturesBothStreams)
{
    SayScratch();
    GTEST_FLAG_SET(death_test_style, "fast");
    const int console = dup(STDOUT_FILENO);
    CConsoleCapture output;
    SayStreams(console, "own capture ", {STDOUT_FILENO});
    EXPECT_EXIT(
        {
            SayStreams(console, "capture file ");
            const std::string line = "test process " + std::to_string(getppid()) + "\n";
            ssize_t written = write(console, line.data(), line.size());
            (void)written;
            Hang();
        },
        testing::ExitedWithCode(0), "");
    Hang();
}

void CatchSignal(int)
{
}

// A test that ignores SIGTERM, catches SIGUSR1 as a user API object does, and waits for
// either.
TEST(TestDeadlineChild, DISABLED_IgnoresSIGTERMAndCatchesSIGUSR1)
{
    SayScratch();
    signal(SIGTERM, SIG_IGN);
    signal(SIGUSR1, CatchSignal);
    Say("test process " + std::to_string(getpid()));
    Hang();
}

// A test that waits for a signal beside a process of its own and a file.
TEST(TestDeadlineChild, DISABLED_WaitsForASignal)
{
    SayScratch();
    StartLongProcess();
    FILE* file = fopen((TempBase() + "/file").c_str(), "w");
    if (file != nullptr) {
        fclose(file);
    }
    Say("test process " + std::to_string(getpid()));
    Hang();
}

// A test that crashes (a segmentation fault, raised so that the undefined-behaviour
// sanitizer does not end it first) beside a process of its own.
TEST(TestDeadlineChild, DISABLED_Crashes)
{
    SayScratch();
    StartLongProcess();
    Say("test process " + std::to_string(getpid()));
    raise(SIGSEGV);
    Hang();
}

// A test that makes a directory in the scratch directory that its program cannot remove (a
// directory without write permission, holding a file, for a program without the power to
// override it), then hangs.
TEST(TestDeadlineChild, DISABLED_HangsBesideADirectoryThatCannotBeRemoved)
{
    SayScratch();
    const std::string locked = TempBase() + "/locked";
    FILE* file = nullptr;
    if (mkdir(locked.c_str(), 0700) == 0 && (file = fopen((locked + "/file").c_str(), "w"))) {
        fclose(file);
    }
    chmod(locked.c_str(), 0500);
    Say("locked " + locked);
    if (mkdir((locked + "/probe").c_str(), 0700) == 0) {
        Say("the locked directory takes new entries here: it can be removed");
    }
    Hang();
}

// A test that fails, on another thread while it waits and then on its own, and waits after
// each failure for what never comes: each wait says how it ended.
TEST(TestDeadlineChild, DISABLED_WaitsAfterItsFailures)
{
    SayScratch();
    std::atomic<bool> waiting{false};
    std::thread failing([&] {
        if (WaitFor("the test's wait to begin", [&] { return waiting.load(); })) {
            ADD_FAILURE() << "a failure on another thread, while the test waits";
        }
    });
    waiting = true;
    const CWaitResult during =
        WaitFor("what never comes, while another thread fails", [] { return false; });
    failing.join();
    Say("during: " + std::string(static_cast<testing::AssertionResult>(during).message()));
    const CWaitResult after =
        WaitFor("what never comes, after the test's failure", [] { return false; });
    Say("after: " + std::string(static_cast<testing::AssertionResult>(after).message()));
}

TEST(TestDeadlineChild, DISABLED_Passes)
{
    SayScratch();
}

// A test that passes and leaves a hang for the program's exit.
TEST(TestDeadlineChild, DISABLED_HangsAtTheProgramsExit)
{
    SayScratch();
    atexit(Hang);
}

// A test that says which process runs it, and passes.
TEST(TestDeadlineChild, DISABLED_SaysItsProcess)
{
    SayScratch();
    Say("test process " + std::to_string(getpid()));
}

// A suite whose SetUp hangs: before its first test, or between a test of another suite and it.
class TestDeadlineHangingSuite : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        SayScratch();
        Hang();
    }
};

TEST_F(TestDeadlineHangingSuite, DISABLED_NeverStarts)
{
}

namespace {

// With TESTDEADLINE_HANG_AT_EXIT set (by the test that runs this program again), the program
// hangs at its exit, after its tests, in a static destructor.
struct THangAtExitWhenAsked
{
    ~THangAtExitWhenAsked()
    {
        if (getenv("TESTDEADLINE_HANG_AT_EXIT") != nullptr && !InDeathTestChild()) {
            SayScratch();
            Hang();
        }
    }
} g_hangAtExitWhenAsked;

}  // namespace

// A proxy (which starts processes of its own) runs, a file is in the scratch directory, and
// the test waits for the signal that ends the program.
TEST(TestDeadlineChild, DISABLED_RunsAProxyUntilASignalEndsIt)
{
    SayScratch();
    CProxyProcess proxy;
    if (!proxy.StartDante()) {
        Say("no proxy");
        Hang();
    }
    FILE* file = fopen((TempBase() + "/file").c_str(), "w");
    if (file != nullptr) {
        fclose(file);
    }
    Say("test process " + std::to_string(getpid()));
    Hang();
}

namespace {

// This program, run again on the tests filter names (disabled ones too), with a budget of
// budgetMs, set up by inChild once forked; onOutput sees what it has written so far each time
// more comes. Until its output closes, or the test's deadline.
struct TRun
{
    pid_t pid = 0;
    std::string output;
    bool closed = false;
    int status = 0;
};

TRun RunThisProgram(const std::string& filter, int budgetMs, const std::function<void()>& inChild,
                    const std::function<void(pid_t, const std::string&)>& onOutput = nullptr)
{
    TRun run;
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    int out[2];
    if (length <= 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot read this program's path or make a pipe: " << strerror(errno);
        return run;
    }
    self[length] = '\0';
    const std::string filterFlag = "--gtest_filter=" + filter;
    const std::string budget = std::to_string(budgetMs);
    // A sanitizer leaves SIGSEGV alone in the program: a segmentation fault ends it by the
    // signal in every build, whether or not its standard error is captured when it comes.
    const char* asan = getenv("ASAN_OPTIONS");
    const char* tsan = getenv("TSAN_OPTIONS");
    const std::string asanOptions = std::string(asan != nullptr ? asan : "") + ":handle_segv=0";
    const std::string tsanOptions = std::string(tsan != nullptr ? tsan : "") + ":handle_segv=0";
    run.pid = fork();
    if (run.pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        setenv("VEMRA_TEST_BUDGET_MS", budget.c_str(), 1);
        setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
        // A signal that dumps a core ends the program without one.
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        inChild();
        execl(self, self, filterFlag.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    if (run.pid < 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot fork: " << strerror(errno);
        return run;
    }
    // Closed once every process that held the output has ended.
    run.closed = WaitFor("the program's output to close", [&] {
        pollfd readable{out[0], POLLIN, 0};
        while (poll(&readable, 1, kWaitSliceMs) == 1) {
            char buffer[4096];
            ssize_t got = read(out[0], buffer, sizeof(buffer));
            if (got <= 0) {
                return true;
            }
            run.output.append(buffer, static_cast<size_t>(got));
            if (onOutput) {
                onOutput(run.pid, run.output);
            }
        }
        return false;
    });
    close(out[0]);
    if (!run.closed) {
        kill(run.pid, SIGKILL);
    }
    waitpid(run.pid, &run.status, 0);
    return run;
}

// The paths the program said it made (labels "scratch ", "capture file ") that are still
// there, removed here.
std::vector<std::string> LeftBehind(const std::string& output)
{
    std::vector<std::string> left;
    for (const std::string& locked : LinesAfter(output, "locked ")) {
        chmod(locked.c_str(), 0700);
    }
    for (const char* label : {"scratch ", "capture file "}) {
        for (const std::string& path : LinesAfter(output, label)) {
            if (access(path.c_str(), F_OK) == 0 &&
                std::find(left.begin(), left.end(), path) == left.end()) {
                RemoveTempDir(path);
                left.push_back(path);
            }
        }
    }
    return left;
}

}  // namespace

namespace {

enum EAim
{
    NONE,
    PROGRAM,       // the process this test started (the watchdog)
    TEST_PROCESS,  // the process that runs the hanging test, as a crash would
    ITSELF,        // none: the test ends by the signal of its own crash
};
struct TCase
{
    std::string tests;  // the filter
    int budgetS;
    int signal;  // sent once the program says "test process", to aim
    EAim aim;
    // What the program writes, in this order.
    std::vector<std::string> lines;
    // The program cannot remove a directory it makes (it runs without the power to
    // override a directory's permissions): its scratch directory stays.
    bool locks = false;
    // The line that follows them when the program ends by the signal itself (not by a
    // sanitizer's report of it).
    std::string endedBy = "";
    bool hangsAtExit = false;  // the program hangs in a static destructor
};

// Runs this program on each case and checks how it ended, what it wrote and what it left.
void CheckRuns(const std::vector<TCase>& cases)
{
    for (const auto& c : cases) {
        BeginCase();
        SCOPED_TRACE(c.tests + (c.signal != 0 ? ", ended by " + std::string(strsignal(c.signal))
                                              : std::string()));
        bool signalled = c.signal == 0;
        const TRun run = RunThisProgram(
            c.tests, c.budgetS * 1000,
            [&] {
                if (c.locks && geteuid() == 0) {
                    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
                }
                if (c.hangsAtExit) {
                    setenv("TESTDEADLINE_HANG_AT_EXIT", "1", 1);
                }
            },
            [&](pid_t program, const std::string& output) {
                const std::vector<std::string> test = LinesAfter(output, "test process ");
                if (!signalled && !test.empty() && c.aim != ITSELF) {
                    kill(c.aim == PROGRAM ? program : static_cast<pid_t>(atoi(test[0].c_str())),
                         c.signal);
                    signalled = true;
                }
            });
        const std::string& output = run.output;
        ASSERT_EQ(std::vector<std::string>(), LinesAfter(output, "no proxy"))
            << "the proxy could not be started:\n"
            << output;

        std::vector<pid_t> left;
        if (!WaitFor("the program's processes to end", [&] { return LeftRunning().empty(); })) {
            left = LeftRunning();
            for (pid_t pid : left) {
                kill(pid, SIGKILL);
            }
        }
        // What the program made and said it made: removed here when still there.
        const std::vector<std::string> leftBehind = LeftBehind(output);
        EXPECT_TRUE(run.closed) << "the program's output never closed; it wrote:\n" << output;
        EXPECT_EQ(0u, left.size())
            << left.size() << " process(es) the program started outlived it, "
            << (left.empty() ? 0 : left[0]) << " first:\n"
            << output;
        const std::vector<std::string> scratch = LinesAfter(output, "scratch ");
        EXPECT_EQ(c.locks && !scratch.empty() ? scratch[0] : "",
                  leftBehind.empty() ? "" : leftBehind[0])
            << leftBehind.size() << " scratch directory or capture file(s) outlived the program"
            << (c.locks ? " (its scratch directory, which it cannot remove, alone is to)" : "")
            << ":\n"
            << output;
        EXPECT_LE(leftBehind.size(), 1u) << output;
        for (const std::string& own : LinesAfter(output, "own capture ")) {
            EXPECT_EQ(
                0u, scratch.empty() ? std::string::npos : own.find(scratch[0] + "/vemra_capture_"))
                << "the test's own capture is not in a file under the scratch directory:\n"
                << output;
        }
        const int status = run.status;
        if (c.signal != 0) {
            // Ended by the signal, or by a sanitizer's report of it ("...Sanitizer: SEGV on
            // ..."), and not by its watchdog's deadline.
            const bool bySignal = WIFSIGNALED(status) && WTERMSIG(status) == c.signal;
            // A sanitizer's report ends it with a status, or by SIGABRT where it aborts.
            const char* abbreviation = sigabbrev_np(c.signal);
            const bool byReport =
                ((WIFEXITED(status) && WEXITSTATUS(status) != 0) ||
                 (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)) &&
                abbreviation != nullptr &&
                output.find(std::string("Sanitizer: ") + abbreviation) != std::string::npos;
            EXPECT_TRUE((bySignal || byReport) &&
                        output.find("[ WATCHDOG ] " + c.tests + " still runs") == std::string::npos)
                << "the program ended with status " << status << " ("
                << (WIFSIGNALED(status) ? std::string(strsignal(WTERMSIG(status)))
                                        : "exit " + std::to_string(WEXITSTATUS(status)))
                << "), not by the signal sent, " << strsignal(c.signal)
                << ", nor by a sanitizer's report of it:\n"
                << output;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
                << "status " << status << ", not 1 from the watchdog:\n"
                << output;
        }
        size_t from = 0;
        for (const std::string& line : c.lines) {
            size_t at = output.find(line, from);
            EXPECT_NE(std::string::npos, at) << "no \"" << line << "\" after what came before:\n"
                                             << output;
            from = at == std::string::npos ? from : at + line.size();
        }
        if (!c.endedBy.empty() && WIFSIGNALED(status) && WTERMSIG(status) == c.signal) {
            EXPECT_NE(std::string::npos, output.find(c.endedBy, from))
                << "the program ended by " << strsignal(c.signal) << " without the line \""
                << c.endedBy << "\" after what came before:\n"
                << output;
        }
    }
}

}  // namespace

TEST(TestDeadline, AHangingOrSignalledProgramEndsWithItsLinesAndLeavesNothing)
{
    const std::string own = "TestDeadlineChild.DISABLED_WaitsThenHangsBesideProcessesOfItsOwn";
    const std::string threadsafe = "TestDeadlineChild.DISABLED_HangsInAThreadsafeDeathTestsChild";
    const std::string fast = "TestDeadlineChild.DISABLED_HangsInAFastDeathTestsChild";
    const std::string capturing = "TestDeadlineChild.DISABLED_HangsWhileItCapturesBothStreams";
    const std::string proxied = "TestDeadlineChild.DISABLED_RunsAProxyUntilASignalEndsIt";
    const std::string ignoring = "TestDeadlineChild.DISABLED_IgnoresSIGTERMAndCatchesSIGUSR1";
    const std::string crashes = "TestDeadlineChild.DISABLED_Crashes";
    const std::string none = "TestDeadlineChild.NoSuchTest";
    const std::string failing = "TestDeadlineChild.DISABLED_WaitsAfterItsFailures";
    const std::string locked =
        "TestDeadlineChild.DISABLED_HangsBesideADirectoryThatCannotBeRemoved";
    const std::string passes = "TestDeadlineChild.DISABLED_Passes";
    const std::string atExit = "TestDeadlineChild.DISABLED_HangsAtTheProgramsExit";
    const std::string hangingSuite = "TestDeadlineHangingSuite.DISABLED_NeverStarts";
    // Budgets of a few seconds times the build's factor: what the program does before its
    // deadline, or before the signal, is done with room on a loaded machine, and a death
    // test's child's watchdog comes a second (times the factor) before its parent's.
    const int unitS = TestTimeFactor();
    const auto seconds = [](int s) { return std::to_string(s) + " s"; };
    const std::string outside = "[ WATCHDOG ] the program still runs ";
    const std::string gtestCapture = "capture file /tmp/gtest_captured_stream.";
    const std::vector<TCase> cases = {
        {own,
         unitS,
         0,
         NONE,
         {"the helper started by a thread that has ended still runs",
          "the orphans that ended were reaped",
          "first wait ended; the second: the test's deadline was spent before this wait "
          "(TestDeadlineTest.cpp:",
          "[ WATCHDOG ] " + own + " still runs ",
          " s after it began: its waits ended at " + seconds(unitS) +
              "; its last wait, for the second wait (TestDeadlineTest.cpp:"}},
        {threadsafe,
         8 * unitS,
         0,
         NONE,
         {"the child's waits end with its parent's",
          "[ WATCHDOG ] " + threadsafe + ", in a death test's child (pid ",
          " s after the test began: the waits of the test, in its parent and in this child, "
          "ended at " +
              seconds(8 * unitS),
          "the parent goes on after its death test, 0 ms left",
          "[ WATCHDOG ] " + threadsafe + " still runs ",
          " s after it began: its waits ended at " + seconds(8 * unitS) + "; it began no wait"}},
        {fast,
         unitS,
         0,
         NONE,
         {"[ WATCHDOG ] " + fast + " still runs ",
          " s after it began: its waits ended at " + seconds(unitS) + "; it began no wait"}},
        {capturing,
         unitS,
         0,
         NONE,
         {"own capture ", "capture file ", gtestCapture, "test process ",
          "[ WATCHDOG ] " + capturing + " still runs "}},
        {capturing, 10 * unitS, SIGINT, PROGRAM, {gtestCapture, "test process "}},
        {capturing, 10 * unitS, SIGSEGV, TEST_PROCESS, {gtestCapture, "test process "}},
        {proxied, 10 * unitS, SIGABRT, PROGRAM, {"test process "}},
        {proxied, 10 * unitS, SIGSEGV, TEST_PROCESS, {"test process "}},
        {ignoring,
         8 * unitS,
         SIGTERM,
         PROGRAM,
         {"test process ", "[ WATCHDOG ] the tests still run ",
          " s after SIGTERM was passed on to them: they are ended (SIGKILL), and the program "
          "ends by SIGTERM"}},
        {ignoring,
         8 * unitS,
         SIGUSR1,
         PROGRAM,
         {"test process ", "[ WATCHDOG ] the tests still run ",
          " s after SIGUSR1 was passed on to them: they are ended (SIGKILL), and the program "
          "ends by SIGUSR1"}},
        {crashes,
         unitS,
         SIGSEGV,
         ITSELF,
         {"test process "},
         false,
         "[ WATCHDOG ] " + crashes +
             " ended by SIGSEGV (Segmentation fault); the program ends here, with the processes "
             "it started\n"},
        {failing,
         unitS,
         0,
         NONE,
         {"during: the test had already failed: this wait (TestDeadlineTest.cpp:",
          "after: the test had already failed: this wait (TestDeadlineTest.cpp:"}},
        {none,
         unitS,
         0,
         NONE,
         {outside, " s after its tests ended, none of which ran: something after them"},
         false,
         "",
         true},
        {hangingSuite,
         unitS,
         0,
         NONE,
         {outside, " s after the tests began, before the first test: something before it"}},
        {passes + ":" + hangingSuite,
         unitS,
         0,
         NONE,
         {outside, " s after " + passes + " ended, between tests: something between them"}},
        {atExit,
         unitS,
         0,
         NONE,
         {outside, " s after its last test, " + atExit + ", ended: something after it"}},
        {locked,
         unitS,
         0,
         NONE,
         {"locked ", "[ WATCHDOG ] " + locked + " still runs ",
          "[ WATCHDOG ] the program's scratch directory ",
          " cannot be removed whole (Permission denied): what is left of it stays"},
         true},
    };
    if (!CProxyProcess::HaveDante()) {
        GTEST_SKIP() << "no dante proxy here (/usr/sbin/danted)";
    }
    CheckRuns(cases);
}

namespace {

// A signal sent to the program, passed on to the test that waits for it, which it ends: the
// program ends by it, with the line that names it.
TCase PassedOn(int signal, const std::string& named)
{
    const std::string waiting = "TestDeadlineChild.DISABLED_WaitsForASignal";
    return TCase{waiting,
                 10 * TestTimeFactor(),
                 signal,
                 PROGRAM,
                 {"test process "},
                 false,
                 "[ WATCHDOG ] " + waiting + " ended by " + named +
                     "; the program ends here, with the processes it started\n"};
}

}  // namespace

// A signal sent to the program whose default action ends a process (and that can be caught)
// is passed on to the test that runs, which it ends, and the program ends by it: those that
// end it alone, the real-time signals among them,
TEST(TestDeadline, ASignalThatEndsTheProgramIsPassedOnToItsTestsAndEndsThem)
{
    CheckRuns({
        PassedOn(SIGHUP, "SIGHUP (Hangup)"),
        PassedOn(SIGINT, "SIGINT (Interrupt)"),
        PassedOn(SIGUSR1, "SIGUSR1 (User defined signal 1)"),
        PassedOn(SIGUSR2, "SIGUSR2 (User defined signal 2)"),
        PassedOn(SIGPIPE, "SIGPIPE (Broken pipe)"),
        PassedOn(SIGALRM, "SIGALRM (Alarm clock)"),
        PassedOn(SIGTERM, "SIGTERM (Terminated)"),
        PassedOn(SIGSTKFLT, "SIGSTKFLT (Stack fault)"),
        PassedOn(SIGVTALRM, "SIGVTALRM (Virtual timer expired)"),
        PassedOn(SIGPROF, "SIGPROF (Profiling timer expired)"),
        PassedOn(SIGIO, "SIGPOLL (I/O possible)"),
        PassedOn(SIGPWR, "SIGPWR (Power failure)"),
        PassedOn(SIGRTMIN, "SIGRTMIN (Real-time signal 0)"),
        PassedOn(SIGRTMIN + 1, "SIGRTMIN+1 (Real-time signal 1)"),
        PassedOn(SIGRTMAX,
                 "SIGRTMAX (Real-time signal " + std::to_string(SIGRTMAX - SIGRTMIN) + ")"),
    });
}

// and those that would also dump a core (the program dumps none of its own).
TEST(TestDeadline, ASignalThatEndsTheProgramWithACoreIsPassedOnToItsTestsAndEndsThem)
{
    CheckRuns({
        PassedOn(SIGQUIT, "SIGQUIT (Quit)"),
        PassedOn(SIGILL, "SIGILL (Illegal instruction)"),
        PassedOn(SIGTRAP, "SIGTRAP (Trace/breakpoint trap)"),
        PassedOn(SIGABRT, "SIGABRT (Aborted)"),
        PassedOn(SIGBUS, "SIGBUS (Bus error)"),
        PassedOn(SIGFPE, "SIGFPE (Floating point exception)"),
        PassedOn(SIGSEGV, "SIGSEGV (Segmentation fault)"),
        PassedOn(SIGXCPU, "SIGXCPU (CPU time limit exceeded)"),
        PassedOn(SIGXFSZ, "SIGXFSZ (File size limit exceeded)"),
        PassedOn(SIGSYS, "SIGSYS (Bad system call)"),
    });
}

// Without the watchdog (for a debugger), the tests run in the program's own process, and the
// scratch directory goes when it exits.
TEST(TestDeadline, WithoutTheWatchdogTheTestsRunInTheProgramsOwnProcess)
{
    const TRun run = RunThisProgram("TestDeadlineChild.DISABLED_SaysItsProcess", TestBudgetMs(),
                                    [] { setenv("VEMRA_TEST_NO_WATCHDOG", "1", 1); });
    const std::vector<std::string> leftBehind = LeftBehind(run.output);
    EXPECT_TRUE(run.closed && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "the program ended with status " << run.status << ", not 0:\n"
        << run.output;
    EXPECT_EQ(std::vector<std::string>{std::to_string(run.pid)},
              LinesAfter(run.output, "test process "))
        << "the test ran in another process than the program's own (" << run.pid << "):\n"
        << run.output;
    EXPECT_EQ(std::vector<std::string>(), leftBehind)
        << "the scratch directory outlived the program:\n"
        << run.output;
}

// A threadsafe death test's child whose parent's deadline is missing or cannot be says so on
// one line and takes a budget of its own.
TEST(TestDeadline, ADeathTestsChildWithoutItsParentsDeadlineSaysSo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* kVariable = "VEMRA_TEST_DEADLINE_NS";
    const std::string kept = getenv(kVariable) != nullptr ? getenv(kVariable) : "";
    for (const char* value : {"", "12x", "-5", "99999999999999999999", "9000000000000000000"}) {
        SCOPED_TRACE(std::string("VEMRA_TEST_DEADLINE_NS=") + value);
        setenv(kVariable, value, 1);
        EXPECT_EXIT(
            {
                fprintf(stderr, "%d ms left\n", TestTimeLeftMs());
                fflush(stderr);
                _exit(0);
            },
            testing::ExitedWithCode(0),
            std::string("found no deadline of its parent's in VEMRA_TEST_DEADLINE_NS \\(\"") +
                value +
                "\"\\): its waits end a budget \\([0-9]+ s\\) from its start\n[0-9]+ ms left");
        setenv(kVariable, kept.c_str(), 1);
    }
}
