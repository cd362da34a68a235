// The tests' deadline and watchdog, seen from outside: this program is run again on a test
// that hangs, with a budget of a second or two, and must end with the watchdog's lines, in
// their order, its output closed, and nothing it started left behind: a directory and a
// process of the test's own, a threadsafe death test's child (which shares its parent's
// deadline and whose watchdog ends it, with its line, before the parent's) and a "fast"
// death test's child (which has no watchdog and ends with its parent); a SIGALRM before the
// test's instant ends nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/TestWatchdog.h"
#include "support/WaitFor.h"

namespace {

// Writes "started process <pid>" at once (unbuffered): whatever ends the program after this
// returns, the line has been written.
void SayStarted(pid_t pid)
{
    char line[64];
    int length = snprintf(line, sizeof(line), "started process %d\n", static_cast<int>(pid));
    ssize_t written = write(STDOUT_FILENO, line, static_cast<size_t>(length));
    (void)written;
}

// Starts a process that would outlive the test (as a proxy does), its standard streams on
// /dev/null, and says so.
void StartLongProcess()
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
    if (pid > 0) {
        SayStarted(pid);
    }
}

[[noreturn]] void Hang()
{
    for (;;) {
        pause();
    }
}

// Whether the process has ended (gone, or a zombie that its new parent has not reaped).
bool Ended(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The rest of each line of output that begins with label.
std::vector<std::string> LinesAfter(const std::string& output, const std::string& label)
{
    std::vector<std::string> rests;
    for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1)) {
        size_t from = at + label.size();
        size_t end = output.find('\n', from);
        rests.push_back(output.substr(from, end == std::string::npos ? end : end - from));
    }
    return rests;
}

}  // namespace

// The tests below are run only by the last one, in a program of their own with a short
// budget (VEMRA_TEST_BUDGET_MS).
TEST(TestDeadlineChild, DISABLED_WaitsThenHangsBesideAProcessOfItsOwn)
{
    StartLongProcess();
    const std::string dir = MakeTempDir("vemra_deadline_");
    if (!dir.empty() && WatchdogRemovesDir(dir)) {
        FILE* file = fopen((dir + "file").c_str(), "w");
        if (file != nullptr) {
            fclose(file);
        }
        printf("made directory %s\n", dir.c_str());
        fflush(stdout);
    }
    bool held = WaitFor([] { return false; });
    int checks = 0;
    bool heldAfter = WaitFor([&] {
        ++checks;
        return false;
    });
    printf("first wait %s; after the deadline %s after %d check(s), %d ms left\n",
           held ? "held" : "ended", heldAfter ? "held" : "ended", checks, TestTimeLeftMs());
    fflush(stdout);
    Hang();
}

// The parent spends two fifths of its budget before the death test, whose child hangs
// beside a process of its own; the parent hangs once the death test is over.
TEST(TestDeadlineChild, DISABLED_HangsInAThreadsafeDeathTestsChild)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int spentMs = TestBudgetMs() * 2 / 5;
    if (!InDeathTestChild()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(spentMs));
    }
    EXPECT_EXIT(
        {
            int left = TestTimeLeftMs();
            if (left <= TestBudgetMs() - spentMs) {
                printf("the child's waits end with its parent's\n");
            } else {
                printf("the child's waits end %d ms after its parent's\n",
                       left - (TestBudgetMs() - spentMs));
            }
            fflush(stdout);
            SayStarted(getpid());
            StartLongProcess();
            Hang();
        },
        testing::ExitedWithCode(0), "");
    printf("the parent goes on after its death test, %d ms left\n", TestTimeLeftMs());
    fflush(stdout);
    Hang();
}

// A "fast" death test's child is forked and runs no timer of its own.
TEST(TestDeadlineChild, DISABLED_HangsInAFastDeathTestsChild)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            SayStarted(getpid());
            StartLongProcess();
            Hang();
        },
        testing::ExitedWithCode(0), "");
    Hang();
}

// A SIGALRM that is no watchdog's (as a signal of an earlier test's timer, pending when that
// test ended) ends nothing.
TEST(TestDeadlineChild, DISABLED_HangsAfterAStraySignal)
{
    raise(SIGALRM);
    printf("a stray signal ended nothing\n");
    fflush(stdout);
    Hang();
}

// A test that hangs while it captures both standard streams: GoogleTest's files of the
// captures (which it makes in /tmp, whatever the environment says) are the watchdog's to
// remove. Their paths are written on the standard error the program began with.
TEST(TestDeadlineChild, DISABLED_HangsWhileItCapturesBothStreams)
{
    int console = dup(STDERR_FILENO);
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

TEST(TestDeadline, AHangingTestEndsWithTheWatchdogsLinesItsOutputClosedAndNoProcessLeft)
{
    const std::string threadsafe = "TestDeadlineChild.DISABLED_HangsInAThreadsafeDeathTestsChild";
    const std::string fast = "TestDeadlineChild.DISABLED_HangsInAFastDeathTestsChild";
    const std::string own = "TestDeadlineChild.DISABLED_WaitsThenHangsBesideAProcessOfItsOwn";
    const std::string stray = "TestDeadlineChild.DISABLED_HangsAfterAStraySignal";
    const std::string capturing = "TestDeadlineChild.DISABLED_HangsWhileItCapturesBothStreams";
    const struct
    {
        std::string test;
        const char* budgetMs;
        int started;  // processes the program says it started
        // What the program writes, in this order.
        std::vector<std::string> lines;
    } cases[] = {
        {own,
         "1000",
         1,
         {"made directory /",
          "first wait ended; after the deadline ended after 1 check(s), 0 ms left",
          "[ WATCHDOG ] " + own + " still runs 1 s after it began: its waits ended at 1 s"}},
        {threadsafe,
         "2000",
         2,
         {"the child's waits end with its parent's",
          "[ WATCHDOG ] " + threadsafe + ", in a death test's child (pid ",
          "still runs 2 s after the test began: the waits of the test, in its parent and in "
          "this child, ended at 2 s",
          "the parent goes on after its death test, 0 ms left",
          "[ WATCHDOG ] " + threadsafe + " still runs 2 s after it began: its waits ended at 2 s"}},
        {fast,
         "1000",
         2,
         {"[ WATCHDOG ] " + fast + " still runs 1 s after it began: its waits ended at 1 s"}},
        {stray,
         "1000",
         0,
         {"a stray signal ended nothing",
          "[ WATCHDOG ] " + stray + " still runs 1 s after it began: its waits ended at 1 s"}},
        {capturing,
         "1000",
         0,
         {"capture file /", "capture file /",
          "[ WATCHDOG ] " + capturing + " still runs 1 s after it began: its waits ended at 1 s"}},
    };
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0) << "cannot read this program's path";
    self[length] = '\0';
    // GoogleTest's files (a death test's capture of standard error, left by a program ended
    // while it captures) go here, removed at the end.
    const std::string files = MakeTempDir("vemra_deadline_");
    ASSERT_FALSE(files.empty()) << "no temporary directory under " << TempBase();
    struct CRemove
    {
        const std::string& dir;
        ~CRemove() { RemoveTempDir(dir); }
    } remove{files};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test);
        int out[2];
        ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
        std::string filter = "--gtest_filter=" + c.test;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            setenv("VEMRA_TEST_BUDGET_MS", c.budgetMs, 1);
            setenv("TEST_TMPDIR", files.c_str(), 1);
            execl(self, self, filter.c_str(), "--gtest_also_run_disabled_tests",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string output;
        // Closed once every process that held the output has ended.
        bool closed = WaitFor([&] {
            pollfd readable{out[0], POLLIN, 0};
            while (poll(&readable, 1, kWaitSliceMs) == 1) {
                char buffer[4096];
                ssize_t got = read(out[0], buffer, sizeof(buffer));
                if (got <= 0) {
                    return true;
                }
                output.append(buffer, static_cast<size_t>(got));
            }
            return false;
        });
        close(out[0]);
        int status = 0;
        if (!closed) {
            kill(child, SIGKILL);
        }
        waitpid(child, &status, 0);
        std::vector<pid_t> started;
        for (const std::string& pid : LinesAfter(output, "started process ")) {
            started.push_back(static_cast<pid_t>(atoi(pid.c_str())));
        }
        std::vector<pid_t> left;
        for (pid_t pid : started) {
            if (pid > 0 && !WaitFor([&] { return Ended(pid); })) {
                kill(pid, SIGKILL);
                left.push_back(pid);
            }
        }
        // What the program made and said it made (a directory, GoogleTest's capture files):
        // removed here when still there.
        std::vector<std::string> leftBehind;
        for (const char* label : {"made directory ", "capture file "}) {
            for (const std::string& path : LinesAfter(output, label)) {
                if (access(path.c_str(), F_OK) == 0) {
                    RemoveTempDir(path);
                    leftBehind.push_back(path);
                }
            }
        }
        EXPECT_TRUE(closed) << "the hanging test's output never closed; it wrote:\n" << output;
        EXPECT_TRUE(leftBehind.empty())
            << leftBehind.size() << " directory(ies) or capture file(s) outlived the program, "
            << (leftBehind.empty() ? "" : leftBehind[0]) << " first:\n"
            << output;
        EXPECT_EQ(static_cast<size_t>(c.started), started.size()) << output;
        EXPECT_TRUE(left.empty()) << left.size() << " process(es) outlived the program:\n"
                                  << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n"
                                                                   << output;
        size_t from = 0;
        for (const std::string& line : c.lines) {
            size_t at = output.find(line, from);
            EXPECT_NE(std::string::npos, at) << "no \"" << line << "\" after what came before:\n"
                                             << output;
            from = at == std::string::npos ? from : at + line.size();
        }
    }
}
