// The tests' deadline and watchdog, seen from outside: this program is run again on a test
// that hangs (or that a signal ends), with a short budget scaled as the build's, and must end
// with the watchdog's lines in their order, its output closed, and nothing left of what it
// started or made: its processes (a process of the test's own, one started by a thread that
// has ended, a death test's children, a proxy with its own children), its scratch directory
// and GoogleTest's capture files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// Says where the program's scratch directory is.
void SayScratch()
{
    Say("scratch " + TempBase());
}

[[noreturn]] void Hang()
{
    for (;;) {
        pause();
    }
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

// A test that hangs while it captures both standard streams: GoogleTest's files of the
// captures (which it makes in /tmp, whatever the environment says) are the watchdog's to
// remove. Their paths are written on the standard output the program began with.
TEST(TestDeadlineChild, DISABLED_HangsWhileItCapturesBothStreams)
{
    SayScratch();
    int console = dup(STDOUT_FILENO);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        char path[PATH_MAX];
        ssize_t length =
            readlink(("/proc/self/fd/" + std::to_string(stream)).c_str(), path, sizeof(path) - 1);
        if (length > 0) {
            std::string line =
                "capture file " + std::string(path, static_cast<size_t>(length)) + "\n";
            ssize_t written = write(console, line.data(), line.size());
            (void)written;
        }
    }
    Hang();
}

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

TEST(TestDeadline, AHangingOrSignalledProgramEndsWithItsLinesAndLeavesNothing)
{
    const std::string own = "TestDeadlineChild.DISABLED_WaitsThenHangsBesideProcessesOfItsOwn";
    const std::string threadsafe = "TestDeadlineChild.DISABLED_HangsInAThreadsafeDeathTestsChild";
    const std::string fast = "TestDeadlineChild.DISABLED_HangsInAFastDeathTestsChild";
    const std::string capturing = "TestDeadlineChild.DISABLED_HangsWhileItCapturesBothStreams";
    const std::string proxied = "TestDeadlineChild.DISABLED_RunsAProxyUntilASignalEndsIt";
    // Budgets of a few seconds times the build's factor: what the program does before its
    // deadline, or before the signal, is done with room on a loaded machine, and a death
    // test's child's watchdog comes a second (times the factor) before its parent's.
    const int unitS = TestTimeFactor();
    const auto seconds = [](int s) { return std::to_string(s) + " s"; };
    enum EAim
    {
        NONE,
        PROGRAM,       // the process this test started (the watchdog)
        TEST_PROCESS,  // the process that runs the hanging test, as a crash would
    };
    const struct
    {
        std::string test;
        int budgetS;
        int signal;  // sent once the program says "test process", to aim
        EAim aim;
        // What the program writes, in this order.
        std::vector<std::string> lines;
    } cases[] = {
        {own,
         unitS,
         0,
         NONE,
         {"the helper started by a thread that has ended still runs",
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
         {"capture file /", "capture file /", "[ WATCHDOG ] " + capturing + " still runs "}},
        {proxied, 10 * unitS, SIGABRT, PROGRAM, {"test process "}},
        {proxied, 10 * unitS, SIGSEGV, TEST_PROCESS, {"test process "}},
    };
    if (!CProxyProcess::HaveDante()) {
        GTEST_SKIP() << "no dante proxy here (/usr/sbin/danted)";
    }
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0) << "cannot read this program's path";
    self[length] = '\0';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test + (c.signal != 0 ? ", ended by " + std::string(strsignal(c.signal))
                                             : std::string()));
        int out[2];
        ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
        std::string filter = "--gtest_filter=" + c.test;
        const std::string budgetMs = std::to_string(c.budgetS * 1000);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            setenv("VEMRA_TEST_BUDGET_MS", budgetMs.c_str(), 1);
            execl(self, self, filter.c_str(), "--gtest_also_run_disabled_tests",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string output;
        bool signalled = c.signal == 0;
        // Closed once every process that held the output has ended.
        bool closed = WaitFor("the hanging program's output to close", [&] {
            pollfd readable{out[0], POLLIN, 0};
            while (poll(&readable, 1, kWaitSliceMs) == 1) {
                char buffer[4096];
                ssize_t got = read(out[0], buffer, sizeof(buffer));
                if (got <= 0) {
                    return true;
                }
                output.append(buffer, static_cast<size_t>(got));
            }
            const std::vector<std::string> test = LinesAfter(output, "test process ");
            if (!signalled && !test.empty()) {
                kill(c.aim == PROGRAM ? child : static_cast<pid_t>(atoi(test[0].c_str())),
                     c.signal);
                signalled = true;
            }
            return false;
        });
        close(out[0]);
        int status = 0;
        if (!closed) {
            kill(child, SIGKILL);
        }
        waitpid(child, &status, 0);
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
        std::vector<std::string> leftBehind;
        for (const char* label : {"scratch ", "capture file "}) {
            for (const std::string& path : LinesAfter(output, label)) {
                if (access(path.c_str(), F_OK) == 0) {
                    RemoveTempDir(path);
                    leftBehind.push_back(path);
                }
            }
        }
        EXPECT_TRUE(closed) << "the program's output never closed; it wrote:\n" << output;
        EXPECT_EQ(0u, left.size())
            << left.size() << " process(es) the program started outlived it, "
            << (left.empty() ? 0 : left[0]) << " first:\n"
            << output;
        EXPECT_EQ(0u, leftBehind.size())
            << leftBehind.size() << " scratch directory or capture file(s) outlived the program, "
            << (leftBehind.empty() ? "" : leftBehind[0]) << " first:\n"
            << output;
        if (c.signal != 0) {
            // Ended by the signal, or by a sanitizer's report of it, and not by its watchdog.
            EXPECT_TRUE(output.find("[ WATCHDOG ]") == std::string::npos &&
                        (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)))
                << "the program ended with status " << status << ", not by the signal:\n"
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
    }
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
