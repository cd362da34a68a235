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

// One byte that does not code as itself at every place of a 17-byte run of plain bytes
// (so at every place of the words a run is read in): a zero codes as 0xE1, 0xE5 as 0xE0
// 0xE5, and the bytes around it as themselves.
TEST(CompressUtilTest, ACodedByteAnywhereInARunOfPlainBytes)
{
    const struct
    {
        unsigned char byte;
        Bytes code;
    } kinds[] = {{0x00, {0xE1}}, {0xE5, {0xE0, 0xE5}}, {0xE0, {0xE0, 0xE0}}, {0xEF, {0xE0, 0xEF}}};
    for (const auto& kind : kinds) {
        for (size_t at = 0; at < 17; at++) {
            SCOPED_TRACE(at);
            Bytes plain;
            Bytes coded;
            for (size_t i = 0; i < 17; i++) {
                const unsigned char letter = static_cast<unsigned char>('a' + i);
                plain.push_back(i == at ? kind.byte : letter);
                if (i == at) {
                    coded.insert(coded.end(), kind.code.begin(), kind.code.end());
                } else {
                    coded.push_back(letter);
                }
            }
            EXPECT_EQ(coded, Code(plain, 64));
            EXPECT_EQ(plain, Expand(coded, 64));
        }
    }
}

// A run of n zeros between two plain bytes: n / 15 codes 0xEF, then 0xE0 + n % 15 when
// some are left; the bytes after the run as themselves.
TEST(CompressUtilTest, ZeroRunsOfEveryLengthUpToFortyFive)
{
    for (int n = 1; n <= 45; n++) {
        SCOPED_TRACE(n);
        Bytes plain = {'x'};
        plain.insert(plain.end(), static_cast<size_t>(n), 0x00);
        plain.insert(plain.end(), {'y', 'z'});
        Bytes coded = {'x'};
        coded.insert(coded.end(), static_cast<size_t>(n / 15), 0xEF);
        if (n % 15 != 0) {
            coded.push_back(static_cast<unsigned char>(0xE0 + n % 15));
        }
        coded.insert(coded.end(), {'y', 'z'});
        EXPECT_EQ(coded, Code(plain, 64));
        // The run at the very end too.
        plain.resize(plain.size() - 2);
        coded.resize(coded.size() - 2);
        EXPECT_EQ(coded, Code(plain, 64));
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
    // Each case needs more than the room it is given; nothing is written past it.
    Bytes out(64, 0x55);
    unsigned long length = 1;
    const Bytes escaped = {0xE7};
    EXPECT_EQ(-1, CompressUtil::Zerocompress(escaped.data(), 1, out.data(), length));
    EXPECT_EQ(0x55, out[1]);

    // Plain bytes: the room ends inside a run of them.
    const Bytes letters(16, 0x41);
    length = 12;
    EXPECT_EQ(-1, CompressUtil::Zerocompress(letters.data(), letters.size(), out.data(), length));
    EXPECT_EQ(0x55, out[12]);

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
