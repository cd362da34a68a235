/*
 * Gives programs a "-v" switch that prints the version and exits; in every other case it registers
 * the version text as a monitor index named "Version".
 */
#include "foundation/version/version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/utility/MonitorIndex.h"

const char version[] = "v6.7.7_MacOS_20240716 15:00:00";

const char* showVersion(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "-v") == 0) {
        printf("%s version: %s\n", argv[0], version);
        fflush(stdout);
        exit(0);
    }
    new CStringMonitorIndex("Version", version, 36000);  // lives as long as the process
    return "Version";
}
