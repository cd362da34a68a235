#include "userapi_qe/udpmdprotocol/UdpMDPackage.h"

#include <langinfo.h>

#include <cfenv>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ftdfield/FTDFields.h"
#include "userapi_qe/NearZeroRule.h"

namespace {

const char kLeadDepth = '`';
const char kLeadForQuote = '#';
const char kFieldEnd = '^';
const char kRecordEnd = '~';
const unsigned char kNoValue = 0xFF;
const char kLoginTag[] = "`0x00003000";
const char kLoginAnswerTag[] = "`0x00003001";
const size_t kTagLength = 11;
const size_t kNumericLook = 63;
const size_t kTextLook = 511;

// What strtol(text, nullptr, 10) gives. from_chars reads the same characters where it reads
// a value at all (a '-' or a digit first, no overflow); any other text goes to strtol.
long ReadLong(const char* text)
{
    long value = 0;
    if (std::from_chars(text, text + strlen(text), value).ec == std::errc()) {
        return value;
    }
    return strtol(text, nullptr, 10);
}

// Whether numbers may be read by the decimal reader below and by from_chars: the locale's
// decimal point is '.' and the rounding mode to nearest (which from_chars does not always
// follow). Asked once a record.
bool NumbersReadPlainly()
{
    const char* radix = nl_langinfo(RADIXCHAR);
    return radix[0] == '.' && radix[1] == '\0' && fegetround() == FE_TONEAREST;
}

// What strtod(text, nullptr) gives. The text a feed writes, an optional '-' and decimal
// digits (a fraction and an exponent may follow), is read by from_chars when plainly (see
// NumbersReadPlainly), which reads the same characters and rounds them to nearest as strtod
// does; the rest goes to strtod: leading space or '+', a hexadecimal number (from_chars would
// stop at its 'x'), infinities and NaNs, a number out of range, and any number at all when
// not plainly.
double ReadDouble(const char* text, bool plainly)
{
    const char* digits = text[0] == '-' ? text + 1 : text;
    if (plainly && digits[0] >= '0' && digits[0] <= '9' && digits[1] != 'x' && digits[1] != 'X') {
        double value = 0;
        if (std::from_chars(text, text + strlen(text), value).ec == std::errc()) {
            return value;
        }
    }
    return strtod(text, nullptr);
}

// Any 19 decimal digits fit in 64 bits, and with one before the point at most 18 follow it,
// whose power of ten a double holds exactly (as it does up to 10^22).
const long kMostDecimalDigits = 19;
const double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                               1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
const long kMostIntegerDigits = 18;  // any 18 digits fit in a long
const uint64_t kMostExactMantissa = 1ULL << 53;

// Reads the decimal digits from p up to end into mantissa (times ten for each, wrapping past
// 2^64) and moves p past them; their number. A run longer than a short number's 19 digits
// is refused whatever its length, so where the window holds 20 more bytes only those are
// looked at (without a look at end) and a longer run counts 20.
[[gnu::always_inline]] inline long ReadDigits(const char*& p, const char* end, uint64_t& mantissa)
{
    const char* first = p;
    if (end - p > kMostDecimalDigits) {
#pragma GCC unroll 20
        for (long i = 0; i <= kMostDecimalDigits; i++) {
            const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(p[i])) - '0';
            if (digit >= 10) {
                p += i;
                return i;
            }
            mantissa = mantissa * 10 + digit;
        }
        p += kMostDecimalDigits + 1;
        return kMostDecimalDigits + 1;
    }
    for (; p < end; p++) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
        if (digit >= 10) {
            break;
        }
        mantissa = mantissa * 10 + digit;
    }
    return p - first;
}

// A field from text up to end that is an optional '-', at least one decimal digit, and an
// optional '.' with decimal digits, ended by '^': at most 19 digits in all (leading zeros
// counted), making at most 2^53. Its digits are an integer and a power of ten that a double
// holds exactly, so one division gives the value strtod gives when rounding to nearest (its
// at most 21 characters are within what a numeric field is read from). The value and the
// position of the '^' when so; false otherwise.
[[gnu::always_inline]] inline bool ReadShortDecimal(const char* text, const char* end,
                                                    double* value, const char** caret)
{
    const char* p = text;
    const bool negative = p < end && *p == '-';
    p += negative ? 1 : 0;
    uint64_t mantissa = 0;
    long digits = ReadDigits(p, end, mantissa);
    if (digits == 0) {
        return false;
    }
    long fraction = 0;
    if (p < end && *p == '.') {
        p++;
        fraction = ReadDigits(p, end, mantissa);
        digits += fraction;
    }
    if (p >= end || *p != kFieldEnd || digits > kMostDecimalDigits ||
        mantissa > kMostExactMantissa) {
        return false;
    }
    const double whole = negative ? -static_cast<double>(mantissa) : static_cast<double>(mantissa);
    *value = fraction == 0 ? whole : whole / kPowersOfTen[fraction];
    *caret = p;
    return true;
}

// A field from text up to end that is an optional '-' and 1 to 18 decimal digits, ended by
// '^': its value (what strtol gives) and the position of the '^'; false otherwise.
[[gnu::always_inline]] inline bool ReadShortInteger(const char* text, const char* end, long* value,
                                                    const char** caret)
{
    const char* p = text;
    const bool negative = p < end && *p == '-';
    p += negative ? 1 : 0;
    uint64_t magnitude = 0;
    const long digits = ReadDigits(p, end, magnitude);
    if (digits == 0 || digits > kMostIntegerDigits || p >= end || *p != kFieldEnd) {
        return false;
    }
    *value = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    *caret = p;
    return true;
}

// The position past a no-value byte at position and its '^' (the window's end at most).
inline int PastNoValue(int position, int length)
{
    return position + 2 < length ? position + 2 : length;
}

}  // namespace

CUdpMDPackage::CUdpMDPackage() : m_fieldText{}, m_bWriteFailed(false)
{
}

CUdpMDPackage::~CUdpMDPackage()
{
}

CUdpMDPackage* CUdpMDPackage::CreatePackage(int reserve)
{
    CUdpMDPackage* package = new CUdpMDPackage();
    package->ConstructAllocate(UDPMD_PACKAGE_SIZE, reserve);
    return package;
}

int CUdpMDPackage::GetActiveID()
{
    return 2;
}

int CUdpMDPackage::ValidPackage()
{
    return Length();
}

int CUdpMDPackage::MakePackage()
{
    return 0;
}

unsigned int CUdpMDPackage::GetTID()
{
    int length = Length();
    if (length <= 0) {
        return UDPMD_TID_NONE;
    }
    const char* data = Address();
    if (static_cast<size_t>(length) >= kTagLength) {
        if (memcmp(data, kLoginTag, kTagLength) == 0) {
            return UDPMD_TID_LOGIN;
        }
        if (memcmp(data, kLoginAnswerTag, kTagLength) == 0) {
            return UDPMD_TID_LOGIN_ANSWER;
        }
    }
    if (data[0] == kLeadDepth) {
        return UDPMD_TID_DEPTH_MARKET_DATA;
    }
    if (data[0] == kLeadForQuote) {
        return UDPMD_TID_FOR_QUOTE_RSP;
    }
    return UDPMD_TID_NONE;
}

unsigned int CUdpMDPackage::GetTCPSessionID()
{
    unsigned int tid = GetTID();
    if (tid != UDPMD_TID_LOGIN && tid != UDPMD_TID_LOGIN_ANSWER) {
        return 0;
    }
    size_t rest = static_cast<size_t>(Length()) - kTagLength;
    char digits[kNumericLook + 1];
    size_t length = rest < kNumericLook ? rest : kNumericLook;
    memcpy(digits, Address() + kTagLength, length);
    digits[length] = '\0';
    return static_cast<unsigned int>(ReadLong(digits));
}

bool CUdpMDPackage::BeginRecord()
{
    m_bWriteFailed = false;
    char* start = AllocateMax();
    if (start == nullptr) {
        m_bWriteFailed = true;
        return false;
    }
    SetData(start, 0);
    return true;
}

bool CUdpMDPackage::Append(const char* bytes, size_t length, size_t keep)
{
    if (m_pPackageBuffer == nullptr || m_bWriteFailed) {
        m_bWriteFailed = true;
        return false;
    }
    char* end = m_pPackageBuffer->Data() + m_pPackageBuffer->Length();
    if (length + keep > static_cast<size_t>(end - m_pTail)) {
        m_bWriteFailed = true;
        return false;
    }
    memcpy(m_pTail, bytes, length);
    m_pTail += length;
    return true;
}

bool CUdpMDPackage::AppendText(const char* text, size_t maxLength)
{
    const char* value = text != nullptr ? text : "";
    size_t length = strnlen(value, maxLength);
    // The field, its '^', then room for the closing '~' and NUL.
    return Append(value, length, 3) && Append(&kFieldEnd, 1, 2);
}

int CUdpMDPackage::EndRecord()
{
    if (!Append(&kRecordEnd, 1, 1)) {
        if (BeginRecord()) {
            m_bWriteFailed = true;
        }
        return -1;
    }
    *m_pTail = '\0';
    return Length();
}

bool CUdpMDPackage::setLongField(const unsigned int& value)
{
    if (value == 0xFFFFFFFFu) {
        char none = static_cast<char>(kNoValue);
        return Append(&none, 1, 3) && Append(&kFieldEnd, 1, 2);
    }
    char text[16];
    int length = snprintf(text, sizeof(text), "%d", static_cast<int>(value));
    return Append(text, static_cast<size_t>(length), 3) && Append(&kFieldEnd, 1, 2);
}

bool CUdpMDPackage::setDoubleField(const double& value)
{
    if (!(value < DBL_MAX)) {
        char none = static_cast<char>(kNoValue);
        return Append(&none, 1, 3) && Append(&kFieldEnd, 1, 2);
    }
    // -DBL_MAX with three decimals takes 313 characters.
    char text[400];
    int length = snprintf(text, sizeof(text), "%.3f", value);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(text)) {
        m_bWriteFailed = true;
        return false;
    }
    return Append(text, static_cast<size_t>(length), 3) && Append(&kFieldEnd, 1, 2);
}

bool CUdpMDPackage::setStringField(const char* text)
{
    return AppendText(text, static_cast<size_t>(UDPMD_PACKAGE_SIZE));
}

int CUdpMDPackage::MakeLogin(const char* tag, unsigned int sessionId)
{
    if (!BeginRecord()) {
        return -1;
    }
    char text[32];
    int length = snprintf(text, sizeof(text), "%s%d", tag, static_cast<int>(sessionId));
    if (!Append(text, static_cast<size_t>(length), 2)) {
        return -1;
    }
    return EndRecord();
}

int CUdpMDPackage::makeUserLogin(const unsigned int& sessionId)
{
    return MakeLogin(kLoginTag, sessionId);
}

int CUdpMDPackage::makeRspUserLogin(const unsigned int& sessionId)
{
    return MakeLogin(kLoginAnswerTag, sessionId);
}

int CUdpMDPackage::makeMarketData(const unsigned int& sequence, CFTDDepthMarketDataField* field)
{
    if (field == nullptr || !BeginRecord()) {
        return -1;
    }
    const CFTDDepthMarketDataField& f = *field;
    Append(&kLeadDepth, 1, 2);
    setLongField(sequence);
    AppendText(f.InstrumentID, sizeof(f.InstrumentID));
    const double prices1[] = {f.LastPrice, f.PreSettlementPrice, f.PreClosePrice, f.PreOpenInterest,
                              f.OpenPrice, f.HighestPrice,       f.LowestPrice};
    for (double price : prices1) {
        setDoubleField(price);
    }
    setLongField(static_cast<unsigned int>(f.Volume));
    const double prices2[] = {f.Turnover, f.OpenInterest, f.ClosePrice, f.SettlementPrice};
    for (double price : prices2) {
        setDoubleField(price);
    }
    AppendText(f.UpdateTime, sizeof(f.UpdateTime));
    setLongField(static_cast<unsigned int>(f.UpdateMillisec));
    setDoubleField(f.BidPrice1);
    setLongField(static_cast<unsigned int>(f.BidVolume1));
    setDoubleField(f.AskPrice1);
    setLongField(static_cast<unsigned int>(f.AskVolume1));
    AppendText(f.ExchangeID, sizeof(f.ExchangeID));
    const double prices3[] = {f.UpperLimitPrice, f.LowerLimitPrice, f.PreDelta, f.CurrDelta};
    for (double price : prices3) {
        setDoubleField(price);
    }
    AppendText(f.ActionDay, sizeof(f.ActionDay));
    return EndRecord();
}

int CUdpMDPackage::makeForQuoteRsp(CFTDForQuoteRspField* field)
{
    if (field == nullptr || !BeginRecord()) {
        return -1;
    }
    const CFTDForQuoteRspField& f = *field;
    Append(&kLeadForQuote, 1, 2);
    AppendText(f.TradingDay, sizeof(f.TradingDay));
    AppendText(f.InstrumentID, sizeof(f.InstrumentID));
    AppendText(f.ForQuoteSysID, sizeof(f.ForQuoteSysID));
    AppendText(f.ForQuoteTime, sizeof(f.ForQuoteTime));
    AppendText(f.ActionDay, sizeof(f.ActionDay));
    AppendText(f.ExchangeID, sizeof(f.ExchangeID));
    return EndRecord();
}

int CUdpMDPackage::FindField(int& position, bool numeric, const char** text, size_t* size)
{
    *text = "";
    *size = 0;
    const int length = Length();
    if (position < 0 || position >= length) {
        return 0;
    }
    const char* data = Address();
    if (numeric && static_cast<unsigned char>(data[position]) == kNoValue) {
        position = PastNoValue(position, length);
        return -2;
    }
    const char* start = data + position;
    const char* end = data + length;
    // One pass to the '^'; a '~' or NUL before it ends the record there.
    for (const char* p = start; p < end; p++) {
        if (*p == kFieldEnd) {
            *text = start;
            *size = static_cast<size_t>(p - start);
            position = static_cast<int>(p - data) + 1;
            return 1;
        }
        if (*p == kRecordEnd || *p == '\0') {
            position = static_cast<int>(p - data);
            return 0;
        }
    }
    position = length;
    return 0;
}

int CUdpMDPackage::ReadField(int& position, bool numeric, size_t maxLength)
{
    const char* text = nullptr;
    size_t size = 0;
    const int found = FindField(position, numeric, &text, &size);
    if (size > maxLength) {
        size = maxLength;
    }
    memcpy(m_fieldText, text, size);
    m_fieldText[size] = '\0';
    return found;
}

long CUdpMDPackage::ReadLongField(int& position)
{
    const char* data = Address();
    long value = 0;
    const char* caret = nullptr;
    const int length = Length();
    if (position >= 0 && position < length) {
        if (static_cast<unsigned char>(data[position]) == kNoValue) {
            position = PastNoValue(position, length);
            return -1;
        }
        if (ReadShortInteger(data + position, data + length, &value, &caret)) {
            position = static_cast<int>(caret - data) + 1;
            return value;
        }
    }
    return ReadLongFieldAsTheCLibrary(position);
}

long CUdpMDPackage::ReadLongFieldAsTheCLibrary(int& position)
{
    const int found = ReadField(position, true, kNumericLook);
    if (found == -2) {
        return -1;
    }
    return found == 1 ? ReadLong(m_fieldText) : 0;
}

double CUdpMDPackage::ReadPriceField(int& position, bool plainly)
{
    const char* data = Address();
    double value = 0;
    const char* caret = nullptr;
    const int length = Length();
    if (position >= 0 && position < length) {
        if (static_cast<unsigned char>(data[position]) == kNoValue) {
            position = PastNoValue(position, length);
            return DBL_MAX;
        }
        if (plainly && ReadShortDecimal(data + position, data + length, &value, &caret)) {
            position = static_cast<int>(caret - data) + 1;
            return ApplyNearZeroRule(value);
        }
    }
    return ReadPriceFieldAsTheCLibrary(position, plainly);
}

double CUdpMDPackage::ReadPriceFieldAsTheCLibrary(int& position, bool plainly)
{
    const int found = ReadField(position, true, kNumericLook);
    if (found == -2) {
        return DBL_MAX;
    }
    return found == 1 ? ApplyNearZeroRule(ReadDouble(m_fieldText, plainly)) : 0.0;
}

template <size_t size>
void CUdpMDPackage::ReadTextField(int& position, char (&member)[size], size_t width)
{
    static_assert(size > 0, "empty member");
    const char* text = nullptr;
    size_t length = 0;
    FindField(position, false, &text, &length);
    const size_t most = width < size - 1 ? width : size - 1;
    if (length > most) {
        length = most;
    }
    memcpy(member, text, length);
    member[length] = '\0';
}

const char* CUdpMDPackage::getFieldAsString(int& position)
{
    ReadField(position, false, kTextLook);
    return m_fieldText;
}

long CUdpMDPackage::getFieldAsLong(int& position)
{
    return ReadLongField(position);
}

double CUdpMDPackage::getFieldAsDouble(int& position)
{
    return ReadPriceField(position, NumbersReadPlainly());
}

int CUdpMDPackage::getMarketData(unsigned int& sequence, CFTDDepthMarketDataField* field)
{
    CFTDDepthMarketDataField& f = *field;
    const bool plainly = NumbersReadPlainly();
    int position = 1;
    sequence = static_cast<unsigned int>(ReadLongField(position));
    ReadTextField(position, f.InstrumentID, 80);
    double* prices1[] = {&f.LastPrice, &f.PreSettlementPrice, &f.PreClosePrice, &f.PreOpenInterest,
                         &f.OpenPrice, &f.HighestPrice,       &f.LowestPrice};
    for (double* price : prices1) {
        *price = ReadPriceField(position, plainly);
    }
    f.Volume = static_cast<int>(ReadLongField(position));
    double* prices2[] = {&f.Turnover, &f.OpenInterest, &f.ClosePrice, &f.SettlementPrice};
    for (double* price : prices2) {
        *price = ReadPriceField(position, plainly);
    }
    ReadTextField(position, f.UpdateTime, 8);
    f.UpdateMillisec = static_cast<int>(ReadLongField(position));
    f.BidPrice1 = ReadPriceField(position, plainly);
    f.BidVolume1 = static_cast<int>(ReadLongField(position));
    f.AskPrice1 = ReadPriceField(position, plainly);
    f.AskVolume1 = static_cast<int>(ReadLongField(position));
    ReadTextField(position, f.ExchangeID, 8);
    double* prices3[] = {&f.UpperLimitPrice, &f.LowerLimitPrice, &f.PreDelta, &f.CurrDelta};
    for (double* price : prices3) {
        *price = ReadPriceField(position, plainly);
    }
    ReadTextField(position, f.ActionDay, 8);
    return 0;
}

int CUdpMDPackage::getForQuoteRsp(CFTDForQuoteRspField* field)
{
    CFTDForQuoteRspField& f = *field;
    int position = 1;
    ReadTextField(position, f.TradingDay, 8);
    ReadTextField(position, f.InstrumentID, 80);
    ReadTextField(position, f.ForQuoteSysID, 20);
    ReadTextField(position, f.ForQuoteTime, 8);
    ReadTextField(position, f.ActionDay, 8);
    ReadTextField(position, f.ExchangeID, 8);
    return 0;
}
