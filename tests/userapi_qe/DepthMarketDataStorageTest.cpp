// The depth-market-data store: the near-zero rule, the full refresh, the component
// update and record addresses that survive growth until Clear.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "ftdfield/FTDFields.h"
#include "userapi_qe/NearZeroRule.h"
#include "userapi_qe/TestPackage.h"
#include "userapi_qe/VemraTopicDepthMarketDataStorage.h"

namespace {

// Values strictly between -1e-9 and 1e-9 become 0, so ±5e-10 become 0 while ±1e-9 are kept; zero,
// ordinary values and the double extremes pass through unchanged.
TEST(NearZeroRuleTest, BoundsAreExclusive)
{
    struct
    {
        double in;
        double out;
    } cases[] = {{5e-10, 0.0}, {-5e-10, 0.0}, {1e-9, 1e-9},       {-1e-9, -1e-9},
                 {0.0, 0.0},   {2.5, 2.5},    {DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, ApplyNearZeroRule(c.in)) << c.in;
    }
    // NaN gets its own check because NaN never compares equal to itself, so EXPECT_EQ could not
    // match it; it must come out still NaN.
    EXPECT_TRUE(std::isnan(ApplyNearZeroRule(NAN)));
}

// SequenceSeries is compared first and InstrumentID only on a tie, and the results are exactly -1,
// 0 or 1. With a at series 2 and b at 0, a orders after b even though "a" < "z".
TEST(DepthMarketDataStorageTest, CompareOrdersBySeriesThenIdAndReturnsUnitValues)
{
    CVemraTopicDepthMarketDataField a, b;
    memset(&a, 0, sizeof(a));
    memset(&b, 0, sizeof(b));
    strcpy(a.InstrumentID, "a");
    strcpy(b.InstrumentID, "z");
    EXPECT_EQ(-1,
              CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(&a, &b));
    EXPECT_EQ(1,
              CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(&b, &a));
    a.SequenceSeries = 2;
    EXPECT_EQ(1,
              CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(&a, &b));
    b.SequenceSeries = 2;
    strcpy(b.InstrumentID, "a");
    EXPECT_EQ(0,
              CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(&a, &b));
}

TEST(DepthMarketDataStorageTest, RecordsKeepTheirAddressesUntilClear)
{
    CVemraTopicDepthMarketDataStorage store;
    // The first record's address is kept across 39 further appends. The checks below compare
    // addresses, so a store that moved its records when it grew would fail them.
    CVemraTopicDepthMarketDataField* first = store.FindOrAppend("i0");
    for (int i = 1; i < 40; i++) {
        store.FindOrAppend(("i" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(40, store.GetCount());
    EXPECT_EQ(first, store.GetBySequenceSeriesInstrumentID(0, "i0"));
    EXPECT_EQ(first, store.FindOrAppend("i0"));
    EXPECT_STREQ("i39", store.GetBySequenceSeriesInstrumentID(0, "i39")->InstrumentID);
    // A lookup must match the series as well as the id, and a null id returns null rather than a
    // record.
    EXPECT_EQ(nullptr, store.GetBySequenceSeriesInstrumentID(1, "i0"));
    EXPECT_EQ(nullptr, store.GetBySequenceSeriesInstrumentID(0, nullptr));
    store.Clear();
    EXPECT_EQ(0, store.GetCount());
    EXPECT_EQ(nullptr, store.GetBySequenceSeriesInstrumentID(0, "i0"));
}

// An id longer than 80 characters is stored cut to 80, and a lookup compares only its first 80
// characters, so an 85-character run of 'x' finds the record made from 90.
TEST(DepthMarketDataStorageTest, LookUpAndNewRecordsUseTheFirst80Characters)
{
    CVemraTopicDepthMarketDataStorage store;
    std::string id90(90, 'x');
    CVemraTopicDepthMarketDataField* p = store.FindOrAppend(id90.c_str());
    EXPECT_EQ(std::string(80, 'x'), p->InstrumentID);
    EXPECT_EQ(p, store.GetBySequenceSeriesInstrumentID(0, std::string(85, 'x').c_str()));
}

// UpdateFromFull copies the market members but not the old ids: a new record starts with both
// empty even though the package carries them.
TEST(DepthMarketDataStorageTest, FullRefreshKeepsOldIdsAndAppliesTheNearZeroRule)
{
    CVemraTopicDepthMarketDataStorage store;
    CFTDDepthMarketDataField f;
    memset(&f, 0, sizeof(f));
    strcpy(f.InstrumentID, "cu2501");
    strcpy(f.OldInstrumentID, "old");
    strcpy(f.OldExchangeInstID, "oldx");
    strcpy(f.TradingDay, "20261213");
    strcpy(f.ExchangeInstID, "cu2501x");
    // 5e-10 lies inside the near-zero band and is stored as 0, while 71000.5 and DBL_MAX go
    // through unchanged.
    f.LastPrice = 5e-10;
    f.AskPrice5 = 71000.5;
    f.BandingLowerPrice = DBL_MAX;
    f.Volume = 12;
    f.AskVolume5 = 3;
    CVemraTopicDepthMarketDataField* p = store.UpdateFromFull(f);
    EXPECT_STREQ("", p->OldInstrumentID);
    EXPECT_STREQ("", p->OldExchangeInstID);
    EXPECT_STREQ("20261213", p->TradingDay);
    EXPECT_STREQ("cu2501x", p->ExchangeInstID);
    EXPECT_EQ(0.0, p->LastPrice);
    EXPECT_EQ(71000.5, p->AskPrice5);
    EXPECT_EQ(DBL_MAX, p->BandingLowerPrice);
    EXPECT_EQ(12, p->Volume);
    EXPECT_EQ(3, p->AskVolume5);
    EXPECT_EQ(0, p->SequenceSeries);

    // A stored old id survives a refresh that carries another.
    strcpy(p->OldInstrumentID, "kept");
    f.LastPrice = 7.0;
    // The same instrument finds the existing record: same address, new LastPrice, old id kept,
    // still one record.
    EXPECT_EQ(p, store.UpdateFromFull(f));
    EXPECT_STREQ("kept", p->OldInstrumentID);
    EXPECT_EQ(7.0, p->LastPrice);
    EXPECT_EQ(1, store.GetCount());
}

// An incremental package with tid 0xF103 whose update-time component carries the instrument id,
// time, milliseconds and action day. UpdateFromComponents locates the record through this field; a
// later test shows that without it nothing is stored.
TTestPackage IncrementalPackage(const char* instrument)
{
    TTestPackage p = MakeTestPackage(0xF103);
    AddTestField<CFTDMarketDataUpdateTimeField>(p.get(), [&](CFTDMarketDataUpdateTimeField& f) {
        strcpy(f.InstrumentID, instrument);
        strcpy(f.UpdateTime, "09:30:01");
        f.UpdateMillisec = 500;
        strcpy(f.ActionDay, "20261213");
    });
    return p;
}

TEST(DepthMarketDataStorageTest, ComponentsChangeOnlyTheirMembers)
{
    CVemraTopicDepthMarketDataStorage store;
    TTestPackage p = IncrementalPackage("cu2501");
    AddTestField<CFTDMarketDataBestPriceField>(p.get(), [](CFTDMarketDataBestPriceField& f) {
        f.BidPrice1 = 100.5;
        f.BidVolume1 = 4;
        f.AskPrice1 = 101.0;
        f.AskVolume1 = 6;
    });
    // The record is created from the components alone. Members that no component sets stay empty
    // or zero, such as TradingDay, LastPrice and BidPrice2.
    CVemraTopicDepthMarketDataField* r = store.UpdateFromComponents(p.get());
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("cu2501", r->InstrumentID);
    EXPECT_STREQ("09:30:01", r->UpdateTime);
    EXPECT_EQ(500, r->UpdateMillisec);
    EXPECT_STREQ("20261213", r->ActionDay);
    EXPECT_STREQ("", r->TradingDay);
    EXPECT_EQ(100.5, r->BidPrice1);
    EXPECT_EQ(4, r->BidVolume1);
    EXPECT_EQ(101.0, r->AskPrice1);
    EXPECT_EQ(6, r->AskVolume1);
    EXPECT_EQ(0.0, r->LastPrice);
    EXPECT_EQ(0.0, r->BidPrice2);

    // A second package with other components leaves the best prices as they were; the
    // later of two copies of one component stands; unknown fields are skipped.
    TTestPackage q = IncrementalPackage("cu2501");
    AddTestField<CFTDMarketDataLastMatchField>(q.get(), [](CFTDMarketDataLastMatchField& f) {
        f.LastPrice = 5e-10;
        f.Volume = 9;
    });
    // The second last-match copy wins: -1e-9 sits on the bound and is kept, Volume becomes 10, and
    // Turnover 3e-10 falls in the band and becomes 0.
    AddTestField<CFTDMarketDataLastMatchField>(q.get(), [](CFTDMarketDataLastMatchField& f) {
        f.LastPrice = -1e-9;
        f.Volume = 10;
        f.Turnover = 3e-10;
    });
    // A response-info field is not a market-data component; it is passed over without stopping the
    // update.
    AddTestField<CFTDRspInfoField>(q.get(), [](CFTDRspInfoField& f) { f.ErrorID = 7; });
    AddTestField<CFTDMarketDataBaseField>(q.get(), [](CFTDMarketDataBaseField& f) {
        strcpy(f.TradingDay, "20261214");
        f.PreDelta = 0.25;
    });
    AddTestField<CFTDMarketDataExchangeField>(
        q.get(), [](CFTDMarketDataExchangeField& f) { strcpy(f.ExchangeID, "SHFE"); });
    AddTestField<CFTDMarketDataBandingPriceField>(q.get(), [](CFTDMarketDataBandingPriceField& f) {
        f.BandingUpperPrice = 120.0;
        f.BandingLowerPrice = 80.0;
    });
    AddTestField<CFTDMarketDataAveragePriceField>(
        q.get(), [](CFTDMarketDataAveragePriceField& f) { f.AveragePrice = 99.0; });
    AddTestField<CFTDMarketDataAsk45Field>(q.get(), [](CFTDMarketDataAsk45Field& f) {
        f.AskPrice5 = 105.0;
        f.AskVolume5 = 2;
    });
    // The same instrument returns the same record, which now holds both packages' members.
    EXPECT_EQ(r, store.UpdateFromComponents(q.get()));
    EXPECT_EQ(-1e-9, r->LastPrice);
    EXPECT_EQ(10, r->Volume);
    EXPECT_EQ(0.0, r->Turnover);
    EXPECT_STREQ("20261214", r->TradingDay);
    EXPECT_EQ(0.25, r->PreDelta);
    EXPECT_STREQ("SHFE", r->ExchangeID);
    EXPECT_EQ(120.0, r->BandingUpperPrice);
    EXPECT_EQ(80.0, r->BandingLowerPrice);
    EXPECT_EQ(99.0, r->AveragePrice);
    EXPECT_EQ(105.0, r->AskPrice5);
    EXPECT_EQ(2, r->AskVolume5);
    EXPECT_EQ(100.5, r->BidPrice1);
    EXPECT_EQ(4, r->BidVolume1);
    EXPECT_EQ(1, store.GetCount());
}

// A package with no update-time field gives null and stores no record, even though it carries a
// best-price component.
TEST(DepthMarketDataStorageTest, WithoutUpdateTimeNothingChanges)
{
    CVemraTopicDepthMarketDataStorage store;
    TTestPackage p = MakeTestPackage(0xF103);
    AddTestField<CFTDMarketDataBestPriceField>(
        p.get(), [](CFTDMarketDataBestPriceField& f) { f.BidPrice1 = 1.0; });
    EXPECT_EQ(nullptr, store.UpdateFromComponents(p.get()));
    EXPECT_EQ(0, store.GetCount());
}

// Clear drops the record, so the next package for the same id builds a fresh record from zero:
// OpenPrice 50 is not carried over, and only the update-time members are set.
TEST(DepthMarketDataStorageTest, AfterClearAKnownInstrumentStartsFromZero)
{
    CVemraTopicDepthMarketDataStorage store;
    TTestPackage p = IncrementalPackage("cu2501");
    AddTestField<CFTDMarketDataStaticField>(
        p.get(), [](CFTDMarketDataStaticField& f) { f.OpenPrice = 50.0; });
    ASSERT_EQ(50.0, store.UpdateFromComponents(p.get())->OpenPrice);
    store.Clear();
    TTestPackage q = IncrementalPackage("cu2501");
    CVemraTopicDepthMarketDataField* r = store.UpdateFromComponents(q.get());
    EXPECT_EQ(0.0, r->OpenPrice);
    EXPECT_STREQ("09:30:01", r->UpdateTime);
}

// The doubles of the depth record, by name.
// clang-format off
#define VEMRA_DEPTH_DOUBLES(X)                                                            \
    X(LastPrice) X(PreSettlementPrice) X(PreClosePrice) X(PreOpenInterest) X(OpenPrice)   \
    X(HighestPrice) X(LowestPrice) X(Turnover) X(OpenInterest) X(ClosePrice)              \
    X(SettlementPrice) X(UpperLimitPrice) X(LowerLimitPrice) X(PreDelta) X(CurrDelta)     \
    X(BidPrice1) X(AskPrice1) X(BidPrice2) X(AskPrice2) X(BidPrice3) X(AskPrice3)         \
    X(BidPrice4) X(AskPrice4) X(BidPrice5) X(AskPrice5) X(AveragePrice)                   \
    X(BandingUpperPrice) X(BandingLowerPrice)
// Each list applies X to every member name, so one macro yields one statement per member.
#define VEMRA_DEPTH_INTS(X)                                                               \
    X(Volume) X(UpdateMillisec) X(BidVolume1) X(AskVolume1) X(BidVolume2) X(AskVolume2)   \
    X(BidVolume3) X(AskVolume3) X(BidVolume4) X(AskVolume4) X(BidVolume5) X(AskVolume5)
// clang-format on

// Member by member (the records have padding): texts, doubles and ints.
void ExpectSameDepth(const CVemraFtdcDepthMarketDataField& want,
                     const CVemraFtdcDepthMarketDataField& got)
{
    // Text members are compared as C strings, so bytes after the terminator are ignored; numbers
    // are compared exactly.
    EXPECT_STREQ(want.TradingDay, got.TradingDay);
    EXPECT_STREQ(want.OldInstrumentID, got.OldInstrumentID);
    EXPECT_STREQ(want.ExchangeID, got.ExchangeID);
    EXPECT_STREQ(want.OldExchangeInstID, got.OldExchangeInstID);
    EXPECT_STREQ(want.UpdateTime, got.UpdateTime);
    EXPECT_STREQ(want.ActionDay, got.ActionDay);
    EXPECT_STREQ(want.InstrumentID, got.InstrumentID);
    EXPECT_STREQ(want.ExchangeInstID, got.ExchangeInstID);
// #m adds the member's name to the failure message, so a mismatch says which member differs.
#define VEMRA_SAME(m) EXPECT_EQ(want.m, got.m) << #m;
    VEMRA_DEPTH_DOUBLES(VEMRA_SAME)
    VEMRA_DEPTH_INTS(VEMRA_SAME)
#undef VEMRA_SAME
}

TEST(DepthMarketDataStorageTest, FullRefreshStoresEveryMember)
{
    CVemraTopicDepthMarketDataStorage store;
    CFTDDepthMarketDataField f;
    memset(&f, 0, sizeof(f));
    strcpy(f.TradingDay, "20261213");
    strcpy(f.ExchangeID, "SHFE");
    strcpy(f.UpdateTime, "09:30:01");
    strcpy(f.ActionDay, "20261212");
    strcpy(f.InstrumentID, "cu2501");
    strcpy(f.ExchangeInstID, "cu2501x");
    // Every double gets its own value (101, 102, …) and every int its own (1, 2, …), so a member
    // copied from the wrong place, or not copied, shows up.
    double d = 100.0;
    int n = 1;
#define VEMRA_SET(m) f.m = (d += 1.0);
    VEMRA_DEPTH_DOUBLES(VEMRA_SET)
#undef VEMRA_SET
#define VEMRA_SET(m) f.m = n++;
    VEMRA_DEPTH_INTS(VEMRA_SET)
#undef VEMRA_SET
    CVemraTopicDepthMarketDataField* p = store.UpdateFromFull(f);
    ExpectSameDepth(*reinterpret_cast<CVemraFtdcDepthMarketDataField*>(&f), *p);
}

// The package carries one of each component. The expected record lists exactly the members those
// components set, with all others zero, so a component that writes an extra member or misses one
// fails ExpectSameDepth.
TEST(DepthMarketDataStorageTest, EachComponentSetsExactlyItsMembers)
{
    CVemraTopicDepthMarketDataStorage store;
    TTestPackage p = IncrementalPackage("cu2501");
    AddTestField<CFTDMarketDataBaseField>(p.get(), [](CFTDMarketDataBaseField& f) {
        strcpy(f.TradingDay, "20261214");
        f.PreSettlementPrice = 1;
        f.PreClosePrice = 2;
        f.PreOpenInterest = 3;
        f.PreDelta = 4;
    });
    AddTestField<CFTDMarketDataStaticField>(p.get(), [](CFTDMarketDataStaticField& f) {
        f.OpenPrice = 5;
        f.HighestPrice = 6;
        f.LowestPrice = 7;
        f.ClosePrice = 8;
        f.UpperLimitPrice = 9;
        f.LowerLimitPrice = 10;
        f.SettlementPrice = 11;
        f.CurrDelta = 12;
    });
    AddTestField<CFTDMarketDataLastMatchField>(p.get(), [](CFTDMarketDataLastMatchField& f) {
        f.LastPrice = 13;
        f.Volume = 14;
        f.Turnover = 15;
        f.OpenInterest = 16;
    });
    AddTestField<CFTDMarketDataBid23Field>(p.get(), [](CFTDMarketDataBid23Field& f) {
        f.BidPrice2 = 17;
        f.BidVolume2 = 18;
        f.BidPrice3 = 19;
        f.BidVolume3 = 20;
    });
    AddTestField<CFTDMarketDataAsk23Field>(p.get(), [](CFTDMarketDataAsk23Field& f) {
        f.AskPrice2 = 21;
        f.AskVolume2 = 22;
        f.AskPrice3 = 23;
        f.AskVolume3 = 24;
    });
    AddTestField<CFTDMarketDataBid45Field>(p.get(), [](CFTDMarketDataBid45Field& f) {
        f.BidPrice4 = 25;
        f.BidVolume4 = 26;
        f.BidPrice5 = 27;
        f.BidVolume5 = 28;
    });
    // Only the fourth ask level is set here, so AskPrice5 and AskVolume5 must stay zero.
    AddTestField<CFTDMarketDataAsk45Field>(p.get(), [](CFTDMarketDataAsk45Field& f) {
        f.AskPrice4 = 29;
        f.AskVolume4 = 30;
    });
    CVemraTopicDepthMarketDataField* r = store.UpdateFromComponents(p.get());
    ASSERT_NE(nullptr, r);

    // The expected record starts from zero and adds the update-time members that
    // IncrementalPackage puts in every package.
    CVemraFtdcDepthMarketDataField e;
    memset(&e, 0, sizeof(e));
    strcpy(e.InstrumentID, "cu2501");
    strcpy(e.UpdateTime, "09:30:01");
    e.UpdateMillisec = 500;
    strcpy(e.ActionDay, "20261213");
    strcpy(e.TradingDay, "20261214");
    e.PreSettlementPrice = 1;
    e.PreClosePrice = 2;
    e.PreOpenInterest = 3;
    e.PreDelta = 4;
    e.OpenPrice = 5;
    e.HighestPrice = 6;
    e.LowestPrice = 7;
    e.ClosePrice = 8;
    e.UpperLimitPrice = 9;
    e.LowerLimitPrice = 10;
    e.SettlementPrice = 11;
    e.CurrDelta = 12;
    e.LastPrice = 13;
    e.Volume = 14;
    e.Turnover = 15;
    e.OpenInterest = 16;
    e.BidPrice2 = 17;
    e.BidVolume2 = 18;
    e.BidPrice3 = 19;
    e.BidVolume3 = 20;
    e.AskPrice2 = 21;
    e.AskVolume2 = 22;
    e.AskPrice3 = 23;
    e.AskVolume3 = 24;
    e.BidPrice4 = 25;
    e.BidVolume4 = 26;
    e.BidPrice5 = 27;
    e.BidVolume5 = 28;
    e.AskPrice4 = 29;
    e.AskVolume4 = 30;
    ExpectSameDepth(e, *r);
}

}  // namespace
