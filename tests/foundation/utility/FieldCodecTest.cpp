/*
 * Tests record descriptions that map a C struct to a packed big-endian stream, buffers that hold
 * such records behind a header, iterators over those buffers and the debug dump. Each description
 * is a global built with a setup function that adds members by kind, struct offset, size and name.
 * Stream offsets are the running sum of member sizes, while struct offsets keep the real layout
 * with padding. Each record in a field set is preceded by four bytes, the fid and the content
 * length, both big-endian, as the byte tables show. The secret flag follows the member's name, and
 * secret and opaque members are masked in the dump.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cfloat>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utility/FieldDescribe.h"
#include "foundation/utility/FieldIterator.h"
#include "foundation/utility/FieldSet.h"
#include "foundation/utility/Logger.h"
#include "support/CaptureLogger.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Copies length bytes so the comparisons print as byte lists.
Bytes ToBytes(const char* data, int length)
{
    return Bytes(reinterpret_cast<const unsigned char*>(data),
                 reinterpret_cast<const unsigned char*>(data) + length);
}

// w + i, the layout of the dissemination record.
struct TWordInt
{
    unsigned short Series;
    int Number;
};
// Declared first because the description object takes this function and the function fills that
// same object.
void DescribeWordInt();
// fid 0x1001, which appears as 10 01 in the field set headers below.
CFieldDescribe wordIntDescribe(0x1001, sizeof(TWordInt), "TWordInt", "word and int",
                               DescribeWordInt);
void DescribeWordInt()
{
    wordIntDescribe.SetupMember(MT_WORD, offsetof(TWordInt, Series), 2, "Series");
    wordIntDescribe.SetupMember(MT_INT, offsetof(TWordInt, Number), 4, "Number");
}

// One of each kind, with text, a code character, an opaque array and secrets.
struct TMixed
{
    char Day[9];
    // A one-byte string member is a code character: its byte is kept as is.
    char Code;
    double Price;
    char Password[5];
    int ClientSystemInfoLen;
    // Opaque: decoding keeps every byte and the dump masks it.
    char ClientSystemInfo[4];
    char AuthKey[3];
    int Volume;
};
void DescribeMixed();
CFieldDescribe mixedDescribe(0x3001, sizeof(TMixed), "TMixed", "mixed", DescribeMixed);
void DescribeMixed()
{
    mixedDescribe.SetupMember(MT_STRING, offsetof(TMixed, Day), 9, "Day");
    mixedDescribe.SetupMember(MT_STRING, offsetof(TMixed, Code), 1, "Code");
    mixedDescribe.SetupMember(MT_DOUBLE, offsetof(TMixed, Price), 8, "Price");
    mixedDescribe.SetupMember(MT_STRING, offsetof(TMixed, Password), 5, "Password");
    mixedDescribe.SetupMember(MT_INT, offsetof(TMixed, ClientSystemInfoLen), 4,
                              "ClientSystemInfoLen");
    mixedDescribe.SetupMember(MT_STRING, offsetof(TMixed, ClientSystemInfo), 4, "ClientSystemInfo");
    mixedDescribe.SetupMember(MT_STRING, offsetof(TMixed, AuthKey), 3, "AuthKey");
    mixedDescribe.SetupMember(MT_INT, offsetof(TMixed, Volume), 4, "Volume");
}

}  // namespace

TEST(FieldDescribeTest, OffsetsAndSizesFollowTheMembers)
{
    // The struct is 8 bytes (2, 2 of padding, 4) but streams as 6, so Number sits at 4 in the
    // struct and 2 in the stream.
    EXPECT_EQ(8, wordIntDescribe.GetStructSize());
    EXPECT_EQ(6, wordIntDescribe.GetStreamSize());
    EXPECT_EQ(2, wordIntDescribe.GetMemberCount());
    EXPECT_EQ(2, wordIntDescribe.GetMemberDesc(1)->nStreamOffset);
    EXPECT_EQ(4, wordIntDescribe.GetMemberDesc(1)->nStructOffset);
    // 9 + 1 + 8 + 5 + 4 + 4 + 3 + 4
    EXPECT_EQ(38, mixedDescribe.GetStreamSize());
    // Password comes after Day, Code and Price: 9 + 1 + 8 = 18.
    EXPECT_EQ(18, mixedDescribe.GetMemberDesc(3)->nStreamOffset);
    EXPECT_TRUE(mixedDescribe.GetMemberDesc(5)->bOpaque);
    EXPECT_FALSE(mixedDescribe.GetMemberDesc(0)->bOpaque);
    EXPECT_TRUE(mixedDescribe.GetMemberDesc(3)->bSecret);
    EXPECT_TRUE(mixedDescribe.GetMemberDesc(6)->bSecret);
    EXPECT_FALSE(mixedDescribe.GetMemberDesc(4)->bSecret);
}

TEST(FieldDescribeTest, EncodesBigEndianPacked)
{
    TWordInt small = {7, 1000};
    char stream[6];
    wordIntDescribe.StructToStream(reinterpret_cast<char*>(&small), stream);
    // 7 is 00 07 and 1000 is 0x3E8 as 00 00 03 E8, with no padding bytes.
    EXPECT_EQ((Bytes{0x00, 0x07, 0x00, 0x00, 0x03, 0xE8}), ToBytes(stream, 6));

    TMixed mixed;
    memset(&mixed, 0, sizeof(mixed));
    strcpy(mixed.Day, "2024");
    mixed.Code = '1';
    mixed.Price = 1.5;
    mixed.Password[0] = 'p';
    mixed.ClientSystemInfoLen = 2;
    memcpy(mixed.ClientSystemInfo, "\x01\x02\x03\x04", 4);
    mixed.Volume = -2;
    char out[38];
    mixedDescribe.StructToStream(reinterpret_cast<char*>(&mixed), out);
    // Unused text bytes go out as zeros, Price as its IEEE bit pattern and -2 as its
    // two's-complement pattern.
    const Bytes expected = {'2',  '0',  '2',  '4', 0, 0, 0, 0, 0,  // Day
                            '1',                                   // Code
                            0x3F, 0xF8, 0,    0,   0, 0, 0, 0,     // Price 1.5
                            'p',  0,    0,    0,   0,              // Password
                            0,    0,    0,    2,                   // ClientSystemInfoLen
                            1,    2,    3,    4,                   // ClientSystemInfo
                            0,    0,    0,                         // AuthKey
                            0xFF, 0xFF, 0xFF, 0xFE};               // Volume -2
    EXPECT_EQ(expected, ToBytes(out, 38));
}

TEST(FieldDescribeTest, DecodeRoundTripsAndIgnoresExtraBytes)
{
    const unsigned char stream[] = {0x00, 0x07, 0x00, 0x00, 0x03, 0xE8, 0xAA, 0xBB};
    TWordInt small;
    memset(&small, 0x55, sizeof(small));
    // Eight bytes are offered but only the first six are read; AA BB are ignored.
    wordIntDescribe.StreamToStruct(reinterpret_cast<char*>(&small),
                                   reinterpret_cast<const char*>(stream), 8);
    EXPECT_EQ(7, small.Series);
    EXPECT_EQ(1000, small.Number);
}

TEST(FieldDescribeTest, ShortStreamZeroesFromTheFirstMissingMember)
{
    const unsigned char stream[] = {0x00, 0x07, 0x00, 0x00, 0x03, 0xE8};
    // With 2 or 4 bytes, Number is not wholly present, so it is zeroed rather than partly filled.
    for (int length : {2, 4}) {
        TWordInt small;
        memset(&small, 0x55, sizeof(small));
        wordIntDescribe.StreamToStruct(reinterpret_cast<char*>(&small),
                                       reinterpret_cast<const char*>(stream), length);
        EXPECT_EQ(7, small.Series) << length;
        EXPECT_EQ(0, small.Number) << length;
    }
    // The zeroing runs to the end of the record, padding included.
    TMixed mixed;
    memset(&mixed, 0x55, sizeof(mixed));
    const char nine[] = "20240716";
    // Only Day is complete in nine bytes, so everything from Code on is zeroed.
    mixedDescribe.StreamToStruct(reinterpret_cast<char*>(&mixed), nine, 9);
    EXPECT_STREQ("20240716", mixed.Day);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&mixed);
    for (size_t i = offsetof(TMixed, Code); i < sizeof(mixed); i++) {
        ASSERT_EQ(0, bytes[i]) << i;
    }
}

TEST(FieldDescribeTest, ReceivedTextEndsInsideItsMember)
{
    unsigned char stream[38];
    memset(stream, 'A', sizeof(stream));
    TMixed mixed;
    // A text member of n bytes keeps n - 1 received bytes and ends in a terminator: 8 for Day, 4
    // for Password, 2 for AuthKey.
    mixedDescribe.StreamToStruct(reinterpret_cast<char*>(&mixed),
                                 reinterpret_cast<const char*>(stream), 38);
    EXPECT_STREQ("AAAAAAAA", mixed.Day);
    EXPECT_EQ('A', mixed.Code);  // a code character keeps its byte
    EXPECT_STREQ("AAAA", mixed.Password);
    EXPECT_STREQ("AA", mixed.AuthKey);
    EXPECT_EQ(0, memcmp(mixed.ClientSystemInfo, "AAAA", 4));  // opaque: every byte kept
}

TEST(FieldSetTest, AllocFieldWritesTheHeaderAndKeepsOneByteSpare)
{
    CFieldSet set;
    // With a room of 20 bytes and a length of 0, the lengths below measure each write.
    set.ConstructAllocate(20, 0);
    set.AllocateMax();
    set.Truncate(0);
    TWordInt record = {2, -1};
    // The header is fid 0x1001 and length 6, followed by Series 2 and Number -1.
    ASSERT_TRUE(set.AddField(&wordIntDescribe, &record));
    EXPECT_EQ((Bytes{0x10, 0x01, 0x00, 0x06, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}),
              ToBytes(set.Address(), set.Length()));
    // 10 bytes left: a record of 6 + 4 would reach the end.
    EXPECT_EQ(nullptr, set.AllocField(0x2000, 6));
    EXPECT_EQ(10, set.Length());
    // 10 + 4 + 5 = 19 fits, with one byte spare; the content starts past the 4-byte header at
    // offset 14.
    char* content = set.AllocField(0x2000, 5);
    ASSERT_NE(nullptr, content);
    EXPECT_EQ(set.Address() + 14, content);
    EXPECT_EQ(19, set.Length());
}

TEST(FieldSetTest, GetSingleFieldFindsTheFirstOfItsFid)
{
    CFieldSet set;
    set.ConstructAllocate(100, 0);
    set.AllocateMax();
    set.Truncate(0);
    TWordInt record;
    // An empty set yields 0 and leaves the record alone.
    EXPECT_EQ(0, set.GetSingleField(&wordIntDescribe, &record));

    memcpy(set.AllocField(0x3001, 2), "xy", 2);
    memcpy(set.AllocField(0x1001, 6), "\x00\x09\x00\x00\x00\x01", 6);
    memcpy(set.AllocField(0x1001, 6), "\x00\x08\x00\x00\x00\x02", 6);
    // The 0x3001 record is skipped and the first 0x1001 record is decoded; the second is ignored.
    EXPECT_EQ(6, set.GetSingleField(&wordIntDescribe, &record));
    EXPECT_EQ(9, record.Series);
    EXPECT_EQ(1, record.Number);
}

TEST(FieldIteratorTest, NamedAndTypeIteratorsSelectRecords)
{
    const unsigned char body[] = {0x10, 0x01, 0x00, 0x06, 0,    1,    0, 0, 0, 1, 0x30, 0x01, 0x00,
                                  0x01, 'z',  0x10, 0x01, 0x00, 0x06, 0, 2, 0, 0, 0,    2};
    const char* start = reinterpret_cast<const char*>(body);
    const char* end = start + sizeof(body);

    std::vector<int> seen;
    // The named iterator visits only records whose fid matches the description, and Retrieve
    // returns the content length.
    for (CNamedFieldIterator it(start, end, &wordIntDescribe); !it.IsEnd(); it.Next()) {
        TWordInt record;
        EXPECT_EQ(6, it.Retrieve(&record));
        seen.push_back(record.Series);
    }
    EXPECT_EQ((std::vector<int>{1, 2}), seen);

    std::vector<unsigned short> fids;
    // The type iterator visits every record in order, whatever its fid.
    for (CFieldTypeIterator it(start, end); !it.IsEnd(); it.Next()) {
        fids.push_back(it.GetFieldID());
    }
    EXPECT_EQ((std::vector<unsigned short>{0x1001, 0x3001, 0x1001}), fids);
}

TEST(FieldIteratorTest, DamagedRecordEndsTheWalk)
{
    const unsigned char body[] = {0x10, 0x01, 0x00, 0x06, 0, 1, 0, 0, 0, 1,
                                  0x10, 0x01, 0x00, 0x07, 0, 2, 0, 0, 0, 2};  // claims 7, holds 6
    const char* start = reinterpret_cast<const char*>(body);
    CFieldTypeIterator it(start, start + sizeof(body));
    ASSERT_FALSE(it.IsEnd());
    // The second header claims 7 bytes but only 6 remain, so advancing ends the walk instead of
    // reading past the end.
    it.Next();
    EXPECT_TRUE(it.IsEnd());
    TWordInt record = {5, 5};
    // At the end, Retrieve returns 0 and writes nothing.
    EXPECT_EQ(0, it.Retrieve(&wordIntDescribe, &record));
    EXPECT_EQ(5, record.Series);
}

TEST(FieldDebugTest, DumpsMembersAndMasksSecrets)
{
    TMixed mixed;
    memset(&mixed, 0, sizeof(mixed));
    memset(mixed.Day, 'D', sizeof(mixed.Day));  // unterminated: bounded by the member
    mixed.Code = '\xFF';
    mixed.Price = DBL_MAX;
    strcpy(mixed.Password, "pass");
    mixed.ClientSystemInfoLen = 4;
    memcpy(mixed.ClientSystemInfo, "abcd", 4);
    strcpy(mixed.AuthKey, "k1");
    mixed.Volume = -3;
    CCaptureLogger logger(7, 512);
    FIELD_DEBUG(reinterpret_cast<char*>(&mixed), &mixedDescribe, &logger);
    // Each line is name, a kind column and the value: the unterminated Day is limited to its 9
    // bytes, Code prints as 255, DBL_MAX Price prints empty, and secret or opaque members show ***
    // instead of content.
    EXPECT_EQ(
        "\tFIELD [TMixed] START\n"
        "\t\t\t[Day][0][DDDDDDDDD]\n"
        "\t\t\t[Code][0][255]\n"
        "\t\t\t[Price][4][]\n"
        "\t\t\t[Password][0][***]\n"
        "\t\t\t[ClientSystemInfoLen][2][4]\n"
        "\t\t\t[ClientSystemInfo][0][***]\n"
        "\t\t\t[AuthKey][0][***]\n"
        "\t\t\t[Volume][2][-3]\n"
        "\tFIELD [TMixed] END\n",
        logger.m_text);
}

TEST(FieldDebugTest, PasswordsAndKeysAreSecretFlagsAreNot)
{
    // Several names marked false contain words from names marked true, so the verdict is more than
    // a plain substring test.
    const std::pair<const char*, bool> table[] = {
        {"FutureAccPwd", true}, {"OneTimePassword", true}, {"FirstOTP", true},
        {"SecondOTP", true},    {"PinKey", true},          {"BankPwdFlag", false},
        {"IsUsingOTP", false},  {"KeyID", false},          {"CryptoKeyVersion", false},
    };
    CFieldDescribe describe(0x1, 100, "T", "t", nullptr);
    int at = 0;
    for (const auto& row : table) {
        // Each member takes the next one-byte offset, so all of them fit within the 100-byte
        // record.
        describe.SetupMember(MT_STRING, at++, 1, row.first);
        EXPECT_EQ(row.second, describe.GetMemberDesc(at - 1)->bSecret) << row.first;
    }
}

TEST(FieldDescribeDeathTest, MemberOutsideTheRecordIsRefused)
{
    // A 4-byte member at offset 2 runs past the 4-byte struct and ends the process.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            CFieldDescribe describe(0x1, 4, "T", "t", nullptr);
            describe.SetupMember(MT_INT, 2, 4, "X");
        },
        "DesignError:Invalid member in field description in line");
}
