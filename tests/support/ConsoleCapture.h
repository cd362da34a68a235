// CConsoleCapture: captures one standard stream (GoogleTest's capture of standard output
// or standard error) from Start (its construction) to Take, and never leaves it running:
// the destructor ends a capture still running, whichever way the test leaves the scope
// (GoogleTest takes one capture of a stream at a time; a second ends the whole process).
// Tests assert only once the capture has ended. A failure recorded while standard output
// is captured all the same (a helper's ASSERT or ADD_FAILURE) prints into the capture,
// where GoogleTest writes it: ending the capture prints each such failure again after it,
// so no failure's message is lost.
//
// Threads: the test's thread calls it. Start and Take read the running test's results
// without GoogleTest's lock (GoogleTest offers none to a reader), so while a capture runs
// only the test's thread may record a failure: a thread the test started records none from
// Start to Take (it hands what it saw to the test's thread, which checks it after the
// capture), or has been joined before Take.
#ifndef VEMRA_TESTS_SUPPORT_CONSOLECAPTURE_H
#define VEMRA_TESTS_SUPPORT_CONSOLECAPTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class CConsoleCapture
{
public:
    enum TStream
    {
        STANDARD_OUTPUT,
        STANDARD_ERROR
    };

    explicit CConsoleCapture(TStream stream = STANDARD_OUTPUT) : m_stream(stream) { Start(); }
    ~CConsoleCapture() { Take(); }
    CConsoleCapture(const CConsoleCapture&) = delete;
    CConsoleCapture& operator=(const CConsoleCapture&) = delete;

    // Starts capturing again (nothing when it already does).
    void Start()
    {
        if (m_bCapturing) {
            return;
        }
        m_failuresBefore = PartCount();
        if (m_stream == STANDARD_OUTPUT) {
            testing::internal::CaptureStdout();
        } else {
            testing::internal::CaptureStderr();
        }
        m_bCapturing = true;
    }
    // Ends the capture and returns what was written during it ("" when none runs).
    std::string Take()
    {
        if (!m_bCapturing) {
            return std::string();
        }
        m_bCapturing = false;
        if (m_stream == STANDARD_ERROR) {
            return testing::internal::GetCapturedStderr();
        }
        std::string text = testing::internal::GetCapturedStdout();
        PrintFailuresSince(m_failuresBefore);
        return text;
    }

private:
    static const testing::TestResult* Result()
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        return test != nullptr ? test->result() : nullptr;
    }
    static int PartCount()
    {
        const testing::TestResult* result = Result();
        return result != nullptr ? result->total_part_count() : 0;
    }
    static void PrintFailuresSince(int first)
    {
        const testing::TestResult* result = Result();
        for (int i = first; result != nullptr && i < result->total_part_count(); i++) {
            const testing::TestPartResult& part = result->GetTestPartResult(i);
            if (part.failed()) {
                printf("%s:%d: Failure (printed inside a capture of standard output)\n%s\n",
                       part.file_name() != nullptr ? part.file_name() : "unknown file",
                       part.line_number(), part.message());
            }
        }
        fflush(stdout);
    }

    const TStream m_stream;
    bool m_bCapturing = false;
    int m_failuresBefore = 0;
};

#endif
