/*
 * Checks that CLogger's indented output sends a line break, one tab per indent step and then the
 * formatted text, each as its own three-argument output call at the given level; that plain output
 * uses level 7; and that the process logger is the CStdLogger instance writing to standard output.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utility/Logger.h"

#include "support/ConsoleCapture.h"

namespace {

class CCaptureLogger : public CLogger
{
public:
    using CLogger::output;
    void output(int level, const char* format, ...) override
    {
        char buffer[256];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        m_lines.emplace_back(level, buffer);
    }
    std::vector<std::pair<int, std::string>> m_lines;
};

using Lines = std::vector<std::pair<int, std::string>>;

}  // namespace

TEST(LoggerTest, IndentedOutputWritesBreakTabsAndTextAtTheLevel)
{
    CCaptureLogger logger;
    logger.output(2, 5, "value=%d", 3);
    EXPECT_EQ((Lines{{5, "\n"}, {5, "\t"}, {5, "\t"}, {5, "value=3"}}), logger.m_lines);
}

TEST(LoggerTest, IndentZeroWritesOnlyTheBreakAndTheText)
{
    CCaptureLogger logger;
    logger.output(0, 0, "%s:%d", "CMemory", 4);
    EXPECT_EQ((Lines{{0, "\n"}, {0, "CMemory:4"}}), logger.m_lines);
}

TEST(LoggerTest, PlainOutputIsAtLevelSeven)
{
    CCaptureLogger logger;
    logger.output("*%d*", 12);
    EXPECT_EQ((Lines{{7, "*12*"}}), logger.m_lines);
}

TEST(LoggerTest, TheProcessLoggerWritesToStandardOutput)
{
    ASSERT_EQ(static_cast<CLogger*>(&CStdLogger::m_stdLogger), CLogger::GetInstance());
    CConsoleCapture capturedOut;
    CLogger::GetInstance()->output(1, 3, "x=%d%%", 5);
    EXPECT_EQ("\n\tx=5%", capturedOut.Take());
}
