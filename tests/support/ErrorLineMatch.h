// SplitErrorLine: checks the first line of a text against the error-line form
// "<head> in line <n> of file <file>\n" (head: "RuntimeError:<message>" or
// "DesignError:<message>"), whose line number and file are free, and gives back what
// follows that line.
#ifndef VEMRA_TESTS_SUPPORT_ERRORLINEMATCH_H
#define VEMRA_TESTS_SUPPORT_ERRORLINEMATCH_H

#include <gtest/gtest.h>

#include <regex>
#include <string>

// True when the first line of text is head's error line; *rest then holds the text after it.
inline bool SplitErrorLine(const std::string& text, const std::string& head, std::string* rest)
{
    size_t end = text.find('\n');
    if (end == std::string::npos || text.compare(0, head.size(), head) != 0) {
        return false;
    }
    static const std::regex tail(" in line [1-9][0-9]* of file [^ \n]+\n");
    if (!std::regex_match(text.begin() + static_cast<long>(head.size()),
                          text.begin() + static_cast<long>(end + 1), tail)) {
        return false;
    }
    *rest = text.substr(end + 1);
    return true;
}

// The refusal of an address as written: head's error line when head is not empty, then
// exactly named.
inline void ExpectErrorLineThen(const std::string& head, const std::string& named,
                                const std::string& out)
{
    std::string rest = out;
    if (!head.empty()) {
        EXPECT_TRUE(SplitErrorLine(out, head, &rest)) << out;
    }
    EXPECT_EQ(named, rest);
}

#endif
