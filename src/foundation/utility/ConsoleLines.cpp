/*
 * Add stores copies of the lines; Write prints them in order and empties the list.
 */
#include "foundation/utility/ConsoleLines.h"

void CConsoleLines::Add(FILE* stream, std::string line)
{
    m_Lines.emplace_back(stream, std::move(line));
}

void CConsoleLines::Write()
{
    std::vector<std::pair<FILE*, std::string>> lines;
    // The lines leave the member before any output starts.
    lines.swap(m_Lines);
    for (const auto& entry : lines) {
        fputs(entry.second.c_str(), entry.first);
        fflush(entry.first);
    }
}
