/*
 * Formats logger text and writes it to standard output; the non-virtual helpers format first and
 * hand the finished text to the virtual output through "%s", so percent signs in it are not read
 * again.
 */
#include "foundation/utility/Logger.h"

#include <cstdio>
#include <string>

namespace {
// vsnprintf into a string of any length.
std::string FormatText(const char* format, va_list args)
{
    char buffer[1024];
    va_list copy;
    // The first pass uses a copy, so args is still unread for a second pass.
    va_copy(copy, args);
    int length = vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < sizeof(buffer)) return std::string(buffer, length);
    // Example: a 1500-character result is formatted again into 1501 bytes, then the byte of the
    // terminator is dropped.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}
}  // namespace

CStdLogger CStdLogger::m_stdLogger;
CLogger* CLogger::m_pInstance = &CStdLogger::m_stdLogger;

void CLogger::output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    output(7, "%s", text.c_str());
}

void CLogger::output(int indent, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatText(format, args);
    va_end(args);
    // Each call starts a new line before its text instead of ending one.
    output(level, "%s", "\n");
    for (int i = 0; i < indent; ++i) output(level, "%s", "\t");
    output(level, "%s", text.c_str());
}

CStdLogger::CStdLogger()
{
    pthread_mutex_init(&m_mutex, nullptr);
}

CStdLogger::~CStdLogger()
{
    pthread_mutex_destroy(&m_mutex);
}

void CStdLogger::output(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Locking around print and flush keeps one call's text whole.
    pthread_mutex_lock(&m_mutex);
    vprintf(format, args);
    fflush(stdout);
    pthread_mutex_unlock(&m_mutex);
    va_end(args);
}
