#include "support/TestDeadline.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#ifndef VEMRA_TEST_TIME_FACTOR
#define VEMRA_TEST_TIME_FACTOR 1
#endif

namespace {

// Nanoseconds of the steady clock at which the running test's waits end; 0 between tests.
std::atomic<long long> g_deadlineNs{0};

}  // namespace

int TestTimeFactor()
{
    return VEMRA_TEST_TIME_FACTOR;
}

int TestBudgetMs()
{
    // Read once: the budget must not change while a test runs.
    static const int budgetMs = [] {
        const char* text = getenv("VEMRA_TEST_BUDGET_MS");
        long value = text != nullptr ? strtol(text, nullptr, 10) : 0;
        return value > 0 && value <= 3600000 ? static_cast<int>(value)
                                             : kReleaseTestBudgetMs * TestTimeFactor();
    }();
    return budgetMs;
}

std::chrono::steady_clock::time_point StartTestDeadline()
{
    return StartTestDeadlineAt(std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(TestBudgetMs()));
}

std::chrono::steady_clock::time_point StartTestDeadlineAt(
    std::chrono::steady_clock::time_point deadline)
{
    long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    // 0 means no test runs: an instant of 0 (never met on a running machine) is moved by 1 ns.
    g_deadlineNs.store(ns != 0 ? ns : 1);
    return deadline;
}

void EndTestDeadline()
{
    g_deadlineNs.store(0);
}

std::chrono::steady_clock::time_point TestDeadline()
{
    long long ns = g_deadlineNs.load();
    if (ns == 0) {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(TestBudgetMs());
    }
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

int TestTimeLeftMs()
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        TestDeadline() - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::chrono::steady_clock::time_point WaitEnd(int timeoutMs)
{
    auto deadline = TestDeadline();
    if (timeoutMs == kUntilDeadline) {
        return deadline;
    }
    return std::min(deadline,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}
