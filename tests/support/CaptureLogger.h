// CCaptureLogger: a logger for tests of output() dumps. Every line written is formatted
// into a buffer of lineLimit bytes (longer lines are cut there) and appended to m_text.
// When built with an expected level, each line must come at that level (a gtest
// expectation). Test thread only.
#ifndef VEMRA_TESTS_SUPPORT_CAPTURELOGGER_H
#define VEMRA_TESTS_SUPPORT_CAPTURELOGGER_H

#include <cstddef>
#include <string>

#include "foundation/utility/Logger.h"

class CCaptureLogger : public CLogger
{
public:
    static const int kAnyLevel = -1;

    explicit CCaptureLogger(int expectedLevel = kAnyLevel, size_t lineLimit = 256);

    using CLogger::output;
    void output(int level, const char* format, ...) override;

    std::string m_text;

private:
    int m_expectedLevel;
    size_t m_lineLimit;
};

#endif
