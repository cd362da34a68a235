#include "userapi_qe/udpmdprotocol/UdpMDPackage.h"

#include <langinfo.h>

#include <cfenv>
#include <cfloat>
#include <charconv>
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

// Copies text into member (an array of size bytes): at most width characters and a NUL.
template <size_t size>
void CutText(char (&member)[size], const char* text, size_t width)
{
    static_assert(size > 0, "empty member");
    size_t length = strnlen(text, width < size - 1 ? width : size - 1);
    memcpy(member, text, length);
    member[length] = '\0';
}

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

// What strtod(text, nullptr) gives. The text a feed writes, an optional '-' and decimal
// digits (a fraction and an exponent may follow), is read by from_chars, which reads the
// same characters and rounds them to nearest as strtod does; the rest goes to strtod:
// leading space or '+', a hexadecimal number (from_chars would stop at its 'x'),
// infinities and NaNs, a number out of range, and any number at all while the locale's
// decimal point is not '.' or the rounding mode not to nearest (which from_chars does not
// always follow).
double ReadDouble(const char* text)
{
    const char* digits = text[0] == '-' ? text + 1 : text;
    const char* radix = nl_langinfo(RADIXCHAR);
    if (digits[0] >= '0' && digits[0] <= '9' && digits[1] != 'x' && digits[1] != 'X' &&
        radix[0] == '.' && radix[1] == '\0' && fegetround() == FE_TONEAREST) {
        double value = 0;
        if (std::from_chars(text, text + strlen(text), value).ec == std::errc()) {
            return value;
        }
    }
    return strtod(text, nullptr);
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

int CUdpMDPackage::ReadField(int& position, bool numeric, size_t maxLength)
{
    m_fieldText[0] = '\0';
    int length = Length();
    if (position < 0 || position >= length) {
        return 0;
    }
    const char* data = Address();
    if (numeric && static_cast<unsigned char>(data[position]) == kNoValue) {
        position = position + 2 < length ? position + 2 : length;
        return -2;
    }
    int end = position;
    while (end < length && data[end] != kFieldEnd && data[end] != '\0' && data[end] != kRecordEnd) {
        end++;
    }
    if (end >= length || data[end] != kFieldEnd) {
        position = end;
        return 0;
    }
    size_t size = static_cast<size_t>(end - position);
    if (size > maxLength) {
        size = maxLength;
    }
    memcpy(m_fieldText, data + position, size);
    m_fieldText[size] = '\0';
    position = end + 1;
    return 1;
}

const char* CUdpMDPackage::getFieldAsString(int& position)
{
    ReadField(position, false, kTextLook);
    return m_fieldText;
}

long CUdpMDPackage::getFieldAsLong(int& position)
{
    int found = ReadField(position, true, kNumericLook);
    if (found == -2) {
        return -1;
    }
    return found == 1 ? ReadLong(m_fieldText) : 0;
}

double CUdpMDPackage::getFieldAsDouble(int& position)
{
    int found = ReadField(position, true, kNumericLook);
    if (found == -2) {
        return DBL_MAX;
    }
    return found == 1 ? ApplyNearZeroRule(ReadDouble(m_fieldText)) : 0.0;
}

int CUdpMDPackage::getMarketData(unsigned int& sequence, CFTDDepthMarketDataField* field)
{
    CFTDDepthMarketDataField& f = *field;
    int position = 1;
    sequence = static_cast<unsigned int>(getFieldAsLong(position));
    CutText(f.InstrumentID, getFieldAsString(position), 80);
    double* prices1[] = {&f.LastPrice, &f.PreSettlementPrice, &f.PreClosePrice, &f.PreOpenInterest,
                         &f.OpenPrice, &f.HighestPrice,       &f.LowestPrice};
    for (double* price : prices1) {
        *price = getFieldAsDouble(position);
    }
    f.Volume = static_cast<int>(getFieldAsLong(position));
    double* prices2[] = {&f.Turnover, &f.OpenInterest, &f.ClosePrice, &f.SettlementPrice};
    for (double* price : prices2) {
        *price = getFieldAsDouble(position);
    }
    CutText(f.UpdateTime, getFieldAsString(position), 8);
    f.UpdateMillisec = static_cast<int>(getFieldAsLong(position));
    f.BidPrice1 = getFieldAsDouble(position);
    f.BidVolume1 = static_cast<int>(getFieldAsLong(position));
    f.AskPrice1 = getFieldAsDouble(position);
    f.AskVolume1 = static_cast<int>(getFieldAsLong(position));
    CutText(f.ExchangeID, getFieldAsString(position), 8);
    double* prices3[] = {&f.UpperLimitPrice, &f.LowerLimitPrice, &f.PreDelta, &f.CurrDelta};
    for (double* price : prices3) {
        *price = getFieldAsDouble(position);
    }
    CutText(f.ActionDay, getFieldAsString(position), 8);
    return 0;
}

int CUdpMDPackage::getForQuoteRsp(CFTDForQuoteRspField* field)
{
    CFTDForQuoteRspField& f = *field;
    int position = 1;
    CutText(f.TradingDay, getFieldAsString(position), 8);
    CutText(f.InstrumentID, getFieldAsString(position), 80);
    CutText(f.ForQuoteSysID, getFieldAsString(position), 20);
    CutText(f.ForQuoteTime, getFieldAsString(position), 8);
    CutText(f.ActionDay, getFieldAsString(position), 8);
    CutText(f.ExchangeID, getFieldAsString(position), 8);
    return 0;
}
