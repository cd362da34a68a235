// The completion of the feeds' depth records from the market-data store, in both feed modes,
// member by member. A text record never carries the trading day, the exchange instrument
// id, levels 2 to 5 or the banding prices: they are the stored record's (banding only in
// the multicast mode; the UDP mode delivers 0). An empty exchange is the stored one; a
// record's own exchange is delivered and not stored. Each of the six prices taken from the
// store is checked both ways: a record without it (no value, or 0) gets the stored value;
// a record with it delivers its own and the store learns it, so the next record without it
// gets that value. Every other member the record carries (its last price, its highest, its
// volume, its first level, ...) is its own, whatever the store holds; the old-width ids and
// the average price come from neither and are delivered empty (0). The stored record and the
// text record give every member a value of its own, none equal to another's, and every
// member of the delivered record is checked, named, so a member taken from the wrong place
// shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ftdfield/FTDFields.h"
#include "userapi_qe/LoopbackFeed.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"

namespace {

// The members a text record carries that are delivered as the record has them, whatever
// the store holds: the field's number in the record, the member, and the record's value
// (each its own, none equal to a stored one).
struct TOwnMember
{
    int field;
    const char* name;
    const char* text;
};

const TOwnMember kOwnMembers[] = {
    {6, "PreOpenInterest", "4006.5"},
    {7, "OpenPrice", "4007.5"},
    {8, "HighestPrice", "4008.5"},
    {9, "LowestPrice", "4009.5"},
    {10, "Volume", "710"},
    {11, "Turnover", "4011.5"},
    {12, "OpenInterest", "4012.5"},
    {13, "ClosePrice", "4013.5"},
    {14, "SettlementPrice", "4014.5"},
    {15, "UpdateTime", "09:30:15"},
    {16, "UpdateMillisec", "716"},
    {17, "BidPrice1", "4017.5"},
    {18, "BidVolume1", "718"},
    {19, "AskPrice1", "4019.5"},
    {20, "AskVolume1", "720"},
    {26, "ActionDay", "20261213"},
};

// A depth record of 26 fields: the members above their own values, the six prices "0"
// (absent), no exchange, some fields replaced (by field number).
std::string DepthRecord(const std::string& instrument, const std::map<int, std::string>& fields)
{
    std::string record = "`";
    for (int i = 1; i <= 26; i++) {
        std::string value = i == 2 ? instrument : i == 21 ? "" : "0";
        for (const TOwnMember& own : kOwnMembers) {
            value = own.field == i ? own.text : value;
        }
        auto found = fields.find(i);
        record += (found != fields.end() ? found->second : value) + "^";
    }
    return record + "~";
}

std::string Exact(double value)
{
    std::ostringstream text;
    text << std::setprecision(17) << value;
    return text.str();
}

// A price the merge takes from the store when the record has none: its field number in the
// text record, its member in the stored and the delivered record, the stored value and a
// record's own (exact in binary and in three decimals, each used once).
struct TTakenPrice
{
    const char* name;
    int field;
    double CFTDDepthMarketDataField::*stored;
    double CVemraFtdcDepthMarketDataField::*delivered;
    double storedValue;
    double ownValue;
};

typedef CFTDDepthMarketDataField TStored;
typedef CVemraFtdcDepthMarketDataField TDelivered;

const TTakenPrice kTakenPrices[] = {
    {"PreSettlementPrice", 4, &TStored::PreSettlementPrice, &TDelivered::PreSettlementPrice, 3999.5,
     4011.5},
    {"PreClosePrice", 5, &TStored::PreClosePrice, &TDelivered::PreClosePrice, 3998.25, 4012.25},
    {"UpperLimitPrice", 22, &TStored::UpperLimitPrice, &TDelivered::UpperLimitPrice, 4399.75,
     4413.75},
    {"LowerLimitPrice", 23, &TStored::LowerLimitPrice, &TDelivered::LowerLimitPrice, 3599.125,
     3614.125},
    {"PreDelta", 24, &TStored::PreDelta, &TDelivered::PreDelta, 0.375, -0.625},
    {"CurrDelta", 25, &TStored::CurrDelta, &TDelivered::CurrDelta, 0.5, -0.875},
};

const double kBandingUpper = 4100.5;
const double kBandingLower = 3900.25;

typedef CFTDDepthMarketDataField TRecord;
static_assert(sizeof(TRecord) == sizeof(TDelivered), "the delivered record is the stored layout");

// Every member of the record type, by its description, a value of its own: a price
// 5000.125 more than its place, a number 500 more, a text "s" and its place.
void GiveEveryMemberItsOwnValue(TRecord* record)
{
    const CFieldDescribe& describe = TRecord::m_Describe;
    char* bytes = reinterpret_cast<char*>(record);
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const TMemberDesc& member = *describe.GetMemberDesc(i);
        char* at = bytes + member.nStructOffset;
        if (member.nType == MT_DOUBLE) {
            const double value = 5000.125 + i;
            memcpy(at, &value, sizeof(value));
        } else if (member.nType == MT_INT) {
            const int value = 500 + i;
            memcpy(at, &value, sizeof(value));
        } else if (member.nType == MT_STRING) {
            snprintf(at, static_cast<size_t>(member.nSize), "s%d", i);
        }
    }
}

// The member of that name set from its text in a feed's record; false when there is none.
bool SetMember(TRecord* record, const char* name, const char* text)
{
    const CFieldDescribe& describe = TRecord::m_Describe;
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const TMemberDesc& member = *describe.GetMemberDesc(i);
        if (strcmp(member.szName, name) != 0) {
            continue;
        }
        char* at = reinterpret_cast<char*>(record) + member.nStructOffset;
        if (member.nType == MT_DOUBLE) {
            const double value = strtod(text, nullptr);
            memcpy(at, &value, sizeof(value));
        } else if (member.nType == MT_INT) {
            const int value = atoi(text);
            memcpy(at, &value, sizeof(value));
        } else {
            snprintf(at, static_cast<size_t>(member.nSize), "%s", text);
        }
        return true;
    }
    return false;
}

// A member's value as text, for a failure.
std::string MemberText(const TMemberDesc& member, const char* at)
{
    if (member.nType == MT_DOUBLE) {
        double value = 0;
        memcpy(&value, at, sizeof(value));
        return Exact(value);
    }
    if (member.nType == MT_INT) {
        int value = 0;
        memcpy(&value, at, sizeof(value));
        return std::to_string(value);
    }
    return "\"" + std::string(at, strnlen(at, static_cast<size_t>(member.nSize))) + "\"";
}

// Every member of the record type, compared by its description: each that differs is named,
// with the rule that says where it comes from.
void ExpectEveryMember(const TRecord& want, const TDelivered& delivered,
                       const std::map<std::string, std::string>& rules)
{
    const CFieldDescribe& describe = TRecord::m_Describe;
    const char* wanted = reinterpret_cast<const char*>(&want);
    const char* got = reinterpret_cast<const char*>(&delivered);
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const TMemberDesc& member = *describe.GetMemberDesc(i);
        const char* w = wanted + member.nStructOffset;
        const char* g = got + member.nStructOffset;
        // Texts up to their terminator; numbers byte for byte (every value here is exact).
        const bool same = member.nType == MT_STRING
                              ? strncmp(w, g, static_cast<size_t>(member.nSize)) == 0
                              : memcmp(w, g, static_cast<size_t>(member.nSize)) == 0;
        auto rule = rules.find(member.szName);
        EXPECT_NE(rules.end(), rule) << member.szName << ": the test gives no rule for it";
        EXPECT_TRUE(same) << member.szName << ": "
                          << (rule != rules.end() ? rule->second : "(no rule)") << "; wanted "
                          << MemberText(member, w) << ", delivered " << MemberText(member, g);
    }
}

CFTDDepthMarketDataField StoredRecord(const std::string& instrument)
{
    CFTDDepthMarketDataField stored;
    memset(&stored, 0, sizeof(stored));
    GiveEveryMemberItsOwnValue(&stored);
    strcpy(stored.InstrumentID, instrument.c_str());
    strcpy(stored.ExchangeInstID, ("x-" + instrument).c_str());
    strcpy(stored.TradingDay, "20261212");
    strcpy(stored.ExchangeID, "CFX");
    for (const TTakenPrice& price : kTakenPrices) {
        stored.*price.stored = price.storedValue;
    }
    SetLevelsTwoToFive(&stored, kStoredLevels);
    stored.BandingUpperPrice = kBandingUpper;
    stored.BandingLowerPrice = kBandingLower;
    return stored;
}

// One record of a case: what it carries for the price under test (the other five are
// absent), its exchange, and what is to be delivered for that price.
struct TStep
{
    const char* what;
    const char* ownText;  // null: the price's own
    const char* exchange;
    bool storedWanted;  // the stored value, else the record's own
};

const TStep kSteps[] = {
    {"the record has no value for it: the stored value is to be delivered", "\xFF", "", true},
    {"the record carries its own: that is to be delivered and stored", nullptr, "SSE", false},
    {"the record has 0 for it, after one that carried its own: the value learnt from that one "
     "is to be delivered",
     "0", "", false},
};

class UdpMDRecordMerge : public CBothFeedModes
{
};

TEST_P(UdpMDRecordMerge, MembersTheRecordLacksComeFromTheStoreAndItsOwnPricesAreLearnt)
{
    const bool multicast = GetParam() == CLoopbackFeed::MULTICAST_FEED;
    CMdRecordingSpi spi;
    CLoopbackFeed feed(GetParam());
    ASSERT_TRUE(feed.Ready());
    feed.Make(&spi);
    ASSERT_TRUE(feed.Start());

    size_t delivered = 0;
    for (const TTakenPrice& price : kTakenPrices) {
        // An instrument of the case's own, stored as the front would store it.
        const std::string instrument = std::string("IF") + std::to_string(price.field);
        CFTDDepthMarketDataField stored = StoredRecord(instrument);
        feed.Api()->OnRtnDepthMarketData(&stored, 0);
        std::vector<char> name(instrument.begin(), instrument.end());
        name.push_back('\0');
        char* instruments[] = {name.data()};
        feed.Api()->SubscribeMarketData(instruments, 1);

        for (const TStep& step : kSteps) {
            SCOPED_TRACE(std::string(price.name) + ", " + step.what);
            const std::string last = std::to_string(delivered + 1) + ".5";
            const std::string record = DepthRecord(
                instrument,
                {{3, last},
                 {21, step.exchange},
                 {price.field, step.ownText != nullptr ? step.ownText : Exact(price.ownValue)}});
            ASSERT_TRUE(feed.Send(record));
            ASSERT_TRUE(spi.WaitDepth(++delivered))
                << "the record " << record << " never reached the application";
            const CVemraFtdcDepthMarketDataField d = spi.Depth().back();
            ASSERT_EQ(delivered + 0.5, d.LastPrice) << "not the record sent";

            // What is to be delivered, member by member, and the rule for each.
            TRecord want;
            memset(&want, 0, sizeof(want));
            std::map<std::string, std::string> rules;
            const char* kOwn = "the record carries its own: that is to be delivered";
            strcpy(want.InstrumentID, instrument.c_str());
            rules["InstrumentID"] = kOwn;
            want.LastPrice = delivered + 0.5;
            rules["LastPrice"] = kOwn;
            for (const TOwnMember& own : kOwnMembers) {
                ASSERT_TRUE(SetMember(&want, own.name, own.text)) << own.name;
                rules[own.name] = kOwn;
            }
            for (const TTakenPrice& other : kTakenPrices) {
                const bool tested = &other == &price;
                want.*other.stored =
                    tested && !step.storedWanted ? other.ownValue : other.storedValue;
                rules[other.name] =
                    tested ? step.what
                           : "the record has 0 for it: the stored value is to be delivered";
            }
            const bool ownExchange = step.exchange[0] != '\0';
            strcpy(want.ExchangeID, ownExchange ? step.exchange : "CFX");
            rules["ExchangeID"] = ownExchange ? "the record's own is to be delivered"
                                              : "the record has none: the stored one is to be "
                                                "delivered (the store never takes a record's own)";
            const char* kStored = "the record carries none: the stored one is to be delivered";
            strcpy(want.TradingDay, stored.TradingDay);
            rules["TradingDay"] = kStored;
            strcpy(want.ExchangeInstID, stored.ExchangeInstID);
            rules["ExchangeInstID"] = kStored;
            SetLevelsTwoToFive(&want, kStoredLevels);
            for (int level = 2; level <= 5; level++) {
                for (const char* member : {"BidPrice", "BidVolume", "AskPrice", "AskVolume"}) {
                    rules[member + std::to_string(level)] =
                        "levels 2 to 5: the record carries none, the stored ones are to be "
                        "delivered";
                }
            }
            want.BandingUpperPrice = multicast ? kBandingUpper : 0.0;
            want.BandingLowerPrice = multicast ? kBandingLower : 0.0;
            for (const char* member : {"BandingUpperPrice", "BandingLowerPrice"}) {
                rules[member] = multicast
                                    ? "the record carries none; the stored one is to be delivered"
                                    : "the record carries none; the UDP mode delivers 0";
            }
            for (const char* member : {"OldInstrumentID", "OldExchangeInstID", "AveragePrice"}) {
                rules[member] =
                    "the record carries none and the merge takes none: empty (0) is to be "
                    "delivered, whatever the store holds";
            }
            ExpectEveryMember(want, d, rules);
        }
    }
}

VEMRA_BOTH_FEED_MODES(UdpMDRecordMerge);

}  // namespace
