#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "comm/compressprotocol/CompressUtil.h"

namespace {

typedef std::vector<unsigned char> Bytes;

struct ZeroRunCase
{
    Bytes plain;
    Bytes coded;
};

Bytes Code(const Bytes& in, unsigned long room)
{
    Bytes out(room + 1);
    unsigned long length = room;
    EXPECT_EQ(0, CompressUtil::Zerocompress(in.data(), in.size(), out.data(), length));
    out.resize(length);
    return out;
}

Bytes Expand(const Bytes& in, unsigned long room)
{
    Bytes out(room + 1);
    unsigned long length = room;
    EXPECT_EQ(0, CompressUtil::Zerodecompress(in.data(), in.size(), out.data(), length));
    out.resize(length);
    return out;
}

}  // namespace

TEST(CompressUtilTest, CodesAndExpandsTheKnownVectors)
{
    const ZeroRunCase cases[] = {
        {{0x41, 0x00, 0x00, 0x00, 0xE5, 0x42}, {0x41, 0xE3, 0xE0, 0xE5, 0x42}},
        {Bytes(16, 0x00), {0xEF, 0xE1}},
        {{0xE7}, {0xE0, 0xE7}},
        {Bytes(15, 0x00), {0xEF}},
        {{0xE0, 0xEF, 0xDF, 0xF0}, {0xE0, 0xE0, 0xE0, 0xEF, 0xDF, 0xF0}},
        {{}, {}},
    };
    for (const ZeroRunCase& c : cases) {
        EXPECT_EQ(c.coded, Code(c.plain, 64));
        EXPECT_EQ(c.plain, Expand(c.coded, 64));
    }
}

TEST(CompressUtilTest, FourThousandZerosTake267Codes)
{
    Bytes coded = Code(Bytes(4000, 0x00), 8192);
    ASSERT_EQ(267u, coded.size());
    EXPECT_EQ(Bytes(266, 0xEF), Bytes(coded.begin(), coded.end() - 1));
    EXPECT_EQ(0xEA, coded.back());
}

TEST(CompressUtilTest, TrailingLoneEscapeGivesNothing)
{
    EXPECT_EQ(Bytes({0x41}), Expand({0x41, 0xE0}, 16));
}

TEST(CompressUtilTest, RefusesInsteadOfOverrunningTheRoom)
{
    // Each case needs exactly one byte more than the room it is given.
    Bytes out(64, 0x55);
    unsigned long length = 1;
    const Bytes escaped = {0xE7};
    EXPECT_EQ(-1, CompressUtil::Zerocompress(escaped.data(), 1, out.data(), length));
    EXPECT_EQ(0x55, out[1]);

    const Bytes run = {0x41, 0xEF};
    length = 15;
    EXPECT_EQ(-1, CompressUtil::Zerodecompress(run.data(), run.size(), out.data(), length));
    length = 16;
    EXPECT_EQ(0, CompressUtil::Zerodecompress(run.data(), run.size(), out.data(), length));
    EXPECT_EQ(16u, length);
}

TEST(CompressUtilDeathTest, NullOutputIsADesignError)
{
    const unsigned char input[1] = {0x41};
    unsigned long length = 8;
    EXPECT_DEATH((dup2(2, 1), CompressUtil::Zerocompress(input, 1, nullptr, length)),
                 "^DesignError:NULL != outputBuffer in line [0-9]+ of file .*CompressUtil");
    EXPECT_DEATH((dup2(2, 1), CompressUtil::Zerodecompress(input, 1, nullptr, length)),
                 "^DesignError:NULL != outputBuffer in line [0-9]+ of file .*CompressUtil");
}
