/*
 * Converts between "HH:MM:SS" text and seconds since midnight and does arithmetic that wraps
 * within one day. Text is checked for shape first and for range after.
 */
#include "foundation/utility/Time.h"

#include <cstdio>
#include <cstring>

namespace {

int Part(const char* text)
{
    // 528 is 11 * '0', so for two digit characters this gives their value: "12" gives 490 + 50 -
    // 528 = 12.
    return 10 * text[0] + text[1] - 528;
}

}  // namespace

unsigned int CTime::TimeToLong(const char* text)
{
    if (text[0] == '\0') {
        return 0;
    }
    // strnlen reads at most nine characters, so a longer text is rejected without being scanned to
    // its end.
    if (strnlen(text, 9) != 8 || text[2] != ':' || text[5] != ':') {
        return INVALID_TIME;
    }
    int hours = Part(text);
    int minutes = Part(text + 3);
    int seconds = Part(text + 6);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 61) {
        return INVALID_TIME;
    }
    return static_cast<unsigned int>(hours * 3600 + minutes * 60 + seconds);
}

const char* CTime::LongToTime(unsigned int seconds)
{
    thread_local char text[16];
    if (seconds >= SECONDS_OF_DAY) {
        return nullptr;
    }
    snprintf(text, sizeof(text), "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

unsigned int CTime::operator+(unsigned int seconds)
{
    m_nSeconds = (m_nSeconds % SECONDS_OF_DAY + seconds % SECONDS_OF_DAY) % SECONDS_OF_DAY;
    return m_nSeconds;
}

unsigned int CTime::operator-(unsigned int seconds)
{
    // Adding a full day first keeps the unsigned sum from going below zero: 10 minus 20 gives (10
    // + 86400 - 20) % 86400 = 86390.
    m_nSeconds =
        (m_nSeconds % SECONDS_OF_DAY + SECONDS_OF_DAY - seconds % SECONDS_OF_DAY) % SECONDS_OF_DAY;
    return m_nSeconds;
}
