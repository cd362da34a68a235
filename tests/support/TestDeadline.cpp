/*
 * Keeps the running test's record (name, deadline, start, last wait) and the failure counts that
 * the watchdog and the test's waits read. Every reader and writer of the record goes through
 * g_record and takes the record's turn (CTurn), so ReadRunningTest copies it whole. A deadline of
 * 0 marks that no test runs; TestDeadline then answers a budget from now, and WaitEnd narrows
 * whichever deadline applies by a wait's own timeout.
 */
#include "support/TestDeadline.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifndef VEMRA_TEST_TIME_FACTOR
// A build that defines no factor runs at Release's budget.
#define VEMRA_TEST_TIME_FACTOR 1
#endif

namespace {

TRunningTestRecord g_ownRecord;
// The running test's failures in this process, and how many of them came before the row of
// a table that runs now.
std::atomic<long> g_failures{0};
std::atomic<long> g_failuresBeforeCase{0};
// This process's own record until KeepRunningTestIn points every later call elsewhere.
std::atomic<TRunningTestRecord*> g_record{&g_ownRecord};

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The record's turn. A holder never waits while it holds it; one that died holding it (a
// forked death test's child) is waited out for a bounded time only.
class CTurn
{
public:
    explicit CTurn(TRunningTestRecord& record) : m_record(record)
    {
        // At most 100000 yields; after that the turn is taken anyway, so a holder that died with
        // busy set delays a reader only for a bounded time.
        for (int tries = 0; tries < 100000 && m_record.busy.exchange(1) != 0; ++tries) {
            sched_yield();
        }
    }
    ~CTurn() { m_record.busy.store(0); }
    CTurn(const CTurn&) = delete;
    CTurn& operator=(const CTurn&) = delete;

private:
    TRunningTestRecord& m_record;
};

// Cuts to 255 bytes and always ends the text inside the array: a 300-byte name keeps its first
// 255.
void Copy(char (&to)[256], const std::string& text)
{
    size_t length = std::min(text.size(), sizeof(to) - 1);
    memcpy(to, text.data(), length);
    to[length] = '\0';
}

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
        // A missing or non-numeric value reads as 0, and anything outside 1..3600000 falls back to
        // the build's budget: unset, with a factor of 4, that is 300000 ms.
        long value = text != nullptr ? strtol(text, nullptr, 10) : 0;
        return value > 0 && value <= 3600000 ? static_cast<int>(value)
                                             : kReleaseTestBudgetMs * TestTimeFactor();
    }();
    return budgetMs;
}

void KeepRunningTestIn(TRunningTestRecord* record)
{
    g_record.store(record);
}

TRunningTest ReadRunningTest()
{
    TRunningTestRecord& record = *g_record.load();
    CTurn turn(record);
    TRunningTest copy = record.test;
    // The copy's texts end inside their arrays whatever the record holds.
    copy.name[sizeof(copy.name) - 1] = '\0';
    copy.wait[sizeof(copy.wait) - 1] = '\0';
    return copy;
}

std::chrono::steady_clock::time_point StartTest(const std::string& name)
{
    return StartTestAt(
        name, std::chrono::steady_clock::now() + std::chrono::milliseconds(TestBudgetMs()));
}

std::chrono::steady_clock::time_point StartTestAt(const std::string& name,
                                                  std::chrono::steady_clock::time_point deadline)
{
    TRunningTestRecord& record = *g_record.load();
    CTurn turn(record);
    const long long deadlineNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    // 0 means no test runs: an instant of 0 (never met on a running machine) is moved by 1 ns.
    record.test.deadlineNs = deadlineNs != 0 ? deadlineNs : 1;
    record.test.sinceNs = NowNs();
    record.test.waitNs = 0;
    record.test.lastEnded = 0;
    Copy(record.test.name, name);
    record.test.wait[0] = '\0';
    // A test's start forgets earlier failures, and no row of a table has begun.
    g_failures.store(0);
    g_failuresBeforeCase.store(0);
    return deadline;
}

void EndTest(bool last)
{
    TRunningTestRecord& record = *g_record.load();
    CTurn turn(record);
    // 0 tells readers no test runs; sinceNs now says when the last one ended.
    record.test.deadlineNs = 0;
    record.test.sinceNs = NowNs();
    record.test.lastEnded = last ? 1 : 0;
}

void NoteWait(const std::string& what)
{
    TRunningTestRecord& record = *g_record.load();
    CTurn turn(record);
    record.test.waitNs = NowNs();
    Copy(record.test.wait, what);
}

void NoteTestFailure()
{
    g_failures.fetch_add(1);
}

bool TestHasFailed()
{
    // Only failures since BeginCase count: with 3 before the row, BeginCase stores 3 and a fourth
    // failure makes this true.
    return g_failures.load() > g_failuresBeforeCase.load();
}

void BeginCase()
{
    g_failuresBeforeCase.store(g_failures.load());
}

std::chrono::steady_clock::time_point TestDeadline()
{
    TRunningTestRecord& record = *g_record.load();
    long long ns;
    {
        CTurn turn(record);
        ns = record.test.deadlineNs;
    }
    // No test runs: each call gives a budget from its own now.
    if (ns == 0) {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(TestBudgetMs());
    }
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

int TestTimeLeftMs()
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        TestDeadline() - std::chrono::steady_clock::now());
    // A passed deadline reads 0, never negative.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::chrono::steady_clock::time_point WaitEnd(int timeoutMs)
{
    auto deadline = TestDeadline();
    // kUntilDeadline adds nothing; otherwise the earlier of the two wins: deadline 10 s away and
    // timeoutMs 200 end 200 ms from now.
    if (timeoutMs == kUntilDeadline) {
        return deadline;
    }
    return std::min(deadline,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}
