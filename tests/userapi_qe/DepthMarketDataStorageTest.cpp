// The depth-market-data store: the near-zero rule, the full refresh, the component
// update and record addresses that survive growth until Clear.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "ftdfield/FTDFields.h"
#include "userapi_qe/NearZeroRule.h"
#include "userapi_qe/VemraTopicDepthMarketDataStorage.h"
#include "userapi_qe/TestPackage.h"

namespace {

TEST(NearZeroRuleTest, BoundsAreExclusive)
{
    struct
    {
        double in;
        double out;
    } cases[] = {{5e-10, 0.0},   {-5e-10, 0.0}, {1e-9, 1e-9},       {-1e-9, -1e-9},
                 {0.0, 0.0},     {2.5, 2.5},    {DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, ApplyNearZeroRule(c.in)) << c.in;
    }
    EXPECT_TRUE(std::isnan(ApplyNearZeroRule(NAN)));
}

TEST(DepthMarketDataStorageTest, CompareOrdersBySeriesThenIdAndReturnsUnitValues)
{
    CVemraTopicDepthMarketDataField a, b;
    memset(&a, 0, sizeof(a));
    memset(&b, 0, sizeof(b));
    strcpy(a.InstrumentID, "a");
    strcpy(b.InstrumentID, "z");
    EXPECT_EQ(-1, CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(&a, &b));
    EXPECT_EQ(1, CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(&b, &a));
    a.SequenceSeries = 2;
    EXPECT_EQ(1, CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(&a, &b));
    b.SequenceSeries = 2;
    strcpy(b.InstrumentID, "a");
    EXPECT_EQ(0, CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(&a, &b));
}

TEST(DepthMarketDataStorageTest, RecordsKeepTheirAddressesUntilClear)
{
    CVemraTopicDepthMarketDataStorage store;
    CVemraTopicDepthMarketDataField* first = store.FindOrAppend("i0");
    for (int i = 1; i < 40; i++) {
        store.FindOrAppend(("i" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(40, store.GetCount());
    EXPECT_EQ(first, store.GetBySequenceSeriesInstrumentID(0, "i0"));
    EXPECT_EQ(first, store.FindOrAppend("i0"));
    EXPECT_STREQ("i39", store.GetBySequenceSeriesInstrumentID(0, "i39")->InstrumentID);
    EXPECT_EQ(nullptr, store.GetBySequenceSeriesInstrumentID(1, "i0"));
    EXPECT_EQ(nullptr, store.GetBySequenceSeriesInstrumentID(0, nullptr));
    store.Clear();
    EXPECT_EQ(0, store.GetCount());
    EXPECT_EQ(nullptr, store.GetBySequenceSeriesInstrumentID(0, "i0"));
}

TEST(DepthMarketDataStorageTest, LookUpAndNewRecordsUseTheFirst80Characters)
{
    CVemraTopicDepthMarketDataStorage store;
    std::string id90(90, 'x');
    CVemraTopicDepthMarketDataField* p = store.FindOrAppend(id90.c_str());
    EXPECT_EQ(std::string(80, 'x'), p->InstrumentID);
    EXPECT_EQ(p, store.GetBySequenceSeriesInstrumentID(0, std::string(85, 'x').c_str()));
}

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
    EXPECT_EQ(p, store.UpdateFromFull(f));
    EXPECT_STREQ("kept", p->OldInstrumentID);
    EXPECT_EQ(7.0, p->LastPrice);
    EXPECT_EQ(1, store.GetCount());
}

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
    AddTestField<CFTDMarketDataLastMatchField>(q.get(), [](CFTDMarketDataLastMatchField& f) {
        f.LastPrice = -1e-9;
        f.Volume = 10;
        f.Turnover = 3e-10;
    });
    AddTestField<CFTDRspInfoField>(q.get(), [](CFTDRspInfoField& f) { f.ErrorID = 7; });
    AddTestField<CFTDMarketDataBaseField>(q.get(), [](CFTDMarketDataBaseField& f) {
        strcpy(f.TradingDay, "20261214");
        f.PreDelta = 0.25;
    });
    AddTestField<CFTDMarketDataExchangeField>(q.get(), [](CFTDMarketDataExchangeField& f) { strcpy(f.ExchangeID, "SHFE"); });
    AddTestField<CFTDMarketDataBandingPriceField>(q.get(), [](CFTDMarketDataBandingPriceField& f) {
        f.BandingUpperPrice = 120.0;
        f.BandingLowerPrice = 80.0;
    });
    AddTestField<CFTDMarketDataAveragePriceField>(q.get(), [](CFTDMarketDataAveragePriceField& f) { f.AveragePrice = 99.0; });
    AddTestField<CFTDMarketDataAsk45Field>(q.get(), [](CFTDMarketDataAsk45Field& f) {
        f.AskPrice5 = 105.0;
        f.AskVolume5 = 2;
    });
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

TEST(DepthMarketDataStorageTest, WithoutUpdateTimeNothingChanges)
{
    CVemraTopicDepthMarketDataStorage store;
    TTestPackage p = MakeTestPackage(0xF103);
    AddTestField<CFTDMarketDataBestPriceField>(p.get(), [](CFTDMarketDataBestPriceField& f) { f.BidPrice1 = 1.0; });
    EXPECT_EQ(nullptr, store.UpdateFromComponents(p.get()));
    EXPECT_EQ(0, store.GetCount());
}

TEST(DepthMarketDataStorageTest, AfterClearAKnownInstrumentStartsFromZero)
{
    CVemraTopicDepthMarketDataStorage store;
    TTestPackage p = IncrementalPackage("cu2501");
    AddTestField<CFTDMarketDataStaticField>(p.get(), [](CFTDMarketDataStaticField& f) { f.OpenPrice = 50.0; });
    ASSERT_EQ(50.0, store.UpdateFromComponents(p.get())->OpenPrice);
    store.Clear();
    TTestPackage q = IncrementalPackage("cu2501");
    CVemraTopicDepthMarketDataField* r = store.UpdateFromComponents(q.get());
    EXPECT_EQ(0.0, r->OpenPrice);
    EXPECT_STREQ("09:30:01", r->UpdateTime);
}

}  // namespace
