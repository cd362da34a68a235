// Time of day as "HH:MM:SS" text and as seconds since midnight; the value with all bits
// set marks an invalid time. Static conversions may be called from any thread
// (LongToTime's text lives in a buffer of the calling thread, valid until its next
// call); a CTime object belongs to one thread at a time.
#ifndef VEMRA_FOUNDATION_UTILITY_TIME_H
#define VEMRA_FOUNDATION_UTILITY_TIME_H

const unsigned int INVALID_TIME = 0xFFFFFFFFu;
const unsigned int SECONDS_OF_DAY = 86400;

class CTime
{
public:
    // "" gives 0; otherwise exactly eight characters with ':' at 2 and 5, hours 0-23,
    // minutes 0-59, seconds 0-61; INVALID_TIME when a check fails.
    static unsigned int TimeToLong(const char* text);
    // "%02d:%02d:%02d"; null above 86399.
    static const char* LongToTime(unsigned int seconds);
    static bool IsValid(const char* text) { return TimeToLong(text) != INVALID_TIME; }

    explicit CTime(const char* text) : m_nSeconds(TimeToLong(text)) {}
    explicit CTime(unsigned int seconds) : m_nSeconds(seconds) {}

    bool IsValid() const { return m_nSeconds != INVALID_TIME; }
    unsigned int ToLong() const { return m_nSeconds; }
    const char* ToString() const { return LongToTime(m_nSeconds); }
    int Hour() const { return static_cast<int>(m_nSeconds / 3600); }
    int Minute() const { return static_cast<int>(m_nSeconds / 60 % 60); }
    int Second() const { return static_cast<int>(m_nSeconds % 60); }

    // Add or take seconds in place, wrapping within the day; return the new value.
    unsigned int operator+(unsigned int seconds);
    unsigned int operator-(unsigned int seconds);
    int operator-(const CTime& other) const
    {
        return static_cast<int>(m_nSeconds) - static_cast<int>(other.m_nSeconds);
    }
    bool operator==(const CTime& other) const { return m_nSeconds == other.m_nSeconds; }
    bool operator==(const char* text) const { return m_nSeconds == TimeToLong(text); }

private:
    unsigned int m_nSeconds;
};

#endif
