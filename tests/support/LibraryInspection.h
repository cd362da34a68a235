// Reading a built shared library the way a packager would: the output of a command
// (nm, readelf), the names it exports, its constant strings and its dynamic section. Holds no state; any
// thread may call these.
#ifndef VEMRA_TESTS_SUPPORT_LIBRARYINSPECTION_H
#define VEMRA_TESTS_SUPPORT_LIBRARYINSPECTION_H

#include <set>
#include <string>
#include <vector>

// Everything the shell command writes on stdout; empty when it cannot be started.
std::string CommandOutput(const std::string& command);

// Names of the defined dynamic symbols ("nm -D --defined-only"), mangled.
std::set<std::string> DefinedDynamicSymbols(const std::string& libraryPath);

// The constant strings of the library's .rodata section, one per line ("readelf -p .rodata":
// "  [offset]  text").
std::string ReadOnlyStrings(const std::string& libraryPath);

// SONAME and NEEDED entries of the dynamic section ("readelf -d"), NEEDED in file order.
struct CDynamicSection
{
    std::string soname;
    std::vector<std::string> needed;
};
CDynamicSection ReadDynamicSection(const std::string& libraryPath);

#endif
