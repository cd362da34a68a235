// The tests' deadline and watchdog, seen from outside: this program is run again on a test
// that hangs, with a budget of one second, and must end with the watchdog's line naming
// that test, its output closed, even though the test started a process that outlives it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <thread>

#include "support/WaitFor.h"

namespace {

const char kHangingTest[] = "TestDeadlineChild.DISABLED_WaitsThenHangsBesideAProcessOfItsOwn";

// Starts a process that outlives the test (as a proxy does), its standard streams on
// /dev/null; returns its id.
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

}  // namespace

// Run only by the test below, in a program of its own with a budget of one second.
TEST(TestDeadlineChild, DISABLED_WaitsThenHangsBesideAProcessOfItsOwn)
{
    printf("long process %d\n", static_cast<int>(StartLongProcess()));
    bool held = WaitFor([] { return false; });
    int checks = 0;
    bool heldAfter = WaitFor([&] {
        ++checks;
        return false;
    });
    printf("first wait %s; after the deadline %s after %d check(s), %d ms left\n",
           held ? "held" : "ended", heldAfter ? "held" : "ended", checks, TestTimeLeftMs());
    fflush(stdout);
    for (;;) {
        pause();
    }
}

TEST(TestDeadline, AHangingTestEndsWithTheWatchdogsLineNamingItAndItsOutputClosed)
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0) << "cannot read this program's path";
    self[length] = '\0';
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    std::string filter = std::string("--gtest_filter=") + kHangingTest;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        setenv("VEMRA_TEST_BUDGET_MS", "1000", 1);
        execl(self, self, filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string output;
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
    int longProcess = 0;
    size_t at = output.find("long process ");
    if (at != std::string::npos) {
        longProcess = atoi(output.c_str() + at + 13);
        if (longProcess > 0) {
            kill(longProcess, SIGKILL);
        }
    }
    ASSERT_TRUE(closed) << "the hanging test's output never closed; it wrote:\n" << output;
    EXPECT_GT(longProcess, 0) << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n"
                                                               << output;
    EXPECT_NE(std::string::npos, output.find(std::string("[ WATCHDOG ] ") + kHangingTest +
                                             " still runs 1 s after it began"))
        << output;
    EXPECT_NE(std::string::npos,
              output.find("first wait ended; after the deadline ended after 1 check(s), 0 ms left"))
        << output;
}
