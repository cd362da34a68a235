/*
 * Converts between "YYYYMMDD" text and day numbers, where 1980-01-01 is day 1, by walking whole
 * years and then months under the Gregorian leap rule. DateToLong adds up the lengths of the years
 * and months before the date and then adds the day; LongToDate subtracts them off again. CDate
 * stores only the text. Each accessor and operator re-parses that text or goes through a day
 * number and back, so the text constructor turns an out-of-range date into a real one.
 */
#include "foundation/utility/Date.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads characters [from, to) of text as a decimal number; a non-digit ends it. Never
// reads past the text's terminating zero.
int ReadNumber(const char* text, int from, int to)
{
    int number = 0;
    // The scan starts at 0, not at from, so a zero before from stops it and nothing past the
    // terminator is read.
    for (int i = 0; i < to; i++) {
        char c = text[i];
        if (c == '\0') {
            return number;
        }
        if (i < from) {
            continue;
        }
        if (c < '0' || c > '9') {
            return number;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

int YearDays(int year)
{
    return CDate::IsLeapYear(year) ? 366 : 365;
}

}  // namespace

bool CDate::IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int CDate::GetDays(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

const char* CDate::LongToDate(unsigned int day)
{
    // One buffer per thread, large enough for any year an unsigned day number reaches.
    thread_local char text[32];
    int year = 1980;
    // Example: day 367 exceeds 1980's 366 days and leaves day 1 of 1981, while day 366 stays in
    // 1980 as its last day.
    while (day > static_cast<unsigned int>(YearDays(year))) {
        day -= static_cast<unsigned int>(YearDays(year));
        year++;
    }
    int month = 1;
    // The month < 12 guard makes December take whatever is left. Example: day 60 of 1980 drops
    // January's 31 to leave 29, which does not exceed February's 29, giving "19800229".
    while (month < 12 && day > static_cast<unsigned int>(GetDays(year, month))) {
        day -= static_cast<unsigned int>(GetDays(year, month));
        month++;
    }
    snprintf(text, sizeof(text), "%04d%02d%02u", year, month, day);
    return text;
}

int CDate::DateToLong(const char* text)
{
    int year = ReadNumber(text, 0, 4);
    int month = ReadNumber(text, 4, 6);
    int day = ReadNumber(text, 6, 8);
    int total = 0;
    for (int y = 1980; y < year; y++) {
        total += YearDays(y);
    }
    for (int m = 1; m < month && m <= 12; m++) {
        total += GetDays(year, m);
    }
    return total + day;
}

int CDate::GetWeekDay(const char* text)
{
    // Day 1 (1980-01-01) gives (1 + 1) % 7 = 2, a Tuesday.
    return (DateToLong(text) + 1) % 7;
}

bool CDate::IsValid(const char* text)
{
    if (strnlen(text, 9) != 8) {
        return false;
    }
    for (int i = 0; i < 8; i++) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    // The round trip rejects out-of-range parts: "19800230" counts 31 + 30 = 61 and comes back as
    // "19800301", and any year before 1980 comes back as 1980.
    return strcmp(LongToDate(static_cast<unsigned int>(DateToLong(text))), text) == 0;
}

CDate::CDate(unsigned int day) : m_text(LongToDate(day))
{
}

CDate::CDate(const char* text) : m_text(LongToDate(static_cast<unsigned int>(DateToLong(text))))
{
}

int CDate::Year() const
{
    return ReadNumber(m_text.c_str(), 0, 4);
}

int CDate::Month() const
{
    return ReadNumber(m_text.c_str(), 4, 6);
}

int CDate::Day() const
{
    return ReadNumber(m_text.c_str(), 6, 8);
}

CDate CDate::operator+(unsigned int days) const
{
    return CDate(static_cast<unsigned int>(ToLong()) + days);
}

CDate CDate::operator-(unsigned int days) const
{
    return CDate(static_cast<unsigned int>(ToLong()) - days);
}

CDate& CDate::operator+=(unsigned int days)
{
    // The day number is never stored; it is recomputed from the text on each call.
    m_text = LongToDate(static_cast<unsigned int>(ToLong()) + days);
    return *this;
}

CDate& CDate::operator-=(unsigned int days)
{
    m_text = LongToDate(static_cast<unsigned int>(ToLong()) - days);
    return *this;
}

CDate& CDate::operator++(int)
{
    return *this += 1;
}

CDate& CDate::operator--(int)
{
    return *this -= 1;
}
