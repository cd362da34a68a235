// CLogger: the text sink for debugging dumps (field dumps, the output operations of base
// objects). CStdLogger, its only implementation, writes to standard output under a mutex
// so lines from different threads do not interleave; the level is not used.
// CLogger::GetInstance() is the process-wide logger (the standard-output one, set at
// load time). Any thread may call every operation.
#ifndef VEMRA_FOUNDATION_UTILITY_LOGGER_H
#define VEMRA_FOUNDATION_UTILITY_LOGGER_H

#include <pthread.h>
#include <cstdarg>

#define VEMRA_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))

class CLogger
{
public:
    // Formatted text at a level (the only operation an implementation supplies).
    virtual void output(int level, const char* format, ...) VEMRA_PRINTF_FORMAT(3, 4) = 0;
    virtual ~CLogger() = default;

    // The formatted text at level 7.
    void output(const char* format, ...) VEMRA_PRINTF_FORMAT(2, 3);
    // "\n" at level, then indent times "\t", then the formatted text, each through
    // output(level, ...).
    void output(int indent, int level, const char* format, ...) VEMRA_PRINTF_FORMAT(4, 5);

    static CLogger* GetInstance() { return m_pInstance; }

    static CLogger* m_pInstance;
};

class CStdLogger : public CLogger
{
public:
    CStdLogger();
    ~CStdLogger() override;
    using CLogger::output;
    void output(int level, const char* format, ...) override VEMRA_PRINTF_FORMAT(3, 4);

    static CStdLogger m_stdLogger;

private:
    pthread_mutex_t m_mutex;
};

#endif
