// The completion of the feeds' depth records from the market-data store, in both feed modes,
// member by member. A text record never carries the trading day, the exchange instrument
// id, levels 2 to 5 or the banding prices: they are the stored record's (banding only in
// the multicast mode; the UDP mode delivers 0). An empty exchange is the stored one; a
// record's own exchange is delivered and not stored. Each of the six prices taken from the
// store is checked both ways: a record without it (no value, or 0) gets the stored value;
// a record with it delivers its own and the store learns it, so the next record without it
// gets that value. Each instrument's stored record gives every member a value of its own,
// so a member taken from the wrong place shows, named.
#include <gtest/gtest.h>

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

// A depth record of 26 fields: every number "0" (absent, for the six prices), the update
// time, no exchange, the action day 20261213, some fields replaced (by field number).
std::string DepthRecord(const std::string& instrument, const std::map<int, std::string>& fields)
{
    std::string record = "`";
    for (int i = 1; i <= 26; i++) {
        std::string value = i == 2 ? instrument : i == 15 ? "09:30:00" : i == 21 ? "" : "0";
        if (i == 26) {
            value = "20261213";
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

CFTDDepthMarketDataField StoredRecord(const std::string& instrument)
{
    CFTDDepthMarketDataField stored;
    memset(&stored, 0, sizeof(stored));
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

            for (const TTakenPrice& other : kTakenPrices) {
                const bool tested = &other == &price;
                const double want =
                    tested && !step.storedWanted ? other.ownValue : other.storedValue;
                EXPECT_EQ(want, d.*other.delivered)
                    << other.name << ": "
                    << (tested ? step.what
                               : "the record has 0 for it: the stored value is to be delivered")
                    << "; wanted " << Exact(want) << ", delivered " << Exact(d.*other.delivered);
            }
            const bool ownExchange = step.exchange[0] != '\0';
            EXPECT_STREQ(ownExchange ? step.exchange : "CFX", d.ExchangeID)
                << "ExchangeID: "
                << (ownExchange ? "the record's own is to be delivered"
                                : "the record has none: the stored one is to be delivered (the "
                                  "store never takes a record's own)");
            EXPECT_STREQ("20261212", d.TradingDay)
                << "TradingDay: the record carries none, the stored one is to be delivered";
            EXPECT_STREQ(("x-" + instrument).c_str(), d.ExchangeInstID)
                << "ExchangeInstID: the record carries none, the stored one is to be delivered";
            {
                SCOPED_TRACE(
                    "levels 2 to 5: the record carries none, the stored ones are to be delivered");
                ExpectLevelsTwoToFive(kStoredLevels, d);
            }
            EXPECT_EQ(multicast ? kBandingUpper : 0.0, d.BandingUpperPrice)
                << "BandingUpperPrice: the record carries none; "
                << (multicast ? "the stored one is to be delivered" : "the UDP mode delivers 0");
            EXPECT_EQ(multicast ? kBandingLower : 0.0, d.BandingLowerPrice)
                << "BandingLowerPrice: the record carries none; "
                << (multicast ? "the stored one is to be delivered" : "the UDP mode delivers 0");
        }
    }
}

VEMRA_BOTH_FEED_MODES(UdpMDRecordMerge);

}  // namespace
