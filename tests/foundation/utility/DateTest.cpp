/*
 * Checks the calendar and clock helpers: dates as YYYYMMDD text map to day numbers counting
 * 19800101 as day 1, and times as HH:MM:SS map to seconds of the day. The date tests pin leap
 * years, a full round trip over 1 to 65535, validity checks and normalization, and show that the
 * returned text belongs to the calling thread. The time tests pin the text checks and the wrap
 * around 86400 seconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/utility/Date.h"
#include "foundation/utility/Time.h"

TEST(DateTest, KnownDayNumbers)
{
    struct
    {
        const char* text;
        int day;
    } cases[] = {{"19800101", 1},  {"19801231", 366},   {"19810101", 367},
                 {"19800229", 60}, {"20240716", 16269}, {"21590605", 65535}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.day, CDate::DateToLong(c.text)) << c.text;
        EXPECT_STREQ(c.text, CDate::LongToDate(static_cast<unsigned int>(c.day))) << c.day;
    }
    // Day 0 does not map to a real date; it reads as the day before the first of January 1980.
    EXPECT_STREQ("19800100", CDate::LongToDate(0));
    // 2100 is not a leap year, so the end of February and the first of March are one day apart.
    EXPECT_EQ(1, CDate::DateToLong("21000301") - CDate::DateToLong("21000228"));
    EXPECT_EQ(60, CDate::DateToLong("198003"));  // a short text is read up to its end
}

TEST(DateTest, EveryPhaseNumberRoundTrips)
{
    // Every 16-bit day number must survive text and back.
    for (unsigned int day = 1; day <= 65535; day++) {
        ASSERT_EQ(static_cast<int>(day), CDate::DateToLong(CDate::LongToDate(day))) << day;
    }
}

TEST(DateTest, ValidityAndWeekDay)
{
    EXPECT_TRUE(CDate::IsValid("20240229"));
    EXPECT_FALSE(CDate::IsValid("20240230"));
    EXPECT_FALSE(CDate::IsValid("2024071"));
    EXPECT_FALSE(CDate::IsValid("2024-7-1"));
    EXPECT_EQ(2, CDate::GetWeekDay("19800101"));
    EXPECT_EQ(0, CDate::GetDays(2024, 13));
    // The invalid 20240230 is rolled forward to 20240301 rather than rejected; stepping back one
    // day lands on the 29th.
    CDate date("20240230");
    EXPECT_STREQ("20240301", date.ToString());
    date--;
    EXPECT_EQ(29, date.Day());
    EXPECT_EQ(366, (date + 366) - date);
}

TEST(DateTest, ConversionsOnTwoThreadsKeepTheirOwnText)
{
    std::string other;
    // mine stays unchanged while the other thread makes a thousand conversions, so each thread
    // keeps its own text buffer.
    const char* mine = CDate::LongToDate(16269);
    std::thread thread([&] {
        for (int i = 0; i < 1000; i++) {
            other = CDate::LongToDate(1);
        }
    });
    thread.join();
    EXPECT_STREQ("20240716", mine);
    EXPECT_EQ("19800101", other);
    // A day number beyond four-digit years stays within the buffer.
    EXPECT_EQ(8u, std::string(CDate::LongToDate(2900000)).size());
    EXPECT_LT(8u, std::string(CDate::LongToDate(4294967295u)).size());
}

TEST(TimeTest, TextChecksAndWrapping)
{
    // Seconds up to 61 are accepted, so 23:59:61 is 86401; hour 24 and a one-digit hour give
    // INVALID_TIME, while empty text gives 0.
    EXPECT_EQ(86401u, CTime::TimeToLong("23:59:61"));
    EXPECT_EQ(INVALID_TIME, CTime::TimeToLong("24:00:00"));
    EXPECT_EQ(INVALID_TIME, CTime::TimeToLong("7:00:00"));
    EXPECT_EQ(0u, CTime::TimeToLong(""));
    EXPECT_STREQ("09:05:07", CTime::LongToTime(9 * 3600 + 5 * 60 + 7));
    EXPECT_EQ(nullptr, CTime::LongToTime(86400));
    CTime time(10u);
    // Subtraction wraps within the day: 10 - 20 gives 86390.
    EXPECT_EQ(86390u, time - 20);
    EXPECT_EQ(5u, time + 15);
}
