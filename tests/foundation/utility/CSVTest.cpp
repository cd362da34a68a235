/*
 * Exercises the CSV line tokenizer and the record built on it, which pairs a header line of names
 * with a content line of values and can copy those values into a described struct. Split drives
 * one parser through a line and records every token with the state reported after it, so each case
 * reads as the exact token and state sequence expected. The record tests feed a header and a
 * content line through Analysis, then read values back by name as text, int or double. The last
 * test builds a member description by hand and checks TransToStruct and its unchecked variant
 * against a struct pre-filled with a sentinel byte.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utility/CSVParser.h"
#include "foundation/utility/CSVRecord.h"
#include "foundation/utility/FieldDescribe.h"

namespace {

using Tokens = std::vector<std::pair<std::string, int>>;

// Every token of line with the state after it, up to the first null or end of line.
Tokens Split(const char* line, char separator = ',')
{
    // A fresh parser per call, so no state from an earlier line can leak into the sequence.
    CCSVParser parser;
    parser.SetSeparator(separator);
    parser.Parse(line);
    Tokens tokens;
    // The cap of 20 keeps the loop finite even if the parser never leaves CSV_MORE; no case here
    // has more than three tokens.
    for (int i = 0; i < 20; ++i) {
        const char* token = parser.GetNextToken();
        // A null token is stored as the text "<null>" so failures compare as ordinary strings; in
        // the cases it appears only with the error states 2 and 3.
        tokens.emplace_back(token == nullptr ? "<null>" : token, parser.GetState());
        // The first state other than CSV_MORE ends the walk, so the last pair recorded is the one
        // that finished or failed the line.
        if (parser.GetState() != CSV_MORE) {
            break;
        }
    }
    return tokens;
}

// One member per kind the describer handles; c is a single char described as a one-byte string.
struct TSample
{
    short w;
    int i;
    float f;
    double d;
    char s[8];
    char c;
};

}  // namespace

TEST(CSVParserTest, SplitsLines)
{
    // The cases pin the rules: quotes group separators and a doubled quote inside them is one
    // quote; an unclosed quote gives state 2 and text after a closing quote gives 3, both with no
    // token; a bare quote inside an unquoted token is kept; a trailing separator yields a final
    // empty token; and a CR ends the line, so "c,d" is never read.
    struct
    {
        const char* line;
        Tokens tokens;
    } cases[] = {
        {"a,b,c", {{"a", 0}, {"b", 0}, {"c", 1}}},
        {"a,,c", {{"a", 0}, {"", 0}, {"c", 1}}},
        {"\"x,\"\"y\",z", {{"x,\"y", 0}, {"z", 1}}},
        {"\"open,b", {{"<null>", 2}}},
        {"\"q\"x,b", {{"<null>", 3}}},
        {"", {{"", 1}}},
        {"a\"b,c", {{"a\"b", 0}, {"c", 1}}},
        {"a,b\r\nc,d", {{"a", 0}, {"b", 1}}},
        {"a,", {{"a", 0}, {"", 1}}},
        {"\"\"", {{"", 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.tokens, Split(c.line)) << c.line;
    }
    // With ';' as the separator, the comma is ordinary text.
    EXPECT_EQ((Tokens{{"a,b", 0}, {"c", 1}}), Split("a,b;c", ';'));
}

TEST(CSVParserTest, AfterTheLastTokenKeepsGivingTheEmptyToken)
{
    // After "x" the parser keeps handing back "" with CSV_END; a parser given no line starts in
    // that same end state.
    CCSVParser parser("x");
    EXPECT_STREQ("x", parser.GetNextToken());
    EXPECT_STREQ("", parser.GetNextToken());
    EXPECT_EQ(CSV_END, parser.GetState());
    CCSVParser idle;
    EXPECT_EQ(CSV_END, idle.GetState());
    EXPECT_STREQ("", idle.GetNextToken());
}

TEST(CSVParserTest, TokenStopsAtItsLimit)
{
    // A token exactly CSV_MAX_TOKEN characters long is accepted whole.
    std::string line(CSV_MAX_TOKEN, 'a');
    EXPECT_EQ((Tokens{{line, 1}}), Split(line.c_str()));
    // One character over the limit fails the whole line with state 3 before any token is returned,
    // even though ",c" follows.
    std::string longer = line + "b,c";
    EXPECT_EQ((Tokens{{"<null>", 3}}), Split(longer.c_str()));
}

TEST(CSVRecordTest, NamesMeetValues)
{
    CCSVRecord record;
    record.SetSeparator(';');
    // The separator set on the record applies to both the header and the content line.
    EXPECT_TRUE(record.Analysis("a;b", "1;2"));
    EXPECT_EQ(1, record.GetFieldAsInt("a"));
    EXPECT_EQ(2, record.GetFieldAsInt("b"));

    CCSVRecord short_;
    // Four names but only two values, and "a" appears twice: names without a value read as "" for
    // text, DBL_MAX for double and 0 for int.
    short_.Analysis("a,b,c,a", "1.5,x");
    EXPECT_STREQ("", short_.GetFieldAsString("c"));
    EXPECT_EQ(DBL_MAX, short_.GetFieldAsDouble("c"));
    EXPECT_EQ(0, short_.GetFieldAsInt("c"));
    EXPECT_STREQ("", short_.GetFieldAsString("a"));  // the later column wins
    // An unknown name differs from a known name with no value: it gives nullptr for text while the
    // double reader still returns DBL_MAX.
    EXPECT_EQ(nullptr, short_.GetFieldAsString("zz"));
    EXPECT_EQ(DBL_MAX, short_.GetFieldAsDouble("zz"));

    CCSVRecord extra;
    // The third value has no name and is dropped, so the field count follows the header;
    // 99999999999 does not fit an int and reads as INT_MAX.
    extra.Analysis("a,big", "7,99999999999,9");
    EXPECT_EQ(2147483647, extra.GetFieldAsInt("big"));
    EXPECT_DOUBLE_EQ(7.0, extra.GetFieldAsDouble("a"));
    EXPECT_EQ(2, extra.GetFieldCount());
}

TEST(CSVRecordTest, NewContentForgetsOldValues)
{
    CCSVRecord record;
    record.Analysis("a,b", "1,2");
    // A content line that fails to parse leaves no values behind: names that were readable before
    // now return nullptr.
    record.AnalysisFieldContent("\"broken,3");
    EXPECT_EQ(nullptr, record.GetFieldAsString("a"));
    EXPECT_EQ(nullptr, record.GetFieldAsString("b"));
}

TEST(CSVRecordTest, TokensBeyondTheBufferAreDropped)
{
    // Each token is far larger than the record's buffer. The header's first name is 3001
    // characters, so only that name is counted and the rest are dropped.
    std::string big(3000, 'n');
    std::string header = big + "1," + big + "2,c";
    CCSVRecord record;
    record.AnalysisFieldName(header.c_str());
    EXPECT_EQ(1, record.GetFieldCount());

    record.AnalysisFieldName("a,b,c");
    std::string content = big + "," + big + ",z";
    // The 3000-character value for a fits and reads back whole; the two tokens after it do not, so
    // b and c have no value.
    record.AnalysisFieldContent(content.c_str());
    EXPECT_EQ(big, record.GetFieldAsString("a"));
    EXPECT_EQ(nullptr, record.GetFieldAsString("b"));
    EXPECT_EQ(nullptr, record.GetFieldAsString("c"));
}

TEST(CSVRecordTest, FillsARecordByMemberNames)
{
    // A null setup function is passed, so members are added directly below in layout order.
    CFieldDescribe describe(0x7001, sizeof(TSample), "Sample", "", nullptr);
    describe.SetupMember(MT_WORD, offsetof(TSample, w), 2, "W");
    describe.SetupMember(MT_INT, offsetof(TSample, i), 4, "I");
    describe.SetupMember(MT_FLOAT, offsetof(TSample, f), 4, "F");
    describe.SetupMember(MT_DOUBLE, offsetof(TSample, d), 8, "D");
    describe.SetupMember(MT_STRING, offsetof(TSample, s), 8, "S");
    describe.SetupMember(MT_STRING, offsetof(TSample, c), 1, "C");

    CCSVRecord record;
    // "abc  " shows trailing blanks dropped and the rest of S zeroed; "xy" into the one-byte C
    // keeps only its first byte.
    record.Analysis("W,I,F,D,S,C", "-3,70000,0.5,2.25,abc  ,xy");
    TSample sample;
    // The 0x55 fill shows exactly which bytes TransToStruct wrote.
    memset(&sample, 0x55, sizeof(sample));
    EXPECT_TRUE(record.TransToStruct(&describe, reinterpret_cast<char*>(&sample)));
    EXPECT_EQ(-3, sample.w);
    EXPECT_EQ(70000, sample.i);
    EXPECT_EQ(0.5f, sample.f);
    EXPECT_EQ(2.25, sample.d);
    EXPECT_EQ(0, memcmp("abc\0\0\0\0\0", sample.s, 8));
    EXPECT_EQ('x', sample.c);

    // This header lacks I, F and D, and the S value is longer than its 8 bytes.
    record.Analysis("W,S,C", "1,abcdefghij,z");
    memset(&sample, 0x55, sizeof(sample));
    // The checked fill fails at I, the first described member with no column, after W has already
    // been written.
    EXPECT_FALSE(record.TransToStruct(&describe, reinterpret_cast<char*>(&sample)));
    EXPECT_EQ(1, sample.w);
    EXPECT_EQ(0x55555555, sample.i);  // the fill stopped at I

    memset(&sample, 0x55, sizeof(sample));
    // The unchecked fill zeroes the members with no column, cuts S to seven characters plus a
    // terminator, and still reports success.
    EXPECT_TRUE(record.TransToStructWithNoCheck(&describe, reinterpret_cast<char*>(&sample)));
    EXPECT_EQ(1, sample.w);
    EXPECT_EQ(0, sample.i);
    EXPECT_EQ(0.0f, sample.f);
    EXPECT_EQ(0.0, sample.d);
    EXPECT_EQ(0, memcmp("abcdefg\0", sample.s, 8));
    EXPECT_EQ('z', sample.c);
}
