// Conversions of layouts the codec handles in bulk: runs of text, repeated groups,
// unknown type codes, members that share record bytes, text of every length class.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "foundation/utility/FieldDescribe.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes ToBytes(const void* data, size_t length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    return Bytes(bytes, bytes + length);
}

// One repeated group; Code has exactly three bytes, so text like "cde" fills it with no
// terminator, and alignment leaves padding after Code and after Word that no member describes.
struct TGroup
{
    char Code[3];
    unsigned short Word;
    int Number;
    double Price;
};

struct TGroups
{
    TGroup Group[3];
};

void DescribeGroups();
// Built with DescribeGroups as its describe callback; the callback names groupsDescribe, which is
// why it is declared before this definition and defined after it.
CFieldDescribe groupsDescribe(0x5001, sizeof(TGroups), "TGroups", "groups", DescribeGroups);
void DescribeGroups()
{
    // Each of the three groups is described at base = i * sizeof(TGroup), so group 2's Price lies
    // at 2 * sizeof(TGroup) + offsetof(TGroup, Price). The sizes 3, 2, 4 and 8 give 17 stream
    // bytes per group, 51 in all, and padding, never described, gets no stream bytes.
    for (int i = 0; i < 3; i++) {
        const int base = i * static_cast<int>(sizeof(TGroup));
        groupsDescribe.SetupMember(MT_STRING, base + static_cast<int>(offsetof(TGroup, Code)), 3,
                                   "Code");
        groupsDescribe.SetupMember(MT_WORD, base + static_cast<int>(offsetof(TGroup, Word)), 2,
                                   "Word");
        groupsDescribe.SetupMember(MT_INT, base + static_cast<int>(offsetof(TGroup, Number)), 4,
                                   "Number");
        groupsDescribe.SetupMember(MT_DOUBLE, base + static_cast<int>(offsetof(TGroup, Price)), 8,
                                   "Price");
    }
}

// Stream form of one group: Code, Word, Number, Price.
const unsigned char kGroupStream[3][17] = {
    {'a', 'b', 0, 0x01, 0x02, 0x00, 0x00, 0x00, 0x07, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0},    // 1.0
    {'c', 'd', 'e', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0x00, 0, 0, 0, 0, 0, 0},  // -2.0
    {0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x40, 0x09, 0, 0, 0, 0, 0, 0}};       // 3.125

// A layout for the comparison with the member-by-member rules.
struct TModelMember
{
    int type;
    // Byte offset of the member in the record; the stream offset is not stored but is the running
    // sum of the sizes of the members before it.
    int structOffset;
    int size;
    std::string name;
};

struct TModelLayout
{
    int structSize;
    std::vector<TModelMember> members;
};

// Builds 1 to 40 members at increasing, naturally aligned record offsets: kinds 0 to 4 are text
// (kind 0 up to 40 bytes, the rest up to 12, kind 1 named so it stays unterminated), then word,
// int, float, three kinds of double, and one kind with code 5 or -3 and 0 to 4 bytes. Occasional
// gaps and a tail past the rounded end give record bytes no member covers.
TModelLayout RandomLayout(std::mt19937& random)
{
    TModelLayout layout;
    const int count = 1 + static_cast<int>(random() % 40);
    int end = 0;
    for (int i = 0; i < count; i++) {
        TModelMember member;
        const int kind = static_cast<int>(random() % 12);
        int align = 1;
        member.name = "M" + std::to_string(i);
        if (kind < 5) {
            member.type = MT_STRING;
            member.size = 1 + static_cast<int>(random() % (kind == 0 ? 40 : 12));
            if (kind == 1) {
                member.name = "ClientSystemInfo";  // opaque: never terminated
            }
        } else if (kind == 5) {
            member.type = MT_WORD;
            member.size = align = 2;
        } else if (kind == 6) {
            member.type = MT_INT;
            member.size = align = 4;
        } else if (kind == 7) {
            member.type = MT_FLOAT;
            member.size = align = 4;
        } else if (kind < 11) {
            member.type = MT_DOUBLE;
            member.size = align = 8;
        } else {
            member.type = random() % 2 == 0 ? 5 : -3;  // skipped by both conversions
            member.size = static_cast<int>(random() % 5);
        }
        if (random() % 8 == 0) {
            end += static_cast<int>(random() % 4);  // a gap that alignment does not explain
        }
        // Rounds end up to the alignment: with end 5 and align 4, (5 + 3) / 4 * 4 = 8; text has
        // align 1 and starts at end itself.
        member.structOffset = (end + align - 1) / align * align;
        end = member.structOffset + member.size;
        layout.members.push_back(member);
    }
    // Rounds up to a multiple of 8 and adds 0 to 8 bytes, so an end of 13 gives 16 to 24.
    layout.structSize = (end + 7) / 8 * 8 + static_cast<int>(random() % 9);
    return layout;
}

// Only codes from MT_STRING to MT_DOUBLE inclusive have their bytes copied; any other code still
// takes its size in the stream.
bool Converts(int type)
{
    return type >= MT_STRING && type <= MT_DOUBLE;
}

// Writes each member at the running stream offset, so record offsets, gaps and padding never show
// in the stream. Text is copied in order and numbers byte-reversed: a little-endian word 0x0102,
// stored 02 01, goes out as 01 02. Members Converts rejects leave their stream bytes untouched,
// though the offset still moves past them.
void ModelEncode(const TModelLayout& layout, const unsigned char* record, unsigned char* stream)
{
    int streamOffset = 0;
    for (const TModelMember& m : layout.members) {
        for (int k = 0; k < m.size && Converts(m.type); k++) {
            stream[streamOffset + k] =
                record[m.structOffset + (m.type == MT_STRING ? k : m.size - 1 - k)];
        }
        streamOffset += m.size;
    }
}

// The first member that does not fit in length bytes ends decoding: the record is zeroed from its
// offset to structSize, so it, every later member and the tail become 0 while earlier members keep
// their bytes. With members of 3 and 4 bytes and length 5, the second needs 7 > 5 and is zeroed; a
// member of size 0 always fits.
void ModelDecode(const TModelLayout& layout, unsigned char* record, const unsigned char* stream,
                 int length)
{
    int streamOffset = 0;
    for (const TModelMember& m : layout.members) {
        if (streamOffset + m.size > length) {
            memset(record + m.structOffset, 0,
                   static_cast<size_t>(layout.structSize - m.structOffset));
            return;
        }
        for (int k = 0; k < m.size && Converts(m.type); k++) {
            record[m.structOffset + (m.type == MT_STRING ? k : m.size - 1 - k)] =
                stream[streamOffset + k];
        }
        // After the copy, text longer than one byte has its last byte set to 0, so a received
        // "cde" in three bytes becomes "cd"; one-byte text and ClientSystemInfo keep every
        // received byte.
        if (m.type == MT_STRING && m.size > 1 && m.name != "ClientSystemInfo") {
            record[m.structOffset + m.size - 1] = 0;
        }
        streamOffset += m.size;
    }
}

// DescribeModel takes no arguments, so the layout and the object being built reach it through
// these pointers, which must be set before that object is constructed.
const TModelLayout* describedLayout = nullptr;
CFieldDescribe* describedTarget = nullptr;

void SetupModelMembers(CFieldDescribe* describe, const TModelLayout& layout)
{
    for (const TModelMember& m : layout.members) {
        describe->SetupMember(m.type, m.structOffset, m.size, m.name.c_str());
    }
}

void DescribeModel()
{
    SetupModelMembers(describedTarget, *describedLayout);
}

// Guard bytes around every buffer catch writes outside it.
const int GUARD = 16;

std::vector<unsigned char> RandomBytes(std::mt19937& random, int size)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return bytes;
}

// Index in the buffer (guard included) of the first byte that differs.
size_t FirstDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        i++;
    }
    return i;
}

// Feeds the same random record and stream to the described codec and to the model and requires
// whole buffers, guards included, to match, so a byte written by one side only fails the test.
// Encoding is checked once, decoding at four lengths.
void CompareWithModel(const CFieldDescribe& describe, const TModelLayout& layout,
                      std::mt19937& random)
{
    const int streamSize = describe.GetStreamSize();
    const int structSize = layout.structSize;

    std::vector<unsigned char> record = RandomBytes(random, structSize + 2 * GUARD);
    std::vector<unsigned char> stream = RandomBytes(random, streamSize + 2 * GUARD);
    std::vector<unsigned char> expected = stream;
    ModelEncode(layout, record.data() + GUARD, expected.data() + GUARD);
    describe.StructToStream(reinterpret_cast<const char*>(record.data() + GUARD),
                            reinterpret_cast<char*>(stream.data() + GUARD));
    ASSERT_EQ(expected, stream) << "encode; first difference at "
                                << FirstDifference(expected, stream);

    // The full stream, 3 surplus bytes, a random length from 0 to streamSize, and nothing; the + 1
    // keeps the modulus above 0 for an empty stream and lets the length reach streamSize.
    const int lengths[] = {streamSize, streamSize + 3,
                           static_cast<int>(random() % (streamSize + 1)), 0};
    for (int length : lengths) {
        std::vector<unsigned char> received = RandomBytes(random, streamSize + 3);
        std::vector<unsigned char> decoded = RandomBytes(random, structSize + 2 * GUARD);
        // Both decode targets start from the same random bytes, so any byte neither side writes
        // must come out unchanged.
        std::vector<unsigned char> model = decoded;
        ModelDecode(layout, model.data() + GUARD, received.data(), length);
        describe.StreamToStruct(reinterpret_cast<char*>(decoded.data() + GUARD),
                                reinterpret_cast<const char*>(received.data()), length);
        ASSERT_EQ(model, decoded) << "decode of " << length << " bytes; first difference at "
                                  << FirstDifference(model, decoded);
    }
}

}  // namespace

// Random layouts, described both while the description is built (the way the catalogue
// does) and after it, convert exactly as the member-by-member rules say.
TEST(FieldLayoutCodecTest, RandomLayoutsFollowTheMemberRules)
{
    std::mt19937 random(20240716);
    // Static aligned storage lets describedTarget point at the object before placement new builds
    // it there, so the callback run while it is built can set members up on it.
    alignas(CFieldDescribe) static unsigned char storage[sizeof(CFieldDescribe)];
    for (int round = 0; round < 300; round++) {
        const TModelLayout layout = RandomLayout(random);
        SCOPED_TRACE("round " + std::to_string(round));

        describedLayout = &layout;
        describedTarget = reinterpret_cast<CFieldDescribe*>(storage);
        CFieldDescribe* built = new (storage)
            CFieldDescribe(0x6000, layout.structSize, "TModel", "model", DescribeModel);
        ASSERT_NO_FATAL_FAILURE(CompareWithModel(*built, layout, random));
        built->~CFieldDescribe();

        CFieldDescribe later(0x6001, layout.structSize, "TModel", "model", nullptr);
        SetupModelMembers(&later, layout);
        ASSERT_NO_FATAL_FAILURE(CompareWithModel(later, layout, random));
    }
}

TEST(FieldLayoutCodecTest, RepeatedGroupsEncodeAndDecodeEveryMember)
{
    TGroups record;
    // Zeroed first so Group[2]'s Code and Word, never assigned, encode as zero bytes.
    memset(&record, 0, sizeof(record));
    memcpy(record.Group[0].Code, "ab", 3);
    record.Group[0].Word = 0x0102;
    record.Group[0].Number = 7;
    record.Group[0].Price = 1.0;
    memcpy(record.Group[1].Code, "cde", 3);  // no terminator in the record
    record.Group[1].Word = 0xFFFF;
    record.Group[1].Number = -1;
    record.Group[1].Price = -2.0;
    record.Group[2].Number = 65536;
    record.Group[2].Price = 3.125;

    Bytes expected;
    for (const auto& group : kGroupStream) {
        expected.insert(expected.end(), group, group + 17);
    }
    ASSERT_EQ(51, groupsDescribe.GetStreamSize());
    char stream[51];
    groupsDescribe.StructToStream(reinterpret_cast<const char*>(&record), stream);
    EXPECT_EQ(expected, ToBytes(stream, sizeof(stream)));

    TGroups back;
    memset(&back, 0x55, sizeof(back));
    groupsDescribe.StreamToStruct(reinterpret_cast<char*>(&back),
                                  reinterpret_cast<const char*>(expected.data()), 51);
    EXPECT_STREQ("ab", back.Group[0].Code);
    EXPECT_STREQ("cd", back.Group[1].Code);  // received text is cut to its member
    EXPECT_EQ(0x0102, back.Group[0].Word);
    EXPECT_EQ(0xFFFF, back.Group[1].Word);
    EXPECT_EQ(7, back.Group[0].Number);
    EXPECT_EQ(-1, back.Group[1].Number);
    EXPECT_EQ(65536, back.Group[2].Number);
    EXPECT_EQ(1.0, back.Group[0].Price);
    EXPECT_EQ(-2.0, back.Group[1].Price);
    EXPECT_EQ(3.125, back.Group[2].Price);
    // Padding is not a member: a complete decode leaves it as it was.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&back);
    // Byte 3 lies between Code and the aligned Word; the second check is the byte after Word in
    // group 1.
    EXPECT_EQ(0x55, bytes[offsetof(TGroup, Code) + 3]);
    EXPECT_EQ(0x55, bytes[sizeof(TGroup) + offsetof(TGroup, Word) + 2]);
}

TEST(FieldLayoutCodecTest, UnknownTypeCodesAreSkippedBothWays)
{
    CFieldDescribe describe(0x5002, 8, "TUnknown", "unknown codes", nullptr);
    describe.SetupMember(MT_STRING, 0, 2, "A");
    describe.SetupMember(7, 2, 3, "Later");
    describe.SetupMember(-1, 5, 0, "Empty");
    describe.SetupMember(MT_STRING, 5, 2, "B");
    describe.SetupMember(MT_STRING, 7, 1, "C");
    // Members of unknown codes count in the stream size: 2 + 3 + 0 + 2 + 1 = 8.
    ASSERT_EQ(8, describe.GetStreamSize());

    const char record[8] = {'a', 'b', 'x', 'y', 'z', 'c', 'd', 'e'};
    unsigned char stream[8];
    memset(stream, 0xEE, sizeof(stream));
    describe.StructToStream(record, reinterpret_cast<char*>(stream));
    EXPECT_EQ((Bytes{'a', 'b', 0xEE, 0xEE, 0xEE, 'c', 'd', 'e'}), ToBytes(stream, 8));

    unsigned char back[8];
    memset(back, 0x55, sizeof(back));
    describe.StreamToStruct(reinterpret_cast<char*>(back), "ABCDEFGH", 8);
    // A gets "AB" cut to 'A' and a terminator; Later consumes "CDE" but leaves record bytes 2 to 4
    // at 0x55; Empty consumes nothing; B gets "FG" cut to 'F'; C, one byte, keeps 'H'
    // unterminated.
    EXPECT_EQ((Bytes{'A', 0, 0x55, 0x55, 0x55, 'F', 0, 'H'}), ToBytes(back, 8));
}

TEST(FieldLayoutCodecTest, MembersSharingRecordBytesDecodeInMemberOrder)
{
    CFieldDescribe describe(0x5003, 8, "TShared", "shared bytes", nullptr);
    describe.SetupMember(MT_STRING, 0, 4, "Text");
    describe.SetupMember(MT_INT, 2, 4, "Number");  // bytes 2 to 5 of the record
    // Number's bytes land on Text's terminator at record byte 3, so the result depends on members
    // being decoded in the order they were set up.
    const unsigned char stream[] = {'A', 'B', 'C', 'D', 0x01, 0x02, 0x03, 0x04};
    unsigned char record[8];
    memset(record, 0x55, sizeof(record));
    describe.StreamToStruct(reinterpret_cast<char*>(record), reinterpret_cast<const char*>(stream),
                            8);
    // The text and its terminator first, then the number over bytes 2 to 5 (little-endian).
    EXPECT_EQ((Bytes{'A', 'B', 0x04, 0x03, 0x02, 0x01, 0x55, 0x55}), ToBytes(record, 8));
}

TEST(FieldLayoutCodecTest, TextOfEveryLengthStaysInsideItsMember)
{
    for (int size : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 81}) {
        CFieldDescribe describe(0x5004, size + 2, "TText", "one text", nullptr);
        describe.SetupMember(MT_STRING, 1, size, "Text");
        // One byte on each side of the member at offset 1 shows any write past it; 'a' + i % 26
        // puts 'b' at the member's first byte.
        std::vector<char> record(static_cast<size_t>(size) + 2);
        for (size_t i = 0; i < record.size(); i++) {
            record[i] = static_cast<char>('a' + i % 26);
        }
        std::vector<char> stream(static_cast<size_t>(size) + 1, '#');
        describe.StructToStream(record.data(), stream.data());
        EXPECT_EQ(0, memcmp(stream.data(), record.data() + 1, static_cast<size_t>(size))) << size;
        EXPECT_EQ('#', stream[static_cast<size_t>(size)]) << size;

        std::vector<char> back(record.size(), '#');
        describe.StreamToStruct(back.data(), stream.data(), size);
        EXPECT_EQ('#', back.front()) << size;
        EXPECT_EQ('#', back.back()) << size;
        // One-byte text keeps its byte; longer text keeps size - 1 bytes and a terminator, so size
        // 3 gives '#', 'b', 'c', '\0', '#'.
        if (size == 1) {
            EXPECT_EQ('b', back[1]);
        } else {
            EXPECT_EQ(0, memcmp(back.data() + 1, record.data() + 1, static_cast<size_t>(size) - 1))
                << size;
            EXPECT_EQ('\0', back[static_cast<size_t>(size)]) << size;
        }
    }
}
