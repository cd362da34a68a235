/*
 * Each function prints one tagged error line to standard output and flushes it at once, so the
 * line is not held in a buffer.
 */
#include "comm/network/ErrorLine.h"

#include <cstdio>

void PrintRuntimeErrorLine(const char* message, int line, const char* file)
{
    printf("RuntimeError:%s in line %d of file %s\n", message, line, file);
    fflush(stdout);
}

void PrintDesignErrorLine(const char* message, int line, const char* file)
{
    printf("DesignError:%s in line %d of file %s\n", message, line, file);
    fflush(stdout);
}
