// CConsoleLines: console lines (standard output or standard error) collected while their
// maker holds a lock that other threads' calls take, and written once it has let go, so a
// console nobody reads stalls only the thread that writes, never a call waiting for that
// lock. Owns copies of the lines; Write puts them out in the order they were added, each
// on its stream and flushed, and forgets them.
// Threads: one thread at a time (the owner's; a lock of the owner's may order them).
#ifndef VEMRA_FOUNDATION_UTILITY_CONSOLELINES_H
#define VEMRA_FOUNDATION_UTILITY_CONSOLELINES_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

class CConsoleLines
{
public:
    // line: the whole line, its end of line included.
    void Add(FILE* stream, std::string line);
    // Call with no lock held that another thread's call takes.
    void Write();
    bool IsEmpty() const { return m_Lines.empty(); }

private:
    std::vector<std::pair<FILE*, std::string>> m_Lines;
};

#endif
