// CConsoleCapture: captures one standard stream (standard output or standard error) from
// Start (its construction) to Take, and never leaves it running: the destructor ends a
// capture still running, whichever way the test leaves the scope. What the stream receives
// goes to a file made under the program's scratch directory (TempDir.h) and removed at once,
// held open by the capture alone: nothing of it is left once the capture ends, or however the
// program ends. The tests capture only through it, never with GoogleTest's capture (whose
// files go to /tmp whatever TMPDIR says). Captures of one stream nest: the inner one ends
// first, and the outer one receives nothing of what the inner took. Tests assert only once the
// capture has ended. A failure recorded while standard output is captured all the same (a
// helper's ASSERT or ADD_FAILURE) prints into the capture, where GoogleTest writes it: ending
// the capture prints each such failure again after it, so no failure's message is lost.
//
// Threads: the test's thread calls it. Start and Take read the running test's results
// without GoogleTest's lock (GoogleTest offers none to a reader), so while a capture runs
// only the test's thread may record a failure: a thread the test started records none from
// Start to Take (it hands what it saw to the test's thread, which checks it after the
// capture), or has been joined before Take.
#ifndef VEMRA_TESTS_SUPPORT_CONSOLECAPTURE_H
#define VEMRA_TESTS_SUPPORT_CONSOLECAPTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/TempDir.h"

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
        const int stream = Descriptor();
        std::string path = TempPattern("vemra_capture_");
        fflush(nullptr);
        m_file = mkostemp(&path[0], O_CLOEXEC);
        m_saved = m_file >= 0 ? fcntl(stream, F_DUPFD_CLOEXEC, 3) : -1;
        if (m_file < 0 || m_saved < 0 || dup2(m_file, stream) < 0) {
            const std::string why = strerror(errno);
            if (m_file >= 0) {
                unlink(path.c_str());
                close(m_file);
            }
            if (m_saved >= 0) {
                close(m_saved);
            }
            m_file = m_saved = -1;
            ADD_FAILURE() << "standard " << (m_stream == STANDARD_OUTPUT ? "output" : "error")
                          << " cannot be captured in a file under " << TempBase() << ": " << why;
            return;
        }
        unlink(path.c_str());
        m_bCapturing = true;
    }
    // Ends the capture and returns what was written during it ("" when none runs).
    std::string Take()
    {
        if (!m_bCapturing) {
            return std::string();
        }
        m_bCapturing = false;
        fflush(nullptr);
        dup2(m_saved, Descriptor());
        close(m_saved);
        std::string text;
        char buffer[4096];
        off_t at = 0;
        for (ssize_t got; (got = pread(m_file, buffer, sizeof(buffer), at)) != 0; at += got) {
            if (got < 0) {
                if (errno == EINTR) {
                    got = 0;
                    continue;
                }
                break;
            }
            text.append(buffer, static_cast<size_t>(got));
        }
        close(m_file);
        m_file = m_saved = -1;
        if (m_stream == STANDARD_OUTPUT) {
            PrintFailuresSince(m_failuresBefore);
        }
        return text;
    }

private:
    int Descriptor() const { return m_stream == STANDARD_OUTPUT ? STDOUT_FILENO : STDERR_FILENO; }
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
    int m_file = -1;   // the capture's file, unnamed
    int m_saved = -1;  // the stream as it was before the capture
};

#endif
