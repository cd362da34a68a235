/*
 * Runs nm and readelf through a shell via CommandOutput and parses their text line by line;
 * nothing is cached.
 */
#include "support/LibraryInspection.h"

#include <cstdio>
#include <sstream>

std::string CommandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, count);
    }
    // The exit status is dropped, so a failing command gives whatever it wrote, often nothing.
    pclose(pipe);
    return output;
}

std::set<std::string> DefinedDynamicSymbols(const std::string& libraryPath)
{
    std::istringstream lines(CommandOutput("nm -D --defined-only " + libraryPath));
    std::set<std::string> exported;
    std::string line;
    while (std::getline(lines, line)) {
        // Keeps the text after the last space, so "0000000000001130 T _Z3fooi" gives "_Z3fooi"; a
        // line with no space is kept whole.
        exported.insert(line.substr(line.rfind(' ') + 1));
    }
    return exported;
}

std::string ReadOnlyStrings(const std::string& libraryPath)
{
    return CommandOutput("readelf -p .rodata " + libraryPath);
}

CDynamicSection ReadDynamicSection(const std::string& libraryPath)
{
    std::istringstream lines(CommandOutput("readelf -d " + libraryPath));
    CDynamicSection section;
    std::string line;
    while (std::getline(lines, line)) {
        size_t open = line.find('[');
        size_t close = line.find(']');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        // Takes the text between the first [ and ], so "Shared library: [libm.so.6]" gives
        // "libm.so.6"; lines without both brackets are skipped.
        std::string value = line.substr(open + 1, close - open - 1);
        if (line.find("(SONAME)") != std::string::npos) {
            section.soname = value;
        } else if (line.find("(NEEDED)") != std::string::npos) {
            section.needed.push_back(value);
        }
    }
    return section;
}
