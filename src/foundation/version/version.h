// The version text of both libraries, and the "-v" switch for programs.
#ifndef VEMRA_FOUNDATION_VERSION_VERSION_H
#define VEMRA_FOUNDATION_VERSION_VERSION_H

// "v6.7.7_MacOS_20240716 15:00:00", what the API's version functions return.
extern const char version[];

// With argc 2 and argv[1] "-v": prints "%s version: %s\n" (argv[0], version) on standard
// output and exits with status 0. Otherwise registers a string monitor index "Version"
// with the version text, frequency 36000, and returns "Version".
const char* showVersion(int argc, char** argv);

#endif
