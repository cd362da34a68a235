/*
 * Checks the catalogue of wire field types as a whole and through worked examples. An X-macro over
 * every field type builds kTypes, one row per type with its describe object, FID, C++ size and
 * name, and compile-time checks require each type and its public counterpart record to be plain
 * data of equal size. Tests walk each describe's members to check packing, encode records into a
 * CBody and compare exact bytes built with Hex, and decode short wire data to see that members not
 * fully received come back zeroed. FindMember looks members up by name where the index is not
 * fixed.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "VemraFtdcRecords.h"
#include "foundation/utility/FieldDescribe.h"
#include "foundation/utility/FieldSet.h"
#include "ftdfield/FTDFields.h"

namespace {

// One catalogue row as the type itself gives it, compared against what its describe object
// reports.
struct TTypeEntry
{
    const CFieldDescribe* describe;
    unsigned short fid;
    size_t size;
    const char* name;
};

#define FTD_TYPE_ENTRY(T) {&T::m_Describe, T::FID, sizeof(T), #T},
// FTD_FOR_EACH_FIELD_TYPE expands its argument once per type, so kTypes has one row per type in
// catalogue order; the opacity test relies on that order.
const TTypeEntry kTypes[] = {FTD_FOR_EACH_FIELD_TYPE(FTD_TYPE_ENTRY)};
#undef FTD_TYPE_ENTRY

// Field types are plain data, copied whole byte for byte.
#define FTD_PLAIN_TYPE(T) \
    static_assert(std::is_trivial<T>::value && std::is_standard_layout<T>::value, #T);
FTD_FOR_EACH_FIELD_TYPE(FTD_PLAIN_TYPE)
#undef FTD_PLAIN_TYPE

#define FTD_PUBLIC_PAIR(T, P)                                                    \
    static_assert(sizeof(T) == sizeof(P) && std::is_standard_layout<P>::value && \
                      std::is_trivially_copyable<P>::value,                      \
                  #P);
FTD_FOR_EACH_PUBLIC_RECORD(FTD_PUBLIC_PAIR)
#undef FTD_PUBLIC_PAIR
#define FTD_COUNT_ONE(...) +1
const int kPublicRecordCount = 0 FTD_FOR_EACH_PUBLIC_RECORD(FTD_COUNT_ONE);
#undef FTD_COUNT_ONE

// A body of up to 4000 bytes to which fields are appended.
struct CBody
{
    // Reserves the full capacity, then truncates to zero length so Bytes returns only what
    // AddField appended.
    CBody()
    {
        set.ConstructAllocate(4000, 0);
        set.AllocateMax();
        set.Truncate(0);
    }
    // Copies the current length from the body's start, the four-byte header of each field
    // included.
    std::vector<unsigned char> Bytes() const
    {
        const unsigned char* start = reinterpret_cast<const unsigned char*>(set.Address());
        return std::vector<unsigned char>(start, start + set.Length());
    }
    CFieldSet set;
};

// Reads two hex digits per byte and skips spaces, so "10 01" gives {0x10, 0x01}.
std::vector<unsigned char> Hex(const std::string& text)
{
    std::vector<unsigned char> bytes;
    // The i + 1 < size test drops a single digit left at the end.
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// The first member of that name; null when the type has none.
const TMemberDesc* FindMember(const CFieldDescribe* describe, const char* name)
{
    // strcmp makes the match exact and case-sensitive.
    for (int i = 0; i < describe->GetMemberCount(); i++) {
        if (strcmp(describe->GetMemberDesc(i)->szName, name) == 0) {
            return describe->GetMemberDesc(i);
        }
    }
    return nullptr;
}

}  // namespace

TEST(FieldCatalogueTest, HoldsEveryTypeWithItsOwnNameSizeAndFid)
{
    // The catalogue and the expanded table must agree on the number of types before the loop
    // relies on kTypes.
    ASSERT_EQ(471, FTD_FIELD_TYPE_COUNT);
    ASSERT_EQ(471u, sizeof(kTypes) / sizeof(kTypes[0]));
    EXPECT_EQ(381, kPublicRecordCount);
    // Running totals over every type and member, checked after the loop.
    int members = 0, texts = 0, ints = 0, doubles = 0, words = 0, gapped = 0, fid4022 = 0;
    for (const TTypeEntry& type : kTypes) {
        const CFieldDescribe* d = type.describe;
        // Each failure names the type it was found in.
        SCOPED_TRACE(type.name);
        EXPECT_STREQ(type.name, d->GetName());
        EXPECT_EQ(type.fid, d->GetFieldID());
        EXPECT_EQ(static_cast<int>(type.size), d->GetStructSize());
        ASSERT_GE(d->GetMemberCount(), 1);
        ASSERT_LE(d->GetMemberCount(), 68);
        // Running sum of member sizes: each member's stream offset must equal the sum of the sizes
        // before it, so the wire carries no padding.
        int stream = 0;
        for (int i = 0; i < d->GetMemberCount(); i++) {
            const TMemberDesc* m = d->GetMemberDesc(i);
            EXPECT_EQ(stream, m->nStreamOffset) << m->szName;
            // The struct side may pad between members, but every member must lie inside the
            // struct.
            EXPECT_LE(m->nStructOffset + m->nSize, d->GetStructSize()) << m->szName;
            stream += m->nSize;
            texts += m->nType == MT_STRING;
            ints += m->nType == MT_INT;
            doubles += m->nType == MT_DOUBLE;
            words += m->nType == MT_WORD;
        }
        // The stream size is exactly the packed sum, so a hidden gap or overlap fails here.
        EXPECT_EQ(stream, d->GetStreamSize());
        members += d->GetMemberCount();
        // Counts types whose struct carries padding that the wire drops.
        gapped += d->GetStructSize() != d->GetStreamSize();
        // Counted rather than requiring unique FIDs, because two types share 0x4022.
        fid4022 += d->GetFieldID() == 0x4022;
        // strlen counts bytes, so multibyte comment text uses more of the limit than its character
        // count.
        EXPECT_LT(strlen(d->GetComment()), 100u);
    }
    // These totals pin the catalogue's contents, so adding, removing or retyping a member changes
    // at least one of them.
    EXPECT_EQ(5060, members);
    EXPECT_EQ(3576, texts);
    EXPECT_EQ(716, ints);
    EXPECT_EQ(764, doubles);
    EXPECT_EQ(4, words);
    EXPECT_EQ(257, gapped);
    EXPECT_EQ(2, fid4022);
}

TEST(FieldCatalogueTest, DescribesMembersWithKindOffsetsSizeAndName)
{
    struct TExpected
    {
        const CFieldDescribe* describe;
        int index, type, structOffset, streamOffset, size;
        const char* name;
    };
    // Struct and stream offsets part where alignment pads the struct: BrokerID and UserID take 11
    // + 16 = 27 wire bytes, while the int DRIdentityID sits at struct offset 28.
    const TExpected cases[] = {
        {&CFTDUserRightsAssignField::m_Describe, 0, MT_STRING, 0, 0, 11, "BrokerID"},
        {&CFTDUserRightsAssignField::m_Describe, 1, MT_STRING, 11, 11, 16, "UserID"},
        {&CFTDUserRightsAssignField::m_Describe, 2, MT_INT, 28, 27, 4, "DRIdentityID"},
        {&CFTDDisseminationField::m_Describe, 0, MT_WORD, 0, 0, 2, "SequenceSeries"},
        {&CFTDDisseminationField::m_Describe, 1, MT_INT, 4, 2, 4, "SequenceNo"},
        {&CFTDCommPhaseField::m_Describe, 1, MT_WORD, 10, 9, 2, "CommPhaseNo"},
        {&CFTDInputOrderField::m_Describe, 33, MT_INT, 400, 388, 4, "SessionReqSeq"},
        {&CFTDInputQuoteField::m_Describe, 28, MT_INT, 412, 407, 4, "SessionReqSeq"},
        {&CFTDDepthMarketDataField::m_Describe, 47, MT_DOUBLE, 576, 524, 8, "BandingLowerPrice"},
    };
    for (const TExpected& c : cases) {
        // Looked up by index, so these cases also fix each member's position in its type.
        const TMemberDesc* m = c.describe->GetMemberDesc(c.index);
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.name, m->szName);
        EXPECT_EQ(c.type, m->nType);
        EXPECT_EQ(c.structOffset, m->nStructOffset);
        EXPECT_EQ(c.streamOffset, m->nStreamOffset);
        EXPECT_EQ(c.size, m->nSize);
    }
    EXPECT_EQ(0x4010, CFTDUserRightsAssignField::m_Describe.GetFieldID());
    // 27 + 4 for DRIdentityID gives the 31-byte stream.
    EXPECT_EQ(31, CFTDUserRightsAssignField::m_Describe.GetStreamSize());
    // The 2-byte word at 0 and the int at struct offset 4 make 8 struct bytes, but 2 + 4 = 6 on
    // the wire.
    EXPECT_EQ(8, CFTDDisseminationField::m_Describe.GetStructSize());
    EXPECT_EQ(6, CFTDDisseminationField::m_Describe.GetStreamSize());
    EXPECT_EQ(584, CFTDDepthMarketDataField::m_Describe.GetStructSize());
    EXPECT_EQ(532, CFTDDepthMarketDataField::m_Describe.GetStreamSize());
    EXPECT_STREQ("用户发出获取安全安全登陆方法回复",
                 CFTDRspUserAuthMethodField::m_Describe.GetComment());
    // Two types share this FID, so an FID alone does not name a type; this is the pair counted as
    // fid4022 above.
    EXPECT_EQ(0x4022, CFTDQrySecAgentTradeInfoField::FID);
    EXPECT_EQ(0x4022, CFTDUserSystemInfoField::FID);
    EXPECT_EQ(2592, CFTDRspGenUserCaptchaField::m_Describe.GetStreamSize());
}

TEST(FieldCatalogueTest, OnlyTheFourLengthPrefixedArraysAreOpaque)
{
    std::vector<std::string> opaque;
    for (const TTypeEntry& type : kTypes) {
        for (int i = 0; i < type.describe->GetMemberCount(); i++) {
            const TMemberDesc* m = type.describe->GetMemberDesc(i);
            if (m->bOpaque) {
                opaque.push_back(std::string(type.name) + "." + m->szName);
                // The length travels in the int member just before the array.
                ASSERT_GT(i, 0);
                const TMemberDesc* length = type.describe->GetMemberDesc(i - 1);
                EXPECT_EQ(MT_INT, length->nType);
                EXPECT_EQ(std::string(m->szName) + "Len", length->szName);
            }
        }
    }
    const std::vector<std::string> expected = {
        "CFTDRspGenUserCaptchaField.CaptchaInfo", "CFTDRspApiHandshakeField.FrontHandshakeData",
        "CFTDReqVerifyApiKeyField.ApiHandshakeData", "CFTDUserSystemInfoField.ClientSystemInfo"};
    // Rows are visited in kTypes order, so the expected list follows the catalogue order.
    EXPECT_EQ(expected, opaque);
}

// Every type: a record with a distinct value in every member (text members ending in their
// zero byte, with other bytes after an earlier zero) survives encode then decode byte for
// byte.
TEST(FieldCatalogueTest, EveryTypeRoundTripsThroughItsWireForm)
{
    std::vector<char> record, stream, back;
    // Not reset per type, so neighbouring types get different letters in the same members.
    unsigned seed = 1;
    for (const TTypeEntry& type : kTypes) {
        const CFieldDescribe* d = type.describe;
        SCOPED_TRACE(type.name);
        // Padding bytes start zero on both sides, so memcmp compares them too and decoding must
        // leave them zero.
        record.assign(type.size, 0);
        back.assign(type.size, 0);
        stream.assign(static_cast<size_t>(d->GetStreamSize()), 0);
        for (int i = 0; i < d->GetMemberCount(); i++) {
            const TMemberDesc* m = d->GetMemberDesc(i);
            char* p = record.data() + m->nStructOffset;
            for (int k = 0; k < m->nSize; k++) {
                // Letters A to Z in turn fill every byte, numbers included, so each byte of every
                // member is checked.
                p[k] = static_cast<char>('A' + (seed++ % 26));
            }
            // Opaque arrays and one-byte texts keep their letters; other texts get a zero in the
            // middle and at the end.
            if (m->nType == MT_STRING && m->nSize > 1 && !m->bOpaque) {
                // A zero inside the text too: the bytes after it travel as well.
                p[m->nSize / 2] = '\0';
                p[m->nSize - 1] = '\0';
            }
        }
        // Encodes into a stream of exactly the describe's size, then decodes the whole stream
        // back.
        d->StructToStream(record.data(), stream.data());
        d->StreamToStruct(back.data(), stream.data(), d->GetStreamSize());
        EXPECT_EQ(0, memcmp(record.data(), back.data(), type.size));
    }
}

// Exact bytes worked out by hand: field header (FID, length, both big-endian), then the
// members packed in order, numbers big-endian.
TEST(FieldCatalogueTest, EncodesKnownRecordsToExactBytes)
{
    CFTDRspInfoField info;
    memset(&info, 0, sizeof(info));
    info.ErrorID = 42;
    strcpy(info.ErrorMsg, "test");
    CBody infoBody;
    // AddField writes the four-byte header and then the packed members.
    ASSERT_TRUE(infoBody.set.AddField(&CFTDRspInfoField::m_Describe, &info));
    std::vector<unsigned char> expected = Hex("00 00 00 55 00 00 00 2A 74 65 73 74");
    // The rest of the 85-byte stream is zero because the record was zeroed before filling.
    expected.resize(4 + 85, 0);
    EXPECT_EQ(expected, infoBody.Bytes());

    CFTDDisseminationField dissemination;
    memset(&dissemination, 0, sizeof(dissemination));
    dissemination.SequenceSeries = 2;
    dissemination.SequenceNo = -1;
    CBody disseminationBody;
    ASSERT_TRUE(
        disseminationBody.set.AddField(&CFTDDisseminationField::m_Describe, &dissemination));
    // Header with length 6, then the word 2 and the int -1 as all-ones bytes, big-endian; 6 stream
    // bytes against the 8-byte struct.
    EXPECT_EQ(Hex("10 01 00 06 00 02 FF FF FF FF"), disseminationBody.Bytes());

    CFTDTransferBankToFutureReqField transfer;
    memset(&transfer, 0, sizeof(transfer));
    strcpy(transfer.FutureAccount, "8001");
    transfer.FuturePwdFlag = '1';
    strcpy(transfer.FutureAccPwd, "x");
    transfer.TradeAmt = 1.5;
    transfer.CustFee = -2.0;
    strcpy(transfer.CurrencyCode, "CNY");
    CBody transferBody;
    ASSERT_TRUE(
        transferBody.set.AddField(&CFTDTransferBankToFutureReqField::m_Describe, &transfer));
    EXPECT_EQ(Hex("10 07 00 33"                                         // FID 0x1007, 51 bytes
                  "38 30 30 31 00 00 00 00 00 00 00 00 00"              // FutureAccount c13
                  "31"                                                  // FuturePwdFlag
                  "78 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // FutureAccPwd c17
                  "3F F8 00 00 00 00 00 00"                             // TradeAmt 1.5
                  "C0 00 00 00 00 00 00 00"                             // CustFee -2.0
                  "43 4E 59 00"),                                       // CurrencyCode c4
              transferBody.Bytes());

    CFTDCommPhaseField phase;
    memset(&phase, 0, sizeof(phase));
    strcpy(phase.TradingDay, "20240716");
    phase.CommPhaseNo = 0x1234;
    strcpy(phase.SystemID, "S");
    // StructToStream writes the members only, with no field header; the buffer starts zeroed, so
    // bytes past what is written stay zero.
    std::vector<char> stream(32);
    CFTDCommPhaseField::m_Describe.StructToStream(reinterpret_cast<const char*>(&phase),
                                                  stream.data());
    // TradingDay's eight digits and its zero fill stream bytes 0 to 8, CommPhaseNo goes big-endian
    // at 9 and 10, the stream offset found earlier, and SystemID follows.
    std::vector<unsigned char> phaseBytes = Hex("32 30 32 34 30 37 31 36 00 12 34 53");
    phaseBytes.resize(32, 0);
    EXPECT_EQ(phaseBytes, std::vector<unsigned char>(stream.begin(), stream.end()));
}

// A request for quote as the front sends it to a market maker: its FID, its length, and each
// text member at its place on the wire, zero-filled to its width.
TEST(FieldCatalogueTest, ForQuoteRspTravelsWithItsFidAndEachMemberInPlace)
{
    struct TMember
    {
        const char* name;
        size_t streamOffset, width;
        const char* text;
    };
    // Each offset is the previous offset plus its width: 0 + 9 = 9, 9 + 31 = 40, 40 + 21 = 61, 61
    // + 9 = 70, 70 + 9 = 79, 79 + 9 = 88, and 88 + 81 = 169, the whole stream.
    const TMember members[] = {
        {"TradingDay", 0, 9, "20261216"},          {"OldInstrumentID", 9, 31, "IF2612"},
        {"ForQuoteSysID", 40, 21, "Q17"},          {"ForQuoteTime", 61, 9, "09:30:05"},
        {"ActionDay", 70, 9, "20261215"},          {"ExchangeID", 79, 9, "CFX"},
        {"InstrumentID", 88, 81, "IF2612-C-4000"},
    };
    CFTDForQuoteRspField rsp;
    memset(&rsp, 0, sizeof(rsp));
    strcpy(rsp.TradingDay, "20261216");
    strcpy(rsp.OldInstrumentID, "IF2612");
    strcpy(rsp.ForQuoteSysID, "Q17");
    strcpy(rsp.ForQuoteTime, "09:30:05");
    strcpy(rsp.ActionDay, "20261215");
    strcpy(rsp.ExchangeID, "CFX");
    strcpy(rsp.InstrumentID, "IF2612-C-4000");
    CBody body;
    ASSERT_TRUE(body.set.AddField(&CFTDForQuoteRspField::m_Describe, &rsp));
    const std::vector<unsigned char> bytes = body.Bytes();
    ASSERT_EQ(4u + 169u, bytes.size()) << "a field header and the 169 bytes of ForQuoteRsp";
    EXPECT_EQ(Hex("08 2A 00 A9"), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4))
        << "ForQuoteRsp's field header: FID 0x082A, length 169";
    for (const TMember& member : members) {
        std::vector<unsigned char> expected(member.text, member.text + strlen(member.text));
        expected.resize(member.width, 0);
        // Skips the four header bytes to reach the member's stream offset.
        const auto at = bytes.begin() + 4 + static_cast<long>(member.streamOffset);
        EXPECT_EQ(expected, std::vector<unsigned char>(at, at + static_cast<long>(member.width)))
            << "ForQuoteRsp." << member.name << " at wire bytes " << member.streamOffset << ".."
            << member.streamOffset + member.width - 1 << " of the field";
    }
}

TEST(FieldCatalogueTest, DecodesAShortFieldWithTheLaterMembersZeroed)
{
    // 85 bytes expected; 10 received: ErrorID whole, ErrorMsg cut, so it is zeroed.
    const std::vector<unsigned char> wire = Hex("FF FF FF FE 61 62 63 64 65 66");
    CFTDRspInfoField info;
    // Filled with 'Z' so any byte the decoder leaves alone shows up.
    memset(&info, 'Z', sizeof(info));
    CFTDRspInfoField::m_Describe.StreamToStruct(reinterpret_cast<char*>(&info),
                                                reinterpret_cast<const char*>(wire.data()), 10);
    // The first four wire bytes form the big-endian int -2.
    EXPECT_EQ(-2, info.ErrorID);
    // The 6 bytes after ErrorID fall short of ErrorMsg's 81 (85 - 4), so the whole member is
    // zeroed instead of partly filled.
    for (char c : info.ErrorMsg) {
        ASSERT_EQ('\0', c);
    }
}

TEST(FieldCatalogueTest, PublicRecordsShareTheFieldLayout)
{
    CVemraFtdcInputOrderField order;
    memset(&order, 0, sizeof(order));
    strcpy(order.BrokerID, "9999");
    order.SessionReqSeq = 7;
    order.LimitPrice = 3.25;
    CFTDInputOrderField field;
    // A raw byte copy across types works because both share size and layout, as the static_asserts
    // above require.
    memcpy(&field, &order, sizeof(field));
    EXPECT_STREQ("9999", field.BrokerID);
    EXPECT_EQ(7, field.SessionReqSeq);
    EXPECT_EQ(3.25, field.LimitPrice);
    // Fixes one public member's offset at compile time.
    static_assert(offsetof(CVemraFtdcRspUserLoginField, SessionID) == 92, "SessionID");
    static_assert(sizeof(CVemraFtdcRspAuthenticateField::AppType) == 1, "one-byte code");
}

// Wire positions of members of the later field types, each the sum of the sizes before it.
TEST(FieldCatalogueTest, LaterTypesPlaceTheirMembersOnTheWire)
{
    struct TExpected
    {
        const CFieldDescribe* describe;
        const char* member;
        int type, streamOffset, size;
    };
    // CaptchaInfoLen at 27 with 4 bytes puts CaptchaInfo at 31, and 31 + 2561 = 2592, the stream
    // size checked earlier.
    const TExpected cases[] = {
        {&CFTDRspGenUserCaptchaField::m_Describe, "CaptchaInfoLen", MT_INT, 27, 4},
        {&CFTDRspGenUserCaptchaField::m_Describe, "CaptchaInfo", MT_STRING, 31, 2561},
        {&CFTDReqUserLoginWithCaptchaField::m_Describe, "Captcha", MT_STRING, 183, 41},
        {&CFTDReqUserLoginWithCaptchaField::m_Describe, "ClientIPPort", MT_INT, 224, 4},
        {&CFTDReqUserLoginWithCaptchaField::m_Describe, "ClientIPAddress", MT_STRING, 228, 33},
        {&CFTDReqUserLoginWithTextField::m_Describe, "Text", MT_STRING, 183, 41},
        {&CFTDReqUserLoginWithTextField::m_Describe, "ClientIPAddress", MT_STRING, 228, 33},
        {&CFTDReqUserLoginWithOTPField::m_Describe, "OTPPassword", MT_STRING, 183, 41},
        {&CFTDReqUserLoginWithOTPField::m_Describe, "ClientIPAddress", MT_STRING, 228, 33},
        {&CFTDUserSystemInfoField::m_Describe, "ClientSystemInfoLen", MT_INT, 27, 4},
        {&CFTDUserSystemInfoField::m_Describe, "ClientSystemInfo", MT_STRING, 31, 273},
        {&CFTDUserSystemInfoField::m_Describe, "ClientIPPort", MT_INT, 320, 4},
        {&CFTDUserSystemInfoField::m_Describe, "ClientLoginRemark", MT_STRING, 399, 151},
        {&CFTDMulticastGroupInfoField::m_Describe, "GroupPort", MT_INT, 16, 4},
        {&CFTDMulticastGroupInfoField::m_Describe, "SourceIP", MT_STRING, 20, 16},
        {&CFTDRspApiHandshakeField::m_Describe, "FrontHandshakeData", MT_STRING, 4, 301},
        {&CFTDRspApiHandshakeField::m_Describe, "IsApiAuthEnabled", MT_INT, 305, 4},
        {&CFTDReqVerifyApiKeyField::m_Describe, "ApiHandshakeData", MT_STRING, 4, 301},
        {&CFTDRiskSettleInvstPositionField::m_Describe, "LongFrozenAmount", MT_DOUBLE, 124, 8},
        {&CFTDRiskSettleInvstPositionField::m_Describe, "InvestUnitID", MT_STRING, 366, 17},
        {&CFTDRiskSettleInvstPositionField::m_Describe, "TasPositionCost", MT_DOUBLE, 395, 8},
        {&CFTDReqUserLoginSMField::m_Describe, "BrokerName", MT_STRING, 261, 81},
        {&CFTDReqUserLoginSMField::m_Describe, "AuthCode", MT_STRING, 342, 17},
        {&CFTDReqUserLoginSMField::m_Describe, "AppID", MT_STRING, 359, 33},
        {&CFTDReqUserLoginSMField::m_Describe, "PIN", MT_STRING, 392, 41},
        {&CFTDSyncDelaySwapFrozenField::m_Describe, "FromRemainSwap", MT_DOUBLE, 43, 8},
        {&CFTDSyncDelaySwapFrozenField::m_Describe, "IsManualSwap", MT_INT, 51, 4},
    };
    for (const TExpected& c : cases) {
        // Failures name both type and member.
        SCOPED_TRACE(std::string(c.describe->GetName()) + "." + c.member);
        const TMemberDesc* found = FindMember(c.describe, c.member);
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(c.type, found->nType);
        EXPECT_EQ(c.streamOffset, found->nStreamOffset);
        EXPECT_EQ(c.size, found->nSize);
    }
    // Each stream size is its last member's offset plus size: 228 + 33 = 261 for the three login
    // variants, 399 + 151 = 550, 20 + 16 = 36, 305 + 4 = 309, 4 + 301 = 305, 395 + 8 = 403, 392 +
    // 41 = 433 and 51 + 4 = 55.
    const std::pair<const CFieldDescribe*, int> streamSizes[] = {
        {&CFTDReqUserLoginWithCaptchaField::m_Describe, 261},
        {&CFTDReqUserLoginWithTextField::m_Describe, 261},
        {&CFTDReqUserLoginWithOTPField::m_Describe, 261},
        {&CFTDUserSystemInfoField::m_Describe, 550},
        {&CFTDMulticastGroupInfoField::m_Describe, 36},
        {&CFTDRspApiHandshakeField::m_Describe, 309},
        {&CFTDReqVerifyApiKeyField::m_Describe, 305},
        {&CFTDRiskSettleInvstPositionField::m_Describe, 403},
        {&CFTDReqUserLoginSMField::m_Describe, 433},
        {&CFTDSyncDelaySwapFrozenField::m_Describe, 55},
    };
    for (const auto& s : streamSizes) {
        EXPECT_EQ(s.second, s.first->GetStreamSize()) << s.first->GetName();
    }
}

TEST(FieldCatalogueTest, MulticastGroupTravelsWithItsPortBigEndian)
{
    CFTDMulticastGroupInfoField group;
    memset(&group, 0, sizeof(group));
    strcpy(group.GroupIP, "239.1.1.1");
    group.GroupPort = 5001;
    strcpy(group.SourceIP, "10.0.0.1");
    CBody body;
    ASSERT_TRUE(body.set.AddField(&CFTDMulticastGroupInfoField::m_Describe, &group));
    // Header length 0x24 is the 36-byte stream, and the port 5001 is 0x1389 big-endian.
    EXPECT_EQ(Hex("40 17 00 24"                                        // FID 0x4017, 36 bytes
                  "32 33 39 2E 31 2E 31 2E 31 00 00 00 00 00 00 00"    // GroupIP c16
                  "00 00 13 89"                                        // GroupPort 5001
                  "31 30 2E 30 2E 30 2E 31 00 00 00 00 00 00 00 00"),  // SourceIP c16
              body.Bytes());
}

// A front that sends only the first member of the query limits: the second reads 0.
TEST(FieldCatalogueTest, QueryLimitsWithOnlyTheirFirstFourBytes)
{
    const std::vector<unsigned char> wire = Hex("00 00 00 05");
    CFTDQueryFreqField freq;
    // Filled with 0x5A so a member left undecoded would not read 0.
    memset(&freq, 0x5A, sizeof(freq));
    CFTDQueryFreqField::m_Describe.StreamToStruct(reinterpret_cast<char*>(&freq),
                                                  reinterpret_cast<const char*>(wire.data()), 4);
    EXPECT_EQ(5, freq.QueryFreq);
    // Only four wire bytes arrived, so the second member is zeroed rather than left as it was.
    EXPECT_EQ(0, freq.FTDPkgFreq);
}

// Dumps mask login codes and passwords of every spelling the catalogue uses, nothing else.
TEST(FieldCatalogueTest, SecretMembersOfTheCatalogueAreMarked)
{
    struct TCase
    {
        const CFieldDescribe* describe;
        const char* member;
        bool secret;
    };
    const TCase cases[] = {
        {&CFTDReqUserLoginSMField::m_Describe, "PIN", true},
        {&CFTDReqUserLoginSMField::m_Describe, "AuthCode", true},
        {&CFTDReqUserLoginSMField::m_Describe, "Password", true},
        {&CFTDReqUserLoginWithTextField::m_Describe, "Text", true},
        {&CFTDReqUserLoginWithCaptchaField::m_Describe, "Captcha", true},
        {&CFTDReqUserLoginWithOTPField::m_Describe, "OTPPassword", true},
        {&CFTDReserveOpenAccountConfirmField::m_Describe, "BookPsw", true},
        {&CFTDReserveOpenAccountConfirmField::m_Describe, "BankPassWord", true},
        {&CFTDReserveOpenAccountConfirmField::m_Describe, "Digest", false},
        {&CFTDReqUserLoginSMField::m_Describe, "AppID", false},
        {&CFTDRspGenUserTextField::m_Describe, "UserTextSeq", false},
        {&CFTDReqApiHandshakeField::m_Describe, "CryptoKeyVersion", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.describe->GetName()) + "." + c.member);
        const TMemberDesc* found = FindMember(c.describe, c.member);
        ASSERT_NE(nullptr, found);
        // The flag must match both ways: secret members set, and non-secret neighbours in the same
        // types, such as Digest and AppID, clear.
        EXPECT_EQ(c.secret, found->bSecret);
    }
}
