// Calendar dates as eight-digit text "YYYYMMDD" and as day numbers: 1980-01-01 is day 1
// (Gregorian leap years). The flows' communication phase is a trading day's number.
// The static conversions may be called from any thread: LongToDate and the other text
// results live in a buffer of the calling thread, valid until that thread's next call.
// A CDate object belongs to one thread at a time.
#ifndef VEMRA_FOUNDATION_UTILITY_DATE_H
#define VEMRA_FOUNDATION_UTILITY_DATE_H

#include <string>

class CDate
{
public:
    // The text of a day number; day 0 gives "19800100".
    static const char* LongToDate(unsigned int day);
    // The day number of a text: years, months and day read from characters 0-3, 4-5
    // and 6-7 (a non-digit or the text's end stops a number). Nothing is checked; a year
    // before 1980 gives just its day-of-year count.
    static int DateToLong(const char* text);
    static bool IsLeapYear(int year);
    // Days of month 1 to 12; 0 for any other month.
    static int GetDays(int year, int month);
    // 0 Sunday ... 6 Saturday.
    static int GetWeekDay(const char* text);
    // Eight digits that come back unchanged through the day number.
    static bool IsValid(const char* text);

    explicit CDate(unsigned int day);
    explicit CDate(const char* text);

    const char* ToString() const { return m_text.c_str(); }
    int ToLong() const { return DateToLong(m_text.c_str()); }
    int Year() const;
    int Month() const;
    int Day() const;
    int WeekDay() const { return GetWeekDay(m_text.c_str()); }

    CDate operator+(unsigned int days) const;
    CDate operator-(unsigned int days) const;
    CDate& operator+=(unsigned int days);
    CDate& operator-=(unsigned int days);
    CDate& operator++(int);
    CDate& operator--(int);
    int operator-(const CDate& other) const { return ToLong() - other.ToLong(); }
    int operator-(const char* text) const { return ToLong() - DateToLong(text); }
    bool operator==(const CDate& other) const { return ToLong() == other.ToLong(); }
    bool operator==(const char* text) const { return ToLong() == DateToLong(text); }

private:
    std::string m_text;
};

#endif
