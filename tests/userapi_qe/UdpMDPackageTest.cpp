// Text records of the UDP and multicast market-data feeds: kinds, exact bytes of the
// writers, reading of values, missing values, records cut short and received bytes that
// end without a terminator.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <memory>
#include <string>

#include "ftdfield/FTDFields.h"
#include "userapi_qe/udpmdprotocol/UdpMDPackage.h"

namespace {

// A package whose window holds exactly bytes (no terminator after them unless given).
class TRecord
{
public:
    // Copies bytes and then after into one buffer but gives the window only bytes.size(). The
    // after bytes sit just past the end like leftovers of a longer datagram in a reused receive
    // buffer. Both together must fit in UDPMD_PACKAGE_SIZE.
    explicit TRecord(const std::string& bytes, const std::string& after = "")
    {
        m_package.ConstructAllocate(UDPMD_PACKAGE_SIZE, 0);
        char* head = m_package.AllocateMax();
        memcpy(head, bytes.data(), bytes.size());
        memcpy(head + bytes.size(), after.data(), after.size());
        // For example, TRecord("`5^AB", "C^1.5^") writes 11 bytes, but Length() is 5, so readers
        // must stop at the fifth byte.
        m_package.SetData(head, static_cast<int>(bytes.size()));
    }
    // Lets a test call the package through the record, as in r->GetTID().
    CUdpMDPackage* operator->() { return &m_package; }
    CUdpMDPackage* get() { return &m_package; }

private:
    CUdpMDPackage m_package;
};

std::string Window(CUdpMDPackage* p)
{
    // Copies exactly Length() bytes, so comparisons count embedded NULs and ignore anything
    // written past the window.
    return std::string(p->Address(), static_cast<size_t>(p->Length()));
}

// The characters of a literal, NULs within it included.
template <size_t size>
std::string AllOf(const char (&text)[size])
{
    // size - 1 drops only the literal's final NUL and keeps NULs inside it. AllOf("\0^") is 2
    // bytes, where constructing from a const char* would give an empty string.
    return std::string(text, size - 1);
}

CFTDDepthMarketDataField ZeroDepth()
{
    CFTDDepthMarketDataField f;
    // Zeroing every member, including those no record carries, is what makes the later checks for
    // 0 and "" meaningful.
    memset(&f, 0, sizeof(f));
    return f;
}

TEST(UdpMDPackageTest, KindsByLeadCharacters)
{
    struct
    {
        const char* bytes;
        // The GetTID result expected for those lead bytes. A '`' with a prefix shorter than ten
        // characters falls back to the plain '`' kind, and an unknown lead byte or an empty window
        // gives 0.
        unsigned int tid;
    } cases[] = {{"`0x00003000123~", 0x3000}, {"`0x00003001", 0x3001},
                 {"`0x0000300177~", 0x3001},  {"`0x0000300", 0xF101},
                 {"`7^IF1^~", 0xF101},        {"#20261213^~", 0xF102},
                 {"x`0x00003000", 0},         {"", 0}};
    for (const auto& c : cases) {
        TRecord r(c.bytes);
        EXPECT_EQ(c.tid, r->GetTID()) << c.bytes;
    }
    // The session id is the decimal after the ten-character prefix. It reads 0 when the window
    // ends right after the prefix, and 0 when the record has no prefix at all.
    EXPECT_EQ(77u, TRecord("`0x0000300177~")->GetTCPSessionID());
    EXPECT_EQ(0u, TRecord("`0x00003001")->GetTCPSessionID());
    EXPECT_EQ(0u, TRecord("`77^~")->GetTCPSessionID());
    EXPECT_EQ(2, TRecord("x")->GetActiveID());
    EXPECT_EQ(4, TRecord("abcd")->ValidPackage());
}

TEST(UdpMDPackageTest, LoginBytes)
{
    CUdpMDPackage p;
    p.ConstructAllocate(UDPMD_PACKAGE_SIZE, 0);
    // The return is the record length: 1 lead byte + 10 prefix characters + "123" + '~' = 15.
    EXPECT_EQ(15, p.makeUserLogin(123u));
    EXPECT_EQ("`0x00003000123~", Window(&p));
    // 2147483648u comes out as "-2147483648", printed as a signed 32-bit value: 1 + 10 + 11 + 1 =
    // 23 bytes.
    EXPECT_EQ(23, p.makeRspUserLogin(2147483648u));
    EXPECT_EQ("`0x00003001-2147483648~", Window(&p));
}

TEST(UdpMDPackageTest, DepthRecordBytes)
{
    CFTDDepthMarketDataField f = ZeroDepth();
    strcpy(f.InstrumentID, "IF1");
    f.LastPrice = 1.5;
    f.PreSettlementPrice = DBL_MAX;
    f.Volume = 10;
    strcpy(f.UpdateTime, "09:30:00");
    f.UpdateMillisec = 500;
    f.BidVolume1 = -1;
    f.AskPrice1 = -0.0004;
    strcpy(f.ExchangeID, "CFX");
    f.CurrDelta = 2.0006;
    strcpy(f.ActionDay, "20261213");
    std::unique_ptr<CUdpMDPackage> p(CUdpMDPackage::CreatePackage(16));
    // Prices carry three decimals. DBL_MAX and the -1 of BidVolume1 both become the single byte
    // \xFF, -0.0004 rounds to "-0.000" and 2.0006 to "2.001".
    const std::string expected =
        "`7^IF1^1.500^\xFF^0.000^0.000^0.000^0.000^0.000^10^0.000^0.000^0.000^0.000^09:30:00^500^0."
        "000^\xFF^"
        "-0.000^0^CFX^0.000^0.000^0.000^2.001^20261213^~";
    EXPECT_EQ(static_cast<int>(expected.size()), p->makeMarketData(7u, &f));
    EXPECT_EQ(expected, Window(p.get()));
    // The writer leaves a NUL just past the window that Length() does not count.
    EXPECT_EQ('\0', p->Address()[p->Length()]);
    // The 16 given to CreatePackage is room kept ahead of the record, which starts 16 bytes into
    // the buffer.
    EXPECT_EQ(p->GetPackageBuffer()->Data() + 16, p->Address());
}

TEST(UdpMDPackageTest, ForQuoteRecordBytesAndReading)
{
    CFTDForQuoteRspField f;
    memset(&f, 0, sizeof(f));
    strcpy(f.TradingDay, "20261213");
    strcpy(f.InstrumentID, "IF1");
    strcpy(f.ForQuoteSysID, "Q1");
    strcpy(f.ForQuoteTime, "09:00:01");
    strcpy(f.ActionDay, "20261214");
    strcpy(f.ExchangeID, "CFX");
    strcpy(f.OldInstrumentID, "OLD");
    CUdpMDPackage p;
    p.ConstructAllocate(UDPMD_PACKAGE_SIZE, 0);
    // Only six fields are written, so OldInstrumentID is not carried: 40 bytes in all.
    EXPECT_EQ(40, p.makeForQuoteRsp(&f));
    EXPECT_EQ("#20261213^IF1^Q1^09:00:01^20261214^CFX^~", Window(&p));

    CFTDForQuoteRspField r;
    memset(&r, 0, sizeof(r));
    TRecord in("#20261213^IF1^Q1^09:00:01^20261214^CFX^~");
    EXPECT_EQ(0, in->getForQuoteRsp(&r));
    EXPECT_STREQ("20261213", r.TradingDay);
    EXPECT_STREQ("IF1", r.InstrumentID);
    EXPECT_STREQ("Q1", r.ForQuoteSysID);
    EXPECT_STREQ("09:00:01", r.ForQuoteTime);
    EXPECT_STREQ("20261214", r.ActionDay);
    EXPECT_STREQ("CFX", r.ExchangeID);
    // The reader does not fill OldInstrumentID, so it keeps the memset zero.
    EXPECT_STREQ("", r.OldInstrumentID);
}

TEST(UdpMDPackageTest, LastPriceValues)
{
    struct
    {
        std::string field;
        double value;
    } cases[] = {
        {"\xFF", DBL_MAX}, {"0.0000000001", 0.0}, {"-12.5", -12.5}, {"", 0.0}, {"  7.25x", 7.25}};
    for (const auto& c : cases) {
        CFTDDepthMarketDataField f = ZeroDepth();
        unsigned int sequence = 0;
        // LastPrice is field 3. The 4.5 after it shows the reader lands on the next field however
        // the previous one was parsed.
        TRecord r("`3^IF1^" + c.field + "^4.5^~");
        r->getMarketData(sequence, &f);
        EXPECT_EQ(c.value, f.LastPrice) << c.field;
        EXPECT_EQ(4.5, f.PreSettlementPrice) << c.field;
        EXPECT_EQ(3u, sequence);
    }
}

TEST(UdpMDPackageTest, RecordEndingAfterFifteenFieldsLeavesTheRestZeroAndEmpty)
{
    CFTDDepthMarketDataField f;
    memset(&f, 0x55, sizeof(f));
    unsigned int sequence = 0;
    // The sequence \xFF reads 0xFFFFFFFF. Field 10, Volume, is \xFF and reads -1. The '~' after
    // field 15 ends the record, so "5^6^7^" past the window is never read.
    TRecord r("`\xFF^X^1^2^3^4^5^6^7^\xFF^9^10^11^12^09:00:00^~", "5^6^7^");
    r->getMarketData(sequence, &f);
    // The three members checked below are read from the record. The rest, from UpdateMillisec on,
    // come out 0 or empty, overwriting the 0x55 fill.
    EXPECT_EQ(0xFFFFFFFFu, sequence);
    EXPECT_STREQ("X", f.InstrumentID);
    EXPECT_EQ(7.0, f.LowestPrice);
    EXPECT_EQ(-1, f.Volume);
    EXPECT_EQ(12.0, f.SettlementPrice);
    EXPECT_STREQ("09:00:00", f.UpdateTime);
    EXPECT_EQ(0, f.UpdateMillisec);
    EXPECT_EQ(0.0, f.BidPrice1);
    EXPECT_EQ(0, f.BidVolume1);
    EXPECT_EQ(0.0, f.AskPrice1);
    EXPECT_EQ(0, f.AskVolume1);
    EXPECT_STREQ("", f.ExchangeID);
    EXPECT_EQ(0.0, f.CurrDelta);
    EXPECT_STREQ("", f.ActionDay);
    // Members the record does not carry are not touched.
    EXPECT_EQ(0x55, static_cast<unsigned char>(f.TradingDay[0]));
    EXPECT_EQ(0x55, static_cast<unsigned char>(f.BidVolume2 & 0xFF));
}

TEST(UdpMDPackageTest, ReadingStopsAtTheEndOfTheReceivedBytes)
{
    // The bytes after the window would complete the field; they are not part of the datagram.
    CFTDDepthMarketDataField f = ZeroDepth();
    unsigned int sequence = 0;
    TRecord cut("`5^AB", "C^1.5^");
    cut->getMarketData(sequence, &f);
    EXPECT_EQ(5u, sequence);
    // "AB" is cut by the window's end with no '^', so the whole text reads as missing rather than
    // as "AB".
    EXPECT_STREQ("", f.InstrumentID);
    EXPECT_EQ(0.0, f.LastPrice);

    // Numbers cut by the end of the bytes, where those after would complete them.
    f = ZeroDepth();
    TRecord number("`12", "3^IF1^");
    number->getMarketData(sequence, &f);
    // The sequence is set to 0, overwriting the 5 left by the first read.
    EXPECT_EQ(0u, sequence);
    TRecord price("`5^IF1^70000.5", "00^1.5^");
    price->getMarketData(sequence, &f);
    EXPECT_EQ(5u, sequence);
    EXPECT_STREQ("IF1", f.InstrumentID);
    // "70000.5" would become "70000.500" with the bytes after it, but reads 0 because it runs into
    // the end.
    EXPECT_EQ(0.0, f.LastPrice);

    // A no-value byte as the very last byte.
    f = ZeroDepth();
    TRecord last("`\xFF", "^7^");
    last->getMarketData(sequence, &f);
    EXPECT_EQ(0xFFFFFFFFu, sequence);
    // The instrument stays empty because nothing follows the no-value byte within the window.
    EXPECT_STREQ("", f.InstrumentID);
}

// A reused receive buffer still holds a longer datagram's bytes past the received ones, its
// '^' among them: a number cut by the end of the received bytes reads as missing (0, read
// to the end) whatever follows. Cut inside the digits, after the last digit, after the '.',
// after the sign, at 19 digits (the most a short number takes; fewer than 20 bytes left, so
// every digit is looked at against the end) and at 20, and where the integer part is read
// 20 bytes ahead and the fraction then runs into the end.
TEST(UdpMDPackageTest, NumbersCutByTheEndReadAsMissingWhateverTheBufferHoldsAfterThem)
{
    const struct
    {
        const char* what;
        std::string bytes;
    } after[] = {{"'^'", "^"}, {"'^' and a field", "^7^"}, {"a fraction", ".5^"}, {"a digit", "5^"},
                 {"'~'", "~"}, {"NUL", AllOf("\0^")}};
    const std::string head = "`5^IF1^";
    const char* prices[] = {"7000",
                            "70000",
                            "70000.",
                            "70000.5",
                            "-70000.25",
                            "-",
                            "0000000000000000007",
                            "00000000000000000007",
                            "0.000123456789012345"};
    const char* integers[] = {"12", "-12", "000000000000000012", "0000000000000000012"};
    for (const auto& next : after) {
        for (const char* price : prices) {
            SCOPED_TRACE(std::string("price ") + price + ", then " + next.what);
            TRecord record(head + price, next.bytes);
            CFTDDepthMarketDataField f = ZeroDepth();
            unsigned int sequence = 0;
            record->getMarketData(sequence, &f);
            EXPECT_EQ(5u, sequence);
            EXPECT_STREQ("IF1", f.InstrumentID);
            EXPECT_EQ(0.0, f.LastPrice);
            // Position 7 is the first byte of the LastPrice field, just after "`5^IF1^".
            // getFieldAsDouble moves it by reference.
            int position = static_cast<int>(head.size());
            EXPECT_EQ(0.0, record->getFieldAsDouble(position));
            EXPECT_EQ(record->Length(), position);
        }
        for (const char* integer : integers) {
            SCOPED_TRACE(std::string("sequence ") + integer + ", then " + next.what);
            TRecord record(std::string("`") + integer, next.bytes);
            CFTDDepthMarketDataField f = ZeroDepth();
            // Starting at 1 shows the reader really writes the 0 instead of leaving the value
            // untouched.
            unsigned int sequence = 1;
            record->getMarketData(sequence, &f);
            EXPECT_EQ(0u, sequence);
            EXPECT_STREQ("", f.InstrumentID);
            // Position 1 skips the lead '`'.
            int position = 1;
            EXPECT_EQ(0, record->getFieldAsLong(position));
            EXPECT_EQ(record->Length(), position);
        }
    }
}

TEST(UdpMDPackageTest, RecordEndOrNulWithinTheBytesEndsTheRecord)
{
    // What follows a '~' or NUL inside the received bytes reads as missing: 0 or empty.
    struct
    {
        std::string bytes;
        const char* instrument;
        double lastPrice;
    } cases[] = {{AllOf("`3^IF1^1.5~^2.5^4^~"), "IF1", 0.0},
                 {AllOf("`3^IF1^15\0^2.5^4^~"), "IF1", 0.0},
                 {AllOf("`3^IF1^-7.25^2.5~4^~"), "IF1", -7.25},
                 {AllOf("`3^I~F1^1.5^2.5^4^~"), "", 0.0},
                 {AllOf("`3^I\0F1^1.5^2.5^4^~"), "", 0.0}};
    for (const auto& c : cases) {
        CFTDDepthMarketDataField f = ZeroDepth();
        unsigned int sequence = 0;
        TRecord r(c.bytes);
        r->getMarketData(sequence, &f);
        EXPECT_EQ(3u, sequence);
        EXPECT_STREQ(c.instrument, f.InstrumentID);
        EXPECT_EQ(c.lastPrice, f.LastPrice);
        // PreSettlementPrice and PreClosePrice follow the end mark in every case, so they read 0
        // even though "2.5^4^" comes later in the bytes.
        EXPECT_EQ(0.0, f.PreSettlementPrice);
        EXPECT_EQ(0.0, f.PreClosePrice);
    }
}

TEST(UdpMDPackageTest, LongTextsAreCutToTheirWidths)
{
    CFTDDepthMarketDataField f = ZeroDepth();
    unsigned int sequence = 0;
    std::string id(100, 'A');
    TRecord r(
        "`1^" + id +
        "^1^2^3^4^5^6^7^8^9^10^11^12^0123456789^13^14^15^16^17^EXCHANGE1^18^19^20^21^202612130^~");
    r->getMarketData(sequence, &f);
    // Of 100 'A's, 80 are kept. UpdateTime, ExchangeID and ActionDay keep 8 characters each, and
    // the numbers after each cut text still land in their own fields.
    EXPECT_EQ(std::string(80, 'A'), f.InstrumentID);
    EXPECT_STREQ("01234567", f.UpdateTime);
    EXPECT_STREQ("EXCHANGE", f.ExchangeID);
    EXPECT_STREQ("20261213", f.ActionDay);
    EXPECT_EQ(13, f.UpdateMillisec);
    EXPECT_EQ(17, f.AskVolume1);
    EXPECT_EQ(21.0, f.CurrDelta);
}

TEST(UdpMDPackageTest, WrittenRecordReadsBackRounded)
{
    CFTDDepthMarketDataField f = ZeroDepth();
    strcpy(f.InstrumentID, "cu2612");
    strcpy(f.ExchangeID, "SHFE");
    f.LastPrice = 71234.56789;
    f.HighestPrice = 1e-10;
    f.LowerLimitPrice = -3.25;
    f.UpperLimitPrice = DBL_MAX;
    f.Volume = 123456;
    f.AskVolume1 = -1;
    CUdpMDPackage p;
    p.ConstructAllocate(UDPMD_PACKAGE_SIZE, 0);
    ASSERT_GT(p.makeMarketData(42u, &f), 0);
    CFTDDepthMarketDataField r = ZeroDepth();
    unsigned int sequence = 0;
    EXPECT_EQ(0, p.getMarketData(sequence, &r));
    EXPECT_EQ(42u, sequence);
    EXPECT_STREQ("cu2612", r.InstrumentID);
    EXPECT_STREQ("SHFE", r.ExchangeID);
    // 71234.56789 was written as "71234.568". 1e-10 was written as "0.000" and reads 0.0. DBL_MAX
    // and -1 survive through the no-value byte.
    EXPECT_EQ(71234.568, r.LastPrice);
    EXPECT_EQ(0.0, r.HighestPrice);
    EXPECT_EQ(-3.25, r.LowerLimitPrice);
    EXPECT_EQ(DBL_MAX, r.UpperLimitPrice);
    EXPECT_EQ(123456, r.Volume);
    EXPECT_EQ(-1, r.AskVolume1);
}

TEST(UdpMDPackageTest, RecordThatDoesNotFitIsRefused)
{
    CFTDDepthMarketDataField f = ZeroDepth();
    // In fixed notation with three decimals, -1e300 runs to more than 300 characters, so these
    // four fields make a record longer than the package.
    double* prices[] = {&f.LastPrice, &f.PreSettlementPrice, &f.PreClosePrice, &f.OpenPrice};
    for (double* price : prices) {
        *price = -1e300;
    }
    CUdpMDPackage p;
    p.ConstructAllocate(UDPMD_PACKAGE_SIZE, 0);
    // The refused write returns -1 and leaves an empty window, not a partial record.
    EXPECT_EQ(-1, p.makeMarketData(1u, &f));
    EXPECT_EQ(0, p.Length());
    // The next record is written whole again.
    EXPECT_EQ(15, p.makeUserLogin(123u));
}

}  // namespace
