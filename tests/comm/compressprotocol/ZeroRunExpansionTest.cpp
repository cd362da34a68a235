// The zero-run expansion against one worked out a byte at a time: every kind of code at
// every place across the blocks and chunks the expansion walks, runs of codes, every byte
// after an escape, and random code streams, each expanded from input that ends at an
// unreadable page into rooms of the exact length, a little more and much more (the same
// bytes, nothing written past the room), from input followed by readable codes up to the
// page (none taken, none read past the page), and into rooms too small (refused, nothing
// written past the room).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "comm/compressprotocol/CompressUtil.h"
#include "comm/compressprotocol/PageEndBytes.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// The expansion as the header of CompressUtil states it, a byte at a time: 0xE0 and a
// byte give the byte, a lone 0xE0 at the end nothing, 0xE0 + n (1..15) n zeros, any
// other byte itself.
Bytes ReferenceExpand(const Bytes& in)
{
    Bytes out;
    for (size_t at = 0; at < in.size(); at++) {
        const unsigned char byte = in[at];
        if (byte == 0xE0) {
            if (at + 1 < in.size()) {
                out.push_back(in[++at]);
            }
        } else if (byte > 0xE0 && byte <= 0xEF) {
            out.insert(out.end(), byte - 0xE0u, 0x00);
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

struct TCoded
{
    std::string what;
    Bytes bytes;
};

Bytes Letters(size_t count, size_t from)
{
    Bytes letters;
    for (size_t i = 0; i < count; i++) {
        letters.push_back(static_cast<unsigned char>('a' + (from + i) % 26));
    }
    return letters;
}

// The places a code is put at: every place up to past the third chunk (the expansion
// walks 64-byte chunks and copies 16-byte blocks, and takes the last 64 + 16 bytes from
// a copy).
const size_t kPlaces = 3 * 64 + 16 + 2;

std::vector<TCoded> StructuredCodes()
{
    std::vector<TCoded> inputs;
    // Each kind of code after `at` plain bytes, then some plain bytes or none.
    std::vector<std::pair<std::string, Bytes>> codes;
    for (int run = 1; run <= 15; run++) {
        codes.push_back({"run " + std::to_string(run), {static_cast<unsigned char>(0xE0 + run)}});
    }
    for (unsigned char escaped : {0x00, 0x41, 0xE0, 0xE5, 0xEF, 0xFF}) {
        codes.push_back({"0xE0 " + std::to_string(escaped), {0xE0, escaped}});
    }
    codes.push_back({"six runs of 15", Bytes(6, 0xEF)});
    codes.push_back({"runs and escapes", {0xE3, 0xE0, 0xE1, 0xEF, 0xE0, 0xE0, 0xE2}});
    for (size_t at = 0; at < kPlaces; at++) {
        for (const auto& code : codes) {
            for (size_t after : {0u, 1u, 15u, 16u, 17u, 64u, 81u}) {
                Bytes bytes = Letters(at, 0);
                bytes.insert(bytes.end(), code.second.begin(), code.second.end());
                const Bytes tail = Letters(after, at);
                bytes.insert(bytes.end(), tail.begin(), tail.end());
                inputs.push_back({code.first + " at " + std::to_string(at) + ", " +
                                      std::to_string(after) + " after",
                                  bytes});
            }
        }
        // A lone escape at the end, after `at` plain bytes and after `at` runs.
        Bytes lone = Letters(at, 0);
        lone.push_back(0xE0);
        inputs.push_back({"lone 0xE0 after " + std::to_string(at) + " plain bytes", lone});
        Bytes afterRuns(at, 0xE9);
        afterRuns.push_back(0xE0);
        inputs.push_back({"lone 0xE0 after " + std::to_string(at) + " runs", afterRuns});
    }
    // Every byte after an escape, and every byte alone.
    for (int value = 0; value < 256; value++) {
        const unsigned char byte = static_cast<unsigned char>(value);
        inputs.push_back({"0xE0 then " + std::to_string(value), {0xE0, byte, 'z'}});
        inputs.push_back({"byte " + std::to_string(value), {byte}});
    }
    // Every length up to past three chunks of runs only, escaped pairs only, plain bytes
    // only and a mix.
    for (size_t length = 0; length <= kPlaces; length++) {
        const std::string what = std::to_string(length) + " bytes of ";
        inputs.push_back({what + "runs of 15", Bytes(length, 0xEF)});
        inputs.push_back({what + "runs of 7", Bytes(length, 0xE7)});
        inputs.push_back({what + "0xE0", Bytes(length, 0xE0)});
        inputs.push_back({what + "plain", Letters(length, 3)});
        Bytes mixed;
        for (size_t i = 0; i < length; i++) {
            mixed.push_back(static_cast<unsigned char>(i % 5 == 0   ? 0xE0
                                                       : i % 3 == 0 ? 0xE0 + i % 16
                                                                    : 'a' + i % 26));
        }
        inputs.push_back({what + "mixed", mixed});
    }
    return inputs;
}

// Runs of codes of zeros that end the input (filled, not walked, in a room for the most the
// input can give), of every length across two blocks, after plain bytes and after series of
// 0xE0 of which the last escapes the first code or not; and codes every `apart` bytes, so
// that the plain spans between them are just within a block or just past it.
std::vector<TCoded> RunsAndSpans()
{
    std::vector<TCoded> inputs;
    const std::vector<std::pair<std::string, Bytes>> befores = {
        {"plain bytes", Letters(20, 0)},
        {"an escape", {'a', 'b', 0xE0}},
        {"an escaped 0xE0", {'a', 0xE0, 0xE0}},
        {"an escape after an escaped 0xE0", {'a', 0xE0, 0xE0, 0xE0}},
    };
    for (const auto& before : befores) {
        for (size_t length = 1; length <= 40; length++) {
            Bytes bytes = before.second;
            for (size_t i = 0; i < length; i++) {
                bytes.push_back(static_cast<unsigned char>(0xE1 + (i * 7) % 15));
            }
            inputs.push_back({std::to_string(length) + " codes after " + before.first, bytes});
        }
    }
    // Runs of 14 that leave the room all but the ending zeros and a few blocks (the room
    // for the most the input can give): the ending zeros may be stored four blocks at a
    // time only where the room holds the fourth block whole.
    for (size_t before = 0; before <= 24; before++) {
        for (size_t after = 1; after <= 8; after++) {
            Bytes bytes(before, 0xEE);
            bytes.push_back(0x85);
            bytes.insert(bytes.end(), after, 0xEE);
            inputs.push_back({std::to_string(before) + " runs of 14, a plain byte, " +
                                  std::to_string(after) + " runs of 14",
                              bytes});
        }
    }
    for (size_t apart = 2; apart <= 19; apart++) {
        for (size_t length : {64u, 150u, 300u}) {
            Bytes bytes = Letters(length, 1);
            for (size_t at = apart - 1; at < length; at += apart) {
                bytes[at] = static_cast<unsigned char>(0xE1 + at % 15);
            }
            inputs.push_back({"a code every " + std::to_string(apart) + " of " +
                                  std::to_string(length) + " bytes",
                              bytes});
        }
    }
    return inputs;
}

// Random code streams of up to 700 bytes: mostly runs, mostly plain, and escape-heavy.
std::vector<TCoded> RandomCodes()
{
    std::mt19937 random(39);
    std::vector<TCoded> inputs;
    for (int i = 0; i < 3000; i++) {
        const int escapePercent = i % 3 == 0 ? 80 : i % 3 == 1 ? 10 : 40;
        const size_t length = random() % 701;
        Bytes bytes;
        while (bytes.size() < length) {
            if (static_cast<int>(random() % 100) < escapePercent) {
                bytes.push_back(static_cast<unsigned char>(0xE0 + random() % 16));
            } else {
                bytes.push_back(static_cast<unsigned char>(random() % 256));
            }
        }
        inputs.push_back({"random " + std::to_string(i), bytes});
    }
    return inputs;
}

const unsigned char kGuard = 0x55;
const size_t kGuardLength = 64;

// Expands input into a room of the given size with kGuardLength guard bytes after it: input
// placed to end at an unreadable page, or, for readable bytes past it (slack), followed by
// that many bytes of codes (none of them to be taken) up to the page. Returns the result;
// expanded receives the bytes when it succeeds; false in guardKept when a byte past the
// room was written.
int ExpandInto(CPageEndBytes& pageEnd, const Bytes& input, size_t room, Bytes* expanded,
               bool* guardKept, size_t slack = 0)
{
    Bytes readable = input;
    for (size_t i = 0; i < slack; i++) {
        readable.push_back(static_cast<unsigned char>(0xE0 + i % 16));
    }
    const unsigned char* placed = pageEnd.Place(readable);
    Bytes output(room + kGuardLength, kGuard);
    unsigned long length = room;
    const int result =
        slack == 0 ? CompressUtil::Zerodecompress(placed, input.size(), output.data(), length)
                   : CompressUtil::Zerodecompress(placed, input.size(), readable.size(),
                                                  output.data(), length);
    *guardKept = std::all_of(output.begin() + static_cast<long>(room), output.end(),
                             [](unsigned char byte) { return byte == kGuard; });
    if (result == 0) {
        expanded->assign(output.begin(), output.begin() + static_cast<long>(length));
    }
    return result;
}

void CheckAgainstReference(const std::vector<TCoded>& inputs)
{
    CPageEndBytes pageEnd(4096);
    for (const TCoded& input : inputs) {
        SCOPED_TRACE(input.what);
        const Bytes expected = ReferenceExpand(input.bytes);
        const size_t exact = expected.size();
        // The last: just the room for the most the input can give and a block more.
        for (size_t room : {exact, exact + 1, exact + 15, exact + 16, exact + 1000,
                            std::max(exact, 15 * input.bytes.size() + 16)}) {
            SCOPED_TRACE(room);
            Bytes expanded;
            bool guardKept = false;
            ASSERT_EQ(0, ExpandInto(pageEnd, input.bytes, room, &expanded, &guardKept));
            ASSERT_EQ(expected, expanded);
            ASSERT_TRUE(guardKept);
        }
        // Readable bytes past the input, in a room for the most it can give: short of a
        // chunk and a block past the last chunk's start (64 + 16 bytes), and just enough.
        const size_t roomy = std::max(exact, 15 * input.bytes.size() + 16);
        for (size_t slack : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u}) {
            SCOPED_TRACE(slack);
            Bytes expanded;
            bool guardKept = false;
            ASSERT_EQ(0, ExpandInto(pageEnd, input.bytes, roomy, &expanded, &guardKept, slack));
            ASSERT_EQ(expected, expanded);
            ASSERT_TRUE(guardKept);
        }
        if (exact > 0) {
            for (size_t room : {exact - 1, exact / 2}) {
                SCOPED_TRACE(room);
                Bytes expanded;
                bool guardKept = false;
                ASSERT_EQ(-1, ExpandInto(pageEnd, input.bytes, room, &expanded, &guardKept));
                ASSERT_TRUE(guardKept);
            }
        }
    }
}

}  // namespace

// The reference itself on bytes worked out by hand.
TEST(ZeroRunExpansionTest, TheReferenceExpansion)
{
    const struct
    {
        Bytes coded;
        Bytes plain;
    } cases[] = {
        {{0x41, 0xE3, 0xE0, 0xE5, 0x42}, {0x41, 0x00, 0x00, 0x00, 0xE5, 0x42}},
        {{0xEF, 0xE1}, Bytes(16, 0x00)},
        {{0xE0, 0xE0, 0xE0}, {0xE0}},
        {{0x41, 0xE0}, {0x41}},
        {{0xE0, 0x41}, {0x41}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.plain, ReferenceExpand(c.coded));
    }
}

// Rooms too small by one, worked out by hand: each refused, nothing past the room written.
TEST(ZeroRunExpansionTest, RefusesWhatWouldExpandPastTheRoom)
{
    CPageEndBytes pageEnd(4096);
    const struct
    {
        std::string what;
        Bytes coded;
        size_t fits;
    } cases[] = {
        {"100 plain bytes", Letters(100, 0), 100},
        {"six runs of 15", Bytes(6, 0xEF), 90},
        {"plain bytes, then a run", {'a', 'b', 0xE9}, 11},
        {"a run, then an escaped byte", {0xE4, 0xE0, 0xE7}, 5},
        {"70 plain bytes, then an escaped byte",
         [] {
             Bytes bytes = Letters(70, 0);
             bytes.insert(bytes.end(), {0xE0, 0xEA});
             return bytes;
         }(),
         71},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes expanded;
        bool guardKept = false;
        EXPECT_EQ(0, ExpandInto(pageEnd, c.coded, c.fits, &expanded, &guardKept));
        EXPECT_EQ(c.fits, expanded.size());
        EXPECT_EQ(-1, ExpandInto(pageEnd, c.coded, c.fits - 1, &expanded, &guardKept));
        EXPECT_TRUE(guardKept);
    }
}

TEST(ZeroRunExpansionTest, StructuredCodesExpandAsTheReferenceWithinTheRoom)
{
    ASSERT_NO_FATAL_FAILURE(CheckAgainstReference(StructuredCodes()));
}

TEST(ZeroRunExpansionTest, EndingRunsAndSpansExpandAsTheReferenceWithinTheRoom)
{
    ASSERT_NO_FATAL_FAILURE(CheckAgainstReference(RunsAndSpans()));
}

TEST(ZeroRunExpansionTest, RandomCodesExpandAsTheReferenceWithinTheRoom)
{
    ASSERT_NO_FATAL_FAILURE(CheckAgainstReference(RandomCodes()));
}
