// EndChild: how a death test's child ends, saying why: one line (what it did, or what it was
// waiting for that never came) on the standard error it began with, then the exit system call
// itself. The line is written by one call that takes no stdio lock (a thread blocked in a
// stream's write may hold it); the exit unwinds nothing and flushes no stream, so a thread
// blocked in a write or in a Release ends with the process. A child that redirects its standard
// error calls KeepChildReasonStream first. Any thread.
#ifndef VEMRA_TESTS_SUPPORT_DEATHTESTCHILD_H
#define VEMRA_TESTS_SUPPORT_DEATHTESTCHILD_H

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

// The stream the reasons go to: standard error as it is at the first call.
inline int KeepChildReasonStream()
{
    static const int fd = dup(STDERR_FILENO);
    return fd;
}

[[noreturn]] inline void EndChild(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] inline void EndChild(int status, const char* format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof(line) - 1, format, arguments);
    va_end(arguments);
    length =
        length < 0 ? 0 : (length > static_cast<int>(sizeof(line)) - 2 ? sizeof(line) - 2 : length);
    line[length] = '\n';
    ssize_t written = write(KeepChildReasonStream(), line, static_cast<size_t>(length) + 1);
    (void)written;
    syscall(SYS_exit_group, status);
    _exit(status);
}

#endif
