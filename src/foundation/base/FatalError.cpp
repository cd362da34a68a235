/*
 * Fatal error reporting that prints one line and aborts.
 */
#include "foundation/base/FatalError.h"

#include <cstdio>
#include <cstdlib>

FILE* errorOutput = stderr;

void RaiseRuntimeError(const char* message, int line, const char* file)
{
    printf("RuntimeError:%s in line %d of file %s\n", message, line, file);
    // abort is not required to flush open streams, so the line is flushed first or it could be
    // lost.
    fflush(stdout);
    abort();
}

void RaiseDesignError(const char* message, int line, const char* file)
{
    printf("DesignError:%s in line %d of file %s\n", message, line, file);
    fflush(stdout);
    abort();
}
