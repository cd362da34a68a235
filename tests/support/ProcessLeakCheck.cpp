#include "support/ProcessLeakCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/ProcessResources.h"
#include "support/TestWatchdog.h"
#include "support/WaitFor.h"

namespace {

// What the libraries or their dependencies open once, the first time a test needs it, and
// keep for the life of the process: a descriptor open on target, or a thread of that name.
struct TLifetimeResource
{
    bool thread;
    const char* what;
    const char* reason;
};
// Empty: in the Release and both sanitizer builds, nothing the libraries or their
// dependencies open outlives the test that first needed it.
const std::vector<TLifetimeResource> kLifetimeResources = {};

bool Lifetime(bool thread, const std::string& what)
{
    for (const TLifetimeResource& resource : kLifetimeResources) {
        if (resource.thread == thread && what == resource.what) {
            return true;
        }
    }
    return false;
}

typedef std::map<std::string, std::string> TListed;

struct TSnapshot
{
    TListed descriptors;  // number -> what it is open on
    TListed threads;      // id -> name
};

TSnapshot Take()
{
    return TSnapshot{ProcessDescriptors(), ProcessThreads()};
}

// The descriptors of now that before does not hold as they are (the same number open on
// something else is new), and the threads whose ids it does not hold (a thread that renamed
// itself is the same thread); what is kept for the life of the process left out.
TListed NewDescriptors(const TListed& before, const TListed& now)
{
    TListed added;
    for (const auto& entry : now) {
        auto found = before.find(entry.first);
        if ((found == before.end() || found->second != entry.second) &&
            !Lifetime(false, entry.second)) {
            added.insert(entry);
        }
    }
    return added;
}

TListed NewThreads(const TListed& before, const TListed& now)
{
    TListed added;
    for (const auto& entry : now) {
        if (before.find(entry.first) == before.end() && !Lifetime(true, entry.second)) {
            added.insert(entry);
        }
    }
    return added;
}

// "number (what), ...", in the order of the numbers.
std::string Listed(const TListed& entries)
{
    std::vector<std::pair<long, const TListed::value_type*>> ordered;
    for (const auto& entry : entries) {
        ordered.emplace_back(atol(entry.first.c_str()), &entry);
    }
    std::sort(ordered.begin(), ordered.end());
    std::string text;
    for (const auto& entry : ordered) {
        text +=
            (text.empty() ? "" : ", ") + entry.second->first + " (" + entry.second->second + ")";
    }
    return text;
}

// What the process holds now that since did not. New threads first have until the running
// deadline to leave the task list.
TSnapshot LeftSince(const TSnapshot& since)
{
    if (!NewThreads(since.threads, ProcessThreads()).empty()) {
        WaitFor("the threads started since the snapshot to leave the task list",
                [&] { return NewThreads(since.threads, ProcessThreads()).empty(); });
    }
    const TSnapshot now = Take();
    return TSnapshot{NewDescriptors(since.descriptors, now.descriptors),
                     NewThreads(since.threads, now.threads)};
}

// The left-overs in words, "" when there are none.
std::string Described(const TSnapshot& left)
{
    std::string text;
    if (!left.descriptors.empty()) {
        text += "descriptors left open: " + Listed(left.descriptors);
    }
    if (!left.threads.empty()) {
        text += std::string(text.empty() ? "" : "; ") +
                "threads left running: " + Listed(left.threads) +
                ", still listed when the wait for them to end was over";
    }
    return text;
}

// Adds what was left to a snapshot, so that it is reported once.
void Add(const TSnapshot& left, TSnapshot& to)
{
    for (const auto& entry : left.descriptors) {
        to.descriptors[entry.first] = entry.second;
    }
    for (const auto& entry : left.threads) {
        to.threads[entry.first] = entry.second;
    }
}

class CProcessLeakCheck : public testing::EmptyTestEventListener
{
public:
    void OnTestSuiteStart(const testing::TestSuite&) override { m_suite = Take(); }
    void OnTestStart(const testing::TestInfo&) override { m_test = Take(); }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        const TSnapshot left = LeftSince(m_test);
        const std::string words = Described(left);
        if (!words.empty()) {
            ADD_FAILURE_AT(test.file(), test.line())
                << "Expected the test (its fixture included) to leave this process's "
                   "descriptors and threads as it found them; "
                << words;
            Add(left, m_suite);  // reported once: the suite does not report it again
        }
    }
    void OnTestSuiteEnd(const testing::TestSuite& suite) override
    {
        const std::string words = Described(LeftSince(m_suite));
        if (!words.empty()) {
            ADD_FAILURE() << "Expected the test suite " << suite.name()
                          << " (its SetUpTestSuite and TearDownTestSuite included) to leave "
                             "this process's descriptors and threads as it found them; "
                          << words;
        }
    }

private:
    TSnapshot m_suite;
    TSnapshot m_test;
};

}  // namespace

void CheckEveryTestLeavesNothing()
{
    if (!InDeathTestChild()) {
        testing::UnitTest::GetInstance()->listeners().Append(new CProcessLeakCheck);
    }
}
