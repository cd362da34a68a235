#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/utility/Coding.h"
#include "foundation/utility/CopyText.h"

namespace {

// Network order: the most significant byte first, exactly the width written, nothing
// around it touched.
TEST(BigEndianCoding, WritesAndReadsExactlyItsWidth)
{
    unsigned char bytes[10];
    memset(bytes, 0xEE, sizeof(bytes));
    EncodeBig16(bytes + 1, 0x1234);
    const unsigned char want16[] = {0xEE, 0x12, 0x34, 0xEE};
    EXPECT_EQ(0, memcmp(want16, bytes, sizeof(want16)));
    EXPECT_EQ(0x1234, DecodeBig16(bytes + 1));

    memset(bytes, 0xEE, sizeof(bytes));
    EncodeBig32(bytes + 1, 0x89ABCDEFu);
    const unsigned char want32[] = {0xEE, 0x89, 0xAB, 0xCD, 0xEF, 0xEE};
    EXPECT_EQ(0, memcmp(want32, bytes, sizeof(want32)));
    EXPECT_EQ(0x89ABCDEFu, DecodeBig32(bytes + 1));

    memset(bytes, 0xEE, sizeof(bytes));
    EncodeBig64(bytes + 1, 0x0102030405060780ull);
    const unsigned char want64[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x80, 0xEE};
    EXPECT_EQ(0, memcmp(want64, bytes, sizeof(want64)));
    EXPECT_EQ(0x0102030405060780ull, DecodeBig64(bytes + 1));

    // A negative offset in a file index is its two's-complement pattern.
    EncodeBig64(bytes, static_cast<uint64_t>(int64_t{-2}));
    EXPECT_EQ(-2, static_cast<int64_t>(DecodeBig64(bytes)));
    EXPECT_EQ(0xFE, bytes[7]);
}

struct TCopyCase
{
    const char* name;
    std::vector<char> from;  // the source bytes, not necessarily terminated
    size_t limit;
    std::string want;
};

// The source is read no further than its size, the limit and the room; the result is
// always terminated and the bytes behind the terminator are left alone.
TEST(CopyText, CutsToTheSmallestBoundAndTerminates)
{
    const std::vector<TCopyCase> cases = {
        {"fits", {'a', 'b', '\0', 'z'}, 8, "ab"},
        {"cut by the limit", {'a', 'b', 'c', 'd', '\0'}, 2, "ab"},
        {"cut by the room", {'a', 'b', 'c', 'd', 'e', 'f', '\0'}, 99, "abcd"},
        {"unterminated source cut by its size", {'x', 'y', 'z'}, 99, "xyz"},
        {"empty", {'\0', 'q'}, 8, ""},
        {"zero limit", {'a', '\0'}, 0, ""},
    };
    for (const TCopyCase& c : cases) {
        char to[5];
        memset(to, '#', sizeof(to));
        size_t copied = CopyText(to, c.from.data(), c.from.size(), c.limit);
        EXPECT_EQ(c.want, std::string(to)) << c.name;
        EXPECT_EQ(c.want.size(), copied) << c.name;
        for (size_t i = c.want.size() + 1; i < sizeof(to); i++) {
            EXPECT_EQ('#', to[i]) << c.name << " byte " << i;
        }
    }
    char to[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(0u, CopyText(to, nullptr, 10, 3));
    EXPECT_EQ('\0', to[0]);

    // From an array: the array's size is the bound, the member's room the default limit.
    const char from[3] = {'p', 'q', 'r'};
    char wide[8];
    EXPECT_EQ(3u, CopyText(wide, from));
    EXPECT_STREQ("pqr", wide);
    EXPECT_EQ(2u, CopyText(wide, from, 2));
    EXPECT_STREQ("pq", wide);
}

TEST(CopyText, WholeTextOrNothing)
{
    char to[4] = {'k', 'e', 'e', 'p'};
    EXPECT_FALSE(CopyWholeText(to, "four"));
    EXPECT_EQ(0, memcmp("keep", to, 4));
    EXPECT_TRUE(CopyWholeText(to, "abc"));
    EXPECT_STREQ("abc", to);
    EXPECT_TRUE(CopyWholeText(to, ""));
    EXPECT_STREQ("", to);
}

}  // namespace
