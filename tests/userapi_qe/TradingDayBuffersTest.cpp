// The trading-day buffers: a pointer Get gave keeps its day until 64 other days have been
// published after it was taken, for any order of days, and at the instant a day is
// published it is there whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/TradingDayTestAccess.h"
#include "userapi_qe/VemraTradingDayBuffers.h"

namespace {

// Day n as eight digits (all different for different n).
std::string Day(int n)
{
    char text[16];
    snprintf(text, sizeof(text), "2026%04d", n);
    return text;
}

std::vector<std::string> Days(const std::vector<int>& numbers)
{
    std::vector<std::string> days;
    for (int n : numbers) {
        days.push_back(Day(n));
    }
    return days;
}

// A pointer taken just after its day was published, and the other days published since.
struct THeldDay
{
    const char* pointer;
    std::string day;
    std::set<std::string> othersSince;
};

// Publishes the days in order, taking a pointer after each; every pointer must read its
// day while fewer than 64 others have been published since it was taken.
void ExpectPointersKeepTheirDays(const std::vector<std::string>& days)
{
    CVemraTradingDayBuffers buffers;
    std::vector<THeldDay> held;
    for (size_t step = 0; step < days.size(); step++) {
        const std::string& day = days[step];
        buffers.Set(day.c_str());
        ASSERT_EQ(day, buffers.Get()) << "step " << step;
        for (THeldDay& h : held) {
            if (day != h.day) {
                h.othersSince.insert(day);
            }
            if (h.othersSince.size() < static_cast<size_t>(TRADING_DAY_BUFFERS)) {
                ASSERT_EQ(h.day, h.pointer) << "after step " << step << " (" << day << "), "
                                            << h.othersSince.size() << " other days since";
            }
        }
        held.push_back({buffers.Get(), day, {}});
    }
}

struct TSequence
{
    const char* name;
    std::vector<std::string> days;
};

std::vector<TSequence> Sequences()
{
    std::vector<TSequence> table;
    // A day seen before, then a new one: the new one must not take the buffer the
    // pointer taken at B reads.
    table.push_back({"A B A C", Days({1, 2, 1, 3})});
    std::vector<int> fresh;
    for (int n = 0; n < 200; n++) {
        fresh.push_back(n);
    }
    table.push_back({"200 new days", Days(fresh)});
    // The first day comes back after 63 others, then new days follow: the buffer it is
    // published from again must last 64 more days.
    std::vector<int> back;
    for (int n = 0; n < TRADING_DAY_BUFFERS; n++) {
        back.push_back(n);
    }
    back.push_back(0);
    for (int n = TRADING_DAY_BUFFERS; n < 3 * TRADING_DAY_BUFFERS; n++) {
        back.push_back(n);
    }
    table.push_back({"a day back after 63 others, then new ones", Days(back)});
    std::vector<int> turns;
    for (int n = 0; n < 400; n++) {
        turns.push_back(n % 10 == 9 ? 100 + n : n % 2);
    }
    table.push_back({"two days in turn, a new one every tenth", Days(turns)});
    std::vector<int> round;
    for (int n = 0; n < 4 * (TRADING_DAY_BUFFERS + 1); n++) {
        round.push_back(n % (TRADING_DAY_BUFFERS + 1));
    }
    table.push_back({"65 days round and round", Days(round)});
    std::mt19937 random(26);
    std::vector<int> mixed;
    for (int n = 0; n < 2000; n++) {
        mixed.push_back(static_cast<int>(random() % 90));
    }
    table.push_back({"2000 days drawn from 90", Days(mixed)});
    return table;
}

}  // namespace

TEST(TradingDayBuffers, PointerKeepsItsDayUntil64OtherDaysFollow)
{
    for (const TSequence& sequence : Sequences()) {
        SCOPED_TRACE(sequence.name);
        ASSERT_NO_FATAL_FAILURE(ExpectPointersKeepTheirDays(sequence.days));
    }
}

TEST(TradingDayBuffers, PublishedDayIsWholeAtTheInstantAndThePreviousOneStays)
{
    // At the instant each day is published a reader that loads it sees it whole, and one
    // still holding the day before reads that day: never an empty, torn or older one.
    for (const TSequence& sequence : Sequences()) {
        SCOPED_TRACE(sequence.name);
        CVemraTradingDayBuffers buffers;
        const std::string* publishing = nullptr;
        const char* previous = nullptr;
        std::string previousDay;
        int published = 0;
        CTradingDayTestAccess::OnPublished(&buffers, [&] {
            published++;
            EXPECT_EQ(*publishing, buffers.Get());
            if (previous != nullptr) {
                EXPECT_EQ(previousDay, previous);
            }
        });
        for (const std::string& day : sequence.days) {
            publishing = &day;
            buffers.Set(day.c_str());
            previous = buffers.Get();
            previousDay = day;
        }
        EXPECT_EQ(static_cast<int>(sequence.days.size()), published);
    }
}
