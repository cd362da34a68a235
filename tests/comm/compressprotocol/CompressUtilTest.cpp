#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "comm/compressprotocol/CompressUtil.h"
#include "comm/compressprotocol/PageEndBytes.h"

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

// The code worked out a byte at a time, as the header of CompressUtil states it.
Bytes ReferenceCode(const Bytes& in)
{
    Bytes out;
    size_t at = 0;
    while (at < in.size()) {
        const unsigned char byte = in[at];
        if (byte == 0x00) {
            size_t run = 0;
            while (at < in.size() && in[at] == 0x00 && run < 15) {
                run++;
                at++;
            }
            out.push_back(static_cast<unsigned char>(0xE0 + run));
            continue;
        }
        if (byte >= 0xE0 && byte <= 0xEF) {
            out.push_back(0xE0);
        }
        out.push_back(byte);
        at++;
    }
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

namespace {

// The order insert package of the trading library as it goes to the front (FTDC header,
// one field record, the order field with broker 9999, investor 00001, instrument cu2501,
// price 70000, volume 1): 416 bytes, mostly zeros.
Bytes OrderPackage()
{
    Bytes package(416, 0x00);
    const struct
    {
        size_t at;
        Bytes bytes;
    } parts[] = {
        {0x00, {0x34, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x01,
                0x00, 0x01, 0x01, 0x8C, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x01, 0x88}},
        {0x18, {'9', '9', '9', '9'}},
        {0x23, {'0', '0', '0', '0', '1'}},
        {0x78, {0x40, 0xF1, 0x17}},
        {0x83, {0x01}},
        {0x11D, {'c', 'u', '2', '5', '0', '1'}},
        {0x19F, {0x01}},
    };
    for (const auto& part : parts) {
        std::copy(part.bytes.begin(), part.bytes.end(), package.begin() + part.at);
    }
    return package;
}

// The inputs of the differential test, each with what it is.
struct TInput
{
    std::string what;
    Bytes bytes;
};

std::vector<TInput> StructuredInputs()
{
    std::vector<TInput> inputs;
    Bytes all;
    for (int value = 0; value < 256; value++) {
        all.push_back(static_cast<unsigned char>(value));
    }
    inputs.push_back({"bytes 0..255", all});
    inputs.push_back({"bytes 255..0", Bytes(all.rbegin(), all.rend())});
    // Each byte value alone, and between runs of 20 zeros.
    for (int value = 0; value < 256; value++) {
        const unsigned char byte = static_cast<unsigned char>(value);
        inputs.push_back({"byte " + std::to_string(value), {byte}});
        Bytes between(41, 0x00);
        between[20] = byte;
        inputs.push_back({"byte " + std::to_string(value) + " between zeros", between});
    }
    // A run of 0..40 zeros starting at each of the 32 places around a 16-byte boundary
    // and around the first and second 64-byte ones, after plain bytes; followed by plain
    // bytes, by an escaped byte, or by nothing.
    for (size_t boundary : {16u, 64u, 128u}) {
        for (size_t at = boundary - 16; at < boundary + 16; at++) {
            for (size_t run = 0; run <= 40; run++) {
                Bytes bytes(at, 'p');
                bytes.insert(bytes.end(), run, 0x00);
                const std::string what = std::to_string(run) + " zeros at " + std::to_string(at);
                inputs.push_back({what + " at the end", bytes});
                Bytes plain = bytes;
                plain.insert(plain.end(), {'q', 'r', 's'});
                inputs.push_back({what + ", then plain bytes", plain});
                Bytes escaped = bytes;
                escaped.insert(escaped.end(), {0xEF, 'q'});
                inputs.push_back({what + ", then 0xEF", escaped});
            }
        }
    }
    // Each escaped byte right before and right after a run, and as the last byte of
    // inputs whose length ends just before, at and after a 16- and 64-byte boundary.
    for (int escaped = 0xE0; escaped <= 0xEF; escaped++) {
        const unsigned char byte = static_cast<unsigned char>(escaped);
        for (size_t run : {1u, 14u, 15u, 16u, 31u}) {
            Bytes before(run, 0x00);
            before.insert(before.begin(), {'a', byte});
            inputs.push_back({"escaped " + std::to_string(escaped) + " before a run", before});
            Bytes after(run, 0x00);
            after.insert(after.end(), {byte, byte, 'a'});
            inputs.push_back({"escaped " + std::to_string(escaped) + " after a run", after});
        }
        for (size_t length : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 81u, 128u, 129u}) {
            Bytes bytes(length - 1, 0x00);
            for (size_t i = 0; i < bytes.size(); i += 3) {
                bytes[i] = 'x';
            }
            bytes.push_back(byte);
            inputs.push_back({"escaped " + std::to_string(escaped) + " ending " +
                                  std::to_string(length) + " bytes",
                              bytes});
        }
    }
    // Every length 0..200, of zeros, of plain bytes, of escaped bytes, and mixed.
    for (size_t length = 0; length <= 200; length++) {
        const std::string what = std::to_string(length) + " bytes of ";
        inputs.push_back({what + "zeros", Bytes(length, 0x00)});
        inputs.push_back({what + "plain", Bytes(length, 'm')});
        inputs.push_back({what + "0xE7", Bytes(length, 0xE7)});
        Bytes mixed;
        for (size_t i = 0; i < length; i++) {
            mixed.push_back(static_cast<unsigned char>(i % 7 == 0 ? 'a' : i % 5 == 0 ? 0xEA : 0));
        }
        inputs.push_back({what + "mixed", mixed});
    }
    inputs.push_back({"the order package", OrderPackage()});
    inputs.push_back({"a long run", Bytes(4000, 0x00)});
    return inputs;
}

// Inputs of random length (up to 700) and mixes: sparse (mostly zeros, some long runs),
// dense (few zeros), and escape-heavy.
std::vector<TInput> RandomInputs()
{
    std::mt19937 random(20261214);
    std::vector<TInput> inputs;
    for (int i = 0; i < 3000; i++) {
        const int zeroPercent = (i % 3 == 0) ? 90 : (i % 3 == 1) ? 10 : 40;
        const int escapedPercent = (i % 3 == 2) ? 40 : 5;
        const size_t length = random() % 701;
        Bytes bytes;
        while (bytes.size() < length) {
            const int pick = static_cast<int>(random() % 100);
            if (pick < zeroPercent) {
                const size_t run = (random() % 8 == 0) ? random() % 100 : 1 + random() % 4;
                bytes.insert(bytes.end(), std::min(run, length - bytes.size()), 0x00);
            } else if (pick < zeroPercent + escapedPercent) {
                bytes.push_back(static_cast<unsigned char>(0xE0 + random() % 16));
            } else {
                bytes.push_back(static_cast<unsigned char>(1 + random() % 255));
            }
        }
        inputs.push_back({"random " + std::to_string(i), bytes});
    }
    return inputs;
}

const unsigned char kGuard = 0x55;
const size_t kGuardLength = 64;

// Codes input (placed to end at an unreadable page, so that a read past it faults) into a
// room of the given size with kGuardLength guard bytes after it. Returns the result; coded
// receives the coded bytes when it succeeds; false in guardKept when a byte past the room
// was written.
int CodeInto(CPageEndBytes& pageEnd, const Bytes& input, size_t room, Bytes* coded, bool* guardKept)
{
    const unsigned char* placed = pageEnd.Place(input);
    Bytes output(room + kGuardLength, kGuard);
    unsigned long length = room;
    const int result = CompressUtil::Zerocompress(placed, input.size(), output.data(), length);
    *guardKept = std::all_of(output.begin() + static_cast<long>(room), output.end(),
                             [](unsigned char byte) { return byte == kGuard; });
    if (result == 0) {
        coded->assign(output.begin(), output.begin() + static_cast<long>(length));
    }
    return result;
}

// Each input coded with the room exactly its coded length, with twice its length (the
// most a coded form takes) and with a large room: the bytes of the reference coder,
// nothing written past the room; and with one byte less than the coded length: refused,
// nothing written past the room.
void CheckAgainstReference(const std::vector<TInput>& inputs)
{
    CPageEndBytes pageEnd(4096);
    for (const TInput& input : inputs) {
        SCOPED_TRACE(input.what);
        const Bytes expected = ReferenceCode(input.bytes);
        const size_t twice = 2 * input.bytes.size();
        for (size_t room : {expected.size(), twice, twice + 1000}) {
            SCOPED_TRACE(room);
            Bytes coded;
            bool guardKept = false;
            ASSERT_EQ(0, CodeInto(pageEnd, input.bytes, room, &coded, &guardKept));
            ASSERT_EQ(expected, coded);
            ASSERT_TRUE(guardKept);
        }
        if (!expected.empty()) {
            Bytes coded;
            bool guardKept = false;
            ASSERT_EQ(-1, CodeInto(pageEnd, input.bytes, expected.size() - 1, &coded, &guardKept));
            ASSERT_TRUE(guardKept);
        }
    }
}

}  // namespace

TEST(CompressUtilDifferentialTest, TheReferenceCodeOfTheOrderPackage)
{
    // The reference coder itself, on the order package, worked out by hand: the header
    // and its zeros, 9999 and 7 zeros, 00001 and 80 zeros (5 codes of 15, then 5), the
    // price and 8 zeros, 0x01 and 153 zeros (10 of 15, 3), cu2501 and 124 zeros (8 of
    // 15, 4), 0x01.
    const Bytes expected = {0x34, 0x4C, 0xE1, 0x01, 0xE2, 0x40, 0xE4, 0x01, 0xE1, 0x01, 0x01,
                            0x8C, 0xE3, 0x01, 0x04, 0xE1, 0x01, 0x88, '9',  '9',  '9',  '9',
                            0xE7, '0',  '0',  '0',  '0',  '1',  0xEF, 0xEF, 0xEF, 0xEF, 0xEF,
                            0xE5, 0x40, 0xF1, 0x17, 0xE8, 0x01, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF,
                            0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xE3, 'c',  'u',  '2',  '5',  '0',
                            '1',  0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xEF, 0xE4, 0x01};
    ASSERT_EQ(66u, expected.size());
    EXPECT_EQ(expected, ReferenceCode(OrderPackage()));
    EXPECT_EQ(expected, Code(OrderPackage(), 1024));
}

TEST(CompressUtilDifferentialTest, StructuredInputsCodeAsTheReferenceWithinTheRoom)
{
    ASSERT_NO_FATAL_FAILURE(CheckAgainstReference(StructuredInputs()));
}

TEST(CompressUtilDifferentialTest, RandomInputsCodeAsTheReferenceWithinTheRoom)
{
    ASSERT_NO_FATAL_FAILURE(CheckAgainstReference(RandomInputs()));
}
