#include "support/TestWatchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/TestDeadline.h"

namespace {

// The watchdog's line, written by its signal handler: made when the test starts, while the
// timer is disarmed, so the handler only reads it.
char g_watchdogLine[512];
size_t g_watchdogLineLength = 0;
// Standard error as the process began: a console capture running when the watchdog fires
// does not swallow its line.
int g_watchdogFd = STDERR_FILENO;
timer_t g_watchdogTimer;
bool g_watchdogArmed = false;

int WatchdogDelayMs()
{
    return TestBudgetMs() + TestBudgetMs() / 4;
}

void OnWatchdog(int)
{
    // Only async-signal-safe calls: the line was made beforehand.
    ssize_t written = write(g_watchdogFd, g_watchdogLine, g_watchdogLineLength);
    (void)written;
    _exit(1);
}

void Arm(int delayMs)
{
    if (!g_watchdogArmed) {
        return;
    }
    itimerspec when{};
    when.it_value.tv_sec = delayMs / 1000;
    when.it_value.tv_nsec = static_cast<long>(delayMs % 1000) * 1000000L;
    timer_settime(g_watchdogTimer, 0, &when, nullptr);
}

class CWatchdogListener : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo& test) override
    {
        Arm(0);
        int length = snprintf(g_watchdogLine, sizeof(g_watchdogLine),
                              "\n[ WATCHDOG ] %s.%s still runs %d s after it began: its waits "
                              "ended at %d s and something it waits on (a join, a blocking "
                              "call) never ended; the test fails and the process ends here\n",
                              test.test_suite_name(), test.name(), WatchdogDelayMs() / 1000,
                              TestBudgetMs() / 1000);
        g_watchdogLineLength =
            length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof(g_watchdogLine) - 1);
        StartTestDeadline();
        Arm(WatchdogDelayMs());
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        Arm(0);
        EndTestDeadline();
    }
};

}  // namespace

void InstallTestWatchdog()
{
    // Close-on-exec: a process the tests start (a proxy) must not hold the copy, and with it
    // the output pipe of a test that the watchdog ended.
    int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
        g_watchdogFd = fd;
    }
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnWatchdog;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    // The monotonic clock: a change of the system's time moves no test's end.
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    g_watchdogArmed = timer_create(CLOCK_MONOTONIC, &event, &g_watchdogTimer) == 0;
    if (!g_watchdogArmed) {
        fprintf(stderr, "the tests' watchdog could not be made: %s\n", strerror(errno));
    }
    testing::UnitTest::GetInstance()->listeners().Append(new CWatchdogListener);
}
