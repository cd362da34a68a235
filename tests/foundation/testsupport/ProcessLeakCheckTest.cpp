// The check that every test leaves the process as it found it (ProcessLeakCheck.h), seen from
// outside: this program is run again on a test that leaves a descriptor open, one that leaves a
// thread running, one that joins its thread and closes what it opened, and a suite whose
// set-up opens what its tear-down does not close, each with a short budget scaled as the
// build's; the output must name what was left, in the test's own result, before its verdict.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "support/TestDeadline.h"
#include "support/WaitFor.h"

namespace {

// Writes a line at once (unbuffered), on the program's standard output.
void Say(const std::string& line)
{
    const std::string text = line + "\n";
    ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    (void)written;
}

}  // namespace

// The tests below are run only by the last one, in a program of their own with a short
// budget (VEMRA_TEST_BUDGET_MS).
TEST(ProcessLeakCheckChild, DISABLED_LeavesADescriptor)
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    Say("left descriptor " + std::to_string(fd));
}

// The thread blocks for the rest of the program, named so that the check's words can be
// recognised; it says its id once it runs.
TEST(ProcessLeakCheckChild, DISABLED_LeavesAThread)
{
    static std::atomic<bool> named{false};
    std::thread thread([] {
        pthread_setname_np(pthread_self(), "leak_probe");
        Say("left thread " + std::to_string(syscall(SYS_gettid)));
        named = true;
        for (;;) {
            pause();
        }
    });
    thread.detach();
    ASSERT_TRUE(WaitFor("the left thread to be named", [] { return named.load(); }))
        << "the thread the test leaves never started";
}

TEST(ProcessLeakCheckChild, DISABLED_JoinsItsThreadAndClosesWhatItOpened)
{
    int pipes[2] = {-1, -1};
    ASSERT_EQ(0, pipe2(pipes, O_CLOEXEC)) << "a pipe for the thread: " << strerror(errno);
    std::thread([&] {
        pthread_setname_np(pthread_self(), "leak_probe");
        char byte = 1;
        ssize_t written = write(pipes[1], &byte, 1);
        (void)written;
        close(pipes[1]);
    }).join();
    close(pipes[0]);
}

// The suite's set-up opens a descriptor that its tear-down leaves open; its test leaves
// nothing of its own.
class ProcessLeakCheckSuiteChild : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        Say("suite descriptor " + std::to_string(s_fd));
    }
    static int s_fd;
};
int ProcessLeakCheckSuiteChild::s_fd = -1;

TEST_F(ProcessLeakCheckSuiteChild, DISABLED_UsesTheSuitesDescriptor)
{
    EXPECT_LE(0, s_fd) << "the suite's set-up opened /dev/null";
}

namespace {

struct TRun
{
    std::string output;
    bool closed = false;
    int status = -1;
};

// This program, run again on the test filter names (disabled ones too), its standard output
// and error in one pipe, with a budget of a few seconds times the build's factor; until its
// output closes, or the test's deadline.
TRun RunThisProgram(const std::string& filter)
{
    TRun run;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    int out[2];
    if (length <= 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot read this program's path or make a pipe: " << strerror(errno);
        return run;
    }
    self[length] = '\0';
    const std::string filterFlag = "--gtest_filter=" + filter;
    const std::string budget = std::to_string(2000 * TestTimeFactor());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        setenv("VEMRA_TEST_BUDGET_MS", budget.c_str(), 1);
        execl(self, self, filterFlag.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot fork: " << strerror(errno);
        return run;
    }
    run.closed = WaitFor("the program's output to close", [&] {
        pollfd readable{out[0], POLLIN, 0};
        while (poll(&readable, 1, kWaitSliceMs) == 1) {
            char buffer[4096];
            const ssize_t got = read(out[0], buffer, sizeof(buffer));
            if (got <= 0) {
                return true;
            }
            run.output.append(buffer, static_cast<size_t>(got));
        }
        return false;
    });
    close(out[0]);
    if (!run.closed) {
        kill(pid, SIGKILL);
    }
    waitpid(pid, &run.status, 0);
    return run;
}

// The rest of the first line of output that begins with label ("" when none).
std::string AfterLabel(const std::string& output, const std::string& label)
{
    for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1)) {
        if (at == 0 || output[at - 1] == '\n') {
            const size_t from = at + label.size();
            return output.substr(from, output.find('\n', from) - from);
        }
    }
    return "";
}

}  // namespace

TEST(ProcessLeakCheck, ATestThatLeavesADescriptorOrAThreadFailsNamingIt)
{
    struct TCase
    {
        const char* test;
        const char* saidLabel;  // the line the test writes naming what it leaves ("": none)
        // What the failure names after the number the test said ("": the test passes).
        const char* named;
        const char* kind;  // the words before it
    };
    const TCase cases[] = {
        {"ProcessLeakCheckChild.DISABLED_LeavesADescriptor", "left descriptor ", " (/dev/null)",
         "descriptors left open: "},
        {"ProcessLeakCheckChild.DISABLED_LeavesAThread", "left thread ", " (leak_probe)",
         "threads left running: "},
        {"ProcessLeakCheckChild.DISABLED_JoinsItsThreadAndClosesWhatItOpened", "", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.test);
        const TRun run = RunThisProgram(c.test);
        const std::string& output = run.output;
        ASSERT_TRUE(run.closed) << "the program's output never closed; it wrote:\n" << output;
        const bool fails = c.named[0] != '\0';
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == (fails ? 1 : 0))
            << "the program should end with status " << (fails ? 1 : 0) << " (its test "
            << (fails ? "fails" : "passes") << "); it wrote:\n"
            << output;
        const std::string verdict =
            std::string(fails ? "[  FAILED  ] " : "[       OK ] ") + c.test + " (";
        const size_t verdictAt = output.find(verdict);
        EXPECT_NE(std::string::npos, verdictAt)
            << "the test's verdict \"" << verdict << "...\" is missing; the program wrote:\n"
            << output;
        if (!fails) {
            EXPECT_EQ(std::string::npos, output.find("left open"))
                << "a test that closed what it opened is blamed for a descriptor:\n"
                << output;
            EXPECT_EQ(std::string::npos, output.find("left running"))
                << "a test that joined its thread is blamed for a thread:\n"
                << output;
            continue;
        }
        const std::string said = AfterLabel(output, c.saidLabel);
        ASSERT_NE("", said) << "the test never said what it leaves; the program wrote:\n" << output;
        const std::string words = std::string(c.kind) + said + c.named;
        const size_t wordsAt = output.find(words);
        EXPECT_NE(std::string::npos, wordsAt) << "the failure should name what the test left, \""
                                              << words << "\"; the program wrote:\n"
                                              << output;
        EXPECT_LT(wordsAt, verdictAt)
            << "the failure should be printed in the test's own result, before its verdict:\n"
            << output;
    }
}

TEST(ProcessLeakCheck, ASuiteWhoseTearDownLeavesWhatItsSetUpOpenedFailsTheProgram)
{
    const std::string suite = "ProcessLeakCheckSuiteChild";
    const TRun run = RunThisProgram(suite + ".*");
    const std::string& output = run.output;
    ASSERT_TRUE(run.closed) << "the program's output never closed; it wrote:\n" << output;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1)
        << "the program should end with status 1 (its suite fails); it wrote:\n"
        << output;
    EXPECT_NE(std::string::npos, output.find("[       OK ] " + suite + "."))
        << "the suite's test, which left nothing of its own, should pass:\n"
        << output;
    const std::string said = AfterLabel(output, "suite descriptor ");
    ASSERT_NE("", said) << "the suite never said its descriptor; the program wrote:\n" << output;
    const std::string words = "Expected the test suite " + suite;
    const size_t wordsAt = output.find(words);
    EXPECT_NE(std::string::npos, wordsAt)
        << "a failure should name the suite, \"" << words << "\"; the program wrote:\n"
        << output;
    EXPECT_NE(std::string::npos,
              output.find("descriptors left open: " + said + " (/dev/null)", wordsAt))
        << "the suite's failure should name the descriptor " << said
        << " open on /dev/null; the program wrote:\n"
        << output;
    EXPECT_NE(std::string::npos,
              output.find("[  FAILED  ] " + suite + ": SetUpTestSuite or TearDownTestSuite"))
        << "the program's summary should list the suite as failed; it wrote:\n"
        << output;
}
