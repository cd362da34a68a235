/*
 * Each output call formats one line into a buffer of the logger's line limit, which cuts longer
 * lines. It checks the level when one is expected, then appends the line to m_text.
 */
#include "support/CaptureLogger.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

CCaptureLogger::CCaptureLogger(int expectedLevel, size_t lineLimit)
    : m_expectedLevel(expectedLevel), m_lineLimit(lineLimit)
{
}

void CCaptureLogger::output(int level, const char* format, ...)
{
    if (m_expectedLevel != kAnyLevel) {
        EXPECT_EQ(m_expectedLevel, level) << format;
    }
    std::vector<char> line(m_lineLimit);
    va_list args;
    va_start(args, format);
    vsnprintf(line.data(), line.size(), format, args);
    va_end(args);
    m_text += line.data();
}
