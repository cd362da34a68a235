// The response dispatch of the user API object: the answer, return and error-return
// templates (last flag, null-record call, first error record only, other field types
// skipped, damaged bodies), the error package, TIDs without a case, the two-row TIDs and
// the market-data rows (store refresh, component updates, dissemination). Packages are
// handed to HandleResponse directly, as the session core does on the reactor thread.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "support/UserApiTestUtil.h"
#include "userapi_qe/TestPackage.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"

namespace {

// One observed callback. The record's text is kept as a std::string, so the call can be compared
// after the package it came from is gone.
struct TCall
{
    std::string name;
    std::string record;  // a text member of the record; "null" for a null record
    int errorId;         // -1 for a null error record
    int requestId;
    bool last;
};

// Records the callbacks of the test thread (HandleResponse runs there).
class CCallSpi : public CVemraFtdcUserSpi
{
public:
    // Every callback in the order it was made. Dispatch clears this before each package.
    std::vector<TCall> calls;
    // Copies of each depth record handed to OnRtnDepthMarketData, so prices can be read after the
    // callback returns. Dispatch does not clear this, so tests clear it by hand.
    std::vector<CVemraFtdcDepthMarketDataField> depth;

    // A null record is passed on as nullptr, and Add turns it into "null".
    void OnRspQryOrder(CVemraFtdcOrderField* p, CVemraFtdcRspInfoField* e, int id,
                       bool last) override
    {
        Add("OnRspQryOrder", p ? p->OrderRef : nullptr, e, id, last);
    }
    void OnRspError(CVemraFtdcRspInfoField* e, int id, bool last) override
    {
        Add("OnRspError", "", e, id, last);
    }
    // Returns carry neither a request id nor a last flag, so they are recorded as 0 and false.
    void OnRtnOrder(CVemraFtdcOrderField* p) override
    {
        Add("OnRtnOrder", p->OrderRef, nullptr, 0, false);
    }
    // An error return may come without its input-order record; the tests expect "null" then.
    void OnErrRtnOrderInsert(CVemraFtdcInputOrderField* p, CVemraFtdcRspInfoField* e) override
    {
        Add("OnErrRtnOrderInsert", p ? p->OrderRef : nullptr, e, 0, false);
    }
    void OnRtnOpenAccountByBank(CVemraFtdcOpenAccountField* p) override
    {
        Add("OnRtnOpenAccountByBank", p->TradeCode, nullptr, 0, false);
    }
    void OnRspQryParkedOrderAction(CVemraFtdcParkedOrderActionField* p, CVemraFtdcRspInfoField* e,
                                   int id, bool last) override
    {
        Add("OnRspQryParkedOrderAction", p ? p->OrderRef : nullptr, e, id, last);
    }
    // The record is copied before Add, because the pointer is only used inside the callback.
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* p) override
    {
        depth.push_back(*p);
        Add("OnRtnDepthMarketData", p->InstrumentID, nullptr, 0, false);
    }

private:
    // Keeps a missing record ("null") apart from any text, and a missing error record (-1) apart
    // from ErrorID 0.
    void Add(const char* name, const char* record, CVemraFtdcRspInfoField* e, int id, bool last)
    {
        calls.push_back({name, record ? record : "null", e ? e->ErrorID : -1, id, last});
    }
};

// Appends one order field whose OrderRef is ref. The strcpy needs ref to fit OrderRef.
void AddOrder(CFTDCPackage* p, const char* ref)
{
    AddTestField<CFTDOrderField>(p, [&](CFTDOrderField& f) { strcpy(f.OrderRef, ref); });
}

// Appends one error record with the given ErrorID and a fixed message.
void AddRspInfo(CFTDCPackage* p, int errorId)
{
    AddTestField<CFTDRspInfoField>(p, [&](CFTDRspInfoField& f) {
        f.ErrorID = errorId;
        strcpy(f.ErrorMsg, "msg");
    });
}

class ResponseDispatchTest : public ::testing::Test
{
protected:
    // Each test gets a fresh file prefix, so files the API writes, such as Public.con, do not
    // carry over between tests. m_spi is registered before any package is handled.
    void SetUp() override
    {
        m_prefix = MakeTempPrefix();
        m_api = static_cast<CVemraFtdcUserApiImpl*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
        m_api->RegisterSpi(&m_spi);
    }
    void TearDown() override { m_api->Release(); }

    // HandleResponse runs synchronously on the test thread, so every callback has been recorded
    // when it returns. A copy of the calls is returned.
    std::vector<TCall> Dispatch(CFTDCPackage* p, unsigned short series = 0)
    {
        m_spi.calls.clear();
        m_api->HandleResponse(p, series);
        return m_spi.calls;
    }

    std::string m_prefix;
    CVemraFtdcUserApiImpl* m_api = nullptr;
    CCallSpi m_spi;
};

// The error record between the orders is not itself called back, but gives ErrorID 0 to all three
// calls. With chain 'L' only the last delivered record is marked last (false, false, true). With
// 'C', or any other chain such as 'X', none is.
TEST_F(ResponseDispatchTest, AnswerLastFlagFollowsChainAndLastRecord)
{
    struct
    {
        unsigned char chain;
        std::vector<bool> last;
    } cases[] = {
        {'L', {false, false, true}}, {'C', {false, false, false}}, {'X', {false, false, false}}};
    for (const auto& c : cases) {
        TTestPackage p = MakeTestPackage(0x8001, c.chain, 42);
        AddOrder(p.get(), "r1");
        AddRspInfo(p.get(), 0);
        AddOrder(p.get(), "r2");
        AddOrder(p.get(), "r3");
        // The series is 4 here, and the checks below show it changes nothing in an answer's calls.
        std::vector<TCall> calls = Dispatch(p.get(), 4);
        ASSERT_EQ(3u, calls.size()) << c.chain;
        for (size_t i = 0; i < 3; i++) {
            EXPECT_EQ("OnRspQryOrder", calls[i].name);
            EXPECT_EQ("r" + std::to_string(i + 1), calls[i].record);
            EXPECT_EQ(0, calls[i].errorId);
            EXPECT_EQ(42, calls[i].requestId);
            EXPECT_EQ(c.last[i], calls[i].last) << c.chain << i;
        }
    }
}

// An answer with no record of its type makes exactly one call with a null record and last true,
// even with chain 'C'. errorId comes from the error record when there is one, otherwise it is -1.
TEST_F(ResponseDispatchTest, AnswerWithoutRecordGivesOneNullCall)
{
    struct
    {
        unsigned char chain;
        int errorId;  // -1: no error record
    } cases[] = {{'L', 0}, {'L', -1}, {'C', -1}, {'C', 31}};
    for (const auto& c : cases) {
        TTestPackage p = MakeTestPackage(0x8001, c.chain, 7);
        if (c.errorId >= 0) {
            AddRspInfo(p.get(), c.errorId);
        }
        // A trade field is not the record type of this TID, so it is passed over and does not
        // count as a record.
        AddZeroField<CFTDTradeField>(p.get());  // another type: skipped
        std::vector<TCall> calls = Dispatch(p.get());
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ("null", calls[0].record);
        EXPECT_EQ(c.errorId, calls[0].errorId);
        EXPECT_EQ(7, calls[0].requestId);
        EXPECT_TRUE(calls[0].last);
    }
}

// Only the first error record is used: 11 wins over the 22 that follows. For the error package,
// OnRspError gets 5 rather than 6, and last is true although the chain is 'C'. An error package
// with no error record still makes one call, with errorId -1.
TEST_F(ResponseDispatchTest, OnlyTheFirstErrorRecordCounts)
{
    TTestPackage p = MakeTestPackage(0x8001, 'L', 1);
    AddRspInfo(p.get(), 11);
    AddOrder(p.get(), "a");
    AddRspInfo(p.get(), 22);
    std::vector<TCall> calls = Dispatch(p.get());
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(11, calls[0].errorId);

    TTestPackage e = MakeTestPackage(0x0001, 'C', 99);
    AddRspInfo(e.get(), 5);
    AddRspInfo(e.get(), 6);
    calls = Dispatch(e.get(), 2);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("OnRspError", calls[0].name);
    EXPECT_EQ(5, calls[0].errorId);
    EXPECT_EQ(99, calls[0].requestId);
    EXPECT_TRUE(calls[0].last);

    TTestPackage none = MakeTestPackage(0x0001, 'L', 3);
    calls = Dispatch(none.get());
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(-1, calls[0].errorId);
}

// Cutting one byte leaves the third record's length past the end, so only "a" and "b" are
// delivered. "b" is marked last because it is the last record actually delivered.
TEST_F(ResponseDispatchTest, DamagedBodyDeliversTheRecordsBeforeTheDamage)
{
    TTestPackage p = MakeTestPackage(0x8001, 'L', 1);
    AddOrder(p.get(), "a");
    AddOrder(p.get(), "b");
    AddOrder(p.get(), "c");
    p->Truncate(p->Length() - 1);  // the third record's length runs past the end
    std::vector<TCall> calls = Dispatch(p.get());
    ASSERT_EQ(2u, calls.size());
    EXPECT_FALSE(calls[0].last);
    EXPECT_EQ("b", calls[1].record);
    EXPECT_TRUE(calls[1].last);

    // The order field is not the error return's type, and cutting 300 bytes leaves the input-order
    // record unreadable. The one error-return call therefore has neither a record nor an error
    // record.
    TTestPackage q = MakeTestPackage(0xF003, 'L', 1);
    AddOrder(q.get(), "x");
    AddTestField<CFTDInputOrderField>(q.get(),
                                      [](CFTDInputOrderField& f) { strcpy(f.OrderRef, "y"); });
    q->Truncate(q->Length() - 300);
    calls = Dispatch(q.get());
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("OnErrRtnOrderInsert", calls[0].name);
    EXPECT_EQ("null", calls[0].record);
    EXPECT_EQ(-1, calls[0].errorId);

    // A header cut short: nothing is read and the answer makes its one null call.
    TTestPackage r = MakeTestPackage(0x8001, 'L', 1);
    AddOrder(r.get(), "a");
    r->Truncate(3);
    calls = Dispatch(r.get());
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("null", calls[0].record);
}

// A return holding only an error record makes no call. Each order record of a return makes one
// OnRtnOrder, and the trade field between them is skipped.
TEST_F(ResponseDispatchTest, ReturnsAndErrorReturns)
{
    TTestPackage none = MakeTestPackage(0xF001);
    AddRspInfo(none.get(), 1);
    EXPECT_TRUE(Dispatch(none.get()).empty());

    TTestPackage two = MakeTestPackage(0xF001, 'C');
    AddOrder(two.get(), "o1");
    AddZeroField<CFTDTradeField>(two.get());
    AddOrder(two.get(), "o2");
    std::vector<TCall> calls = Dispatch(two.get());
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("OnRtnOrder", calls[0].name);
    EXPECT_EQ("o1", calls[0].record);
    EXPECT_EQ("o2", calls[1].record);

    // An error return with only its error record still makes one call, with a null record.
    TTestPackage err = MakeTestPackage(0xF003);
    AddRspInfo(err.get(), 23);
    calls = Dispatch(err.get());
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("OnErrRtnOrderInsert", calls[0].name);
    EXPECT_EQ("null", calls[0].record);
    EXPECT_EQ(23, calls[0].errorId);

    TTestPackage errTwo = MakeTestPackage(0xF003);
    AddTestField<CFTDInputOrderField>(errTwo.get(),
                                      [](CFTDInputOrderField& f) { strcpy(f.OrderRef, "i1"); });
    AddTestField<CFTDInputOrderField>(errTwo.get(),
                                      [](CFTDInputOrderField& f) { strcpy(f.OrderRef, "i2"); });
    // This error record comes after both input orders, yet the second call carries its 24.
    AddRspInfo(errTwo.get(), 24);
    calls = Dispatch(errTwo.get());
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("i1", calls[0].record);
    EXPECT_EQ(24, calls[1].errorId);
}

// Each of these TIDs makes no call, even with an error record and an order record in the body.
TEST_F(ResponseDispatchTest, TidsWithoutACaseAreSilent)
{
    for (unsigned int tid : {0x0009u, 0x100Eu, 0x3012u, 0x3013u, 0x3026u, 0x3028u, 0x18605u,
                             0x20000u, 0x20027u, 0x7FFFFFFFu, 0x4000u}) {
        TTestPackage p = MakeTestPackage(tid);
        AddRspInfo(p.get(), 1);
        AddOrder(p.get(), "a");
        EXPECT_TRUE(Dispatch(p.get()).empty()) << std::hex << tid;
    }
}

// The same TID gives no call for a transfer field but OnRtnOpenAccountByBank for an open-account
// field. The kind of field present picks the callback.
TEST_F(ResponseDispatchTest, TwoRowTidsTakeTheIncomingRow)
{
    TTestPackage transfer = MakeTestPackage(0x18038);
    AddZeroField<CFTDRspTransferField>(transfer.get());
    EXPECT_TRUE(Dispatch(transfer.get()).empty());

    TTestPackage open = MakeTestPackage(0x18038);
    AddTestField<CFTDOpenAccountField>(
        open.get(), [](CFTDOpenAccountField& f) { strcpy(f.TradeCode, "202001"); });
    std::vector<TCall> calls = Dispatch(open.get());
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("OnRtnOpenAccountByBank", calls[0].name);
    EXPECT_EQ("202001", calls[0].record);

    // An empty answer of this TID still makes its one null call, with request id 8.
    TTestPackage parked = MakeTestPackage(0x8108, 'L', 8);
    calls = Dispatch(parked.get());
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("OnRspQryParkedOrderAction", calls[0].name);
    EXPECT_EQ(8, calls[0].requestId);
}

// With the spi unregistered, no TID here reaches m_spi, whatever records the package holds.
TEST_F(ResponseDispatchTest, WithoutCallbackObjectNothingIsCalled)
{
    m_api->RegisterSpi(nullptr);
    for (unsigned int tid : {0x8001u, 0xF001u, 0xF003u, 0x0001u, 0xF101u, 0xF103u}) {
        TTestPackage p = MakeTestPackage(tid);
        AddOrder(p.get(), "a");
        AddZeroField<CFTDMarketDataUpdateTimeField>(p.get());
        AddZeroField<CFTDDepthMarketDataField>(p.get());
        EXPECT_TRUE(Dispatch(p.get()).empty());
    }
}

// A full depth package with one record. AskPrice1 is near zero on purpose, and Volume 5 is there
// to show later that the stored record kept it.
TTestPackage FullDepth(const char* instrument, double lastPrice)
{
    TTestPackage p = MakeTestPackage(0xF101);
    AddTestField<CFTDDepthMarketDataField>(p.get(), [&](CFTDDepthMarketDataField& f) {
        strcpy(f.InstrumentID, instrument);
        f.LastPrice = lastPrice;
        f.AskPrice1 = 3e-10;
        f.Volume = 5;
    });
    return p;
}

// An increment carrying only the update-time component, which names the instrument.
TTestPackage Incremental(const char* instrument)
{
    TTestPackage p = MakeTestPackage(0xF103);
    AddTestField<CFTDMarketDataUpdateTimeField>(p.get(), [&](CFTDMarketDataUpdateTimeField& f) {
        strcpy(f.InstrumentID, instrument);
        strcpy(f.UpdateTime, "10:00:00");
    });
    return p;
}

// Both records of one full package are called back in order: "cu2501", then "al2501".
TEST_F(ResponseDispatchTest, FullDepthRefreshesTheStoreAndPassesTheReceivedRecord)
{
    TTestPackage p = FullDepth("cu2501", 70000.0);
    AddTestField<CFTDDepthMarketDataField>(
        p.get(), [](CFTDDepthMarketDataField& f) { strcpy(f.InstrumentID, "al2501"); });
    std::vector<TCall> calls = Dispatch(p.get());
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("cu2501", calls[0].record);
    EXPECT_EQ("al2501", calls[1].record);
    EXPECT_EQ(3e-10, m_spi.depth[0].AskPrice1);  // the received record, not the stored one

    // An update-time-only increment then shows the stored record: near-zero applied.
    m_spi.depth.clear();
    TTestPackage inc = Incremental("cu2501");
    // The stored record keeps LastPrice 70000 and Volume 5 from the full record, takes UpdateTime
    // from the increment, and holds AskPrice1 as 0.0 where the received record had 3e-10.
    calls = Dispatch(inc.get());
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(70000.0, m_spi.depth[0].LastPrice);
    EXPECT_EQ(0.0, m_spi.depth[0].AskPrice1);
    EXPECT_EQ(5, m_spi.depth[0].Volume);
    EXPECT_STREQ("10:00:00", m_spi.depth[0].UpdateTime);
}

// On each full record, looks into the store by dispatching update-time-only increments for
// both instruments and notes the LastPrice they show.
class CStoreProbeSpi : public CVemraFtdcUserSpi
{
public:
    // Must be set before this object is registered; the callback feeds nested increments to it.
    CVemraFtdcUserApiImpl* api = nullptr;
    // "full X" for each outer callback, and "X=price" for each nested one, with LastPrice
    // truncated to int.
    std::vector<std::string> seen;

    // m_nested stops the nested increments, which call back into this same object, from probing
    // again.
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* p) override
    {
        if (m_nested) {
            seen.push_back(std::string(p->InstrumentID) + "=" +
                           std::to_string(static_cast<int>(p->LastPrice)));
            return;
        }
        seen.push_back(std::string("full ") + p->InstrumentID);
        m_nested = true;
        // Both instruments are probed every time, so the second probe shows whether al2501 has
        // been stored yet.
        for (const char* id : {"cu2501", "al2501"}) {
            TTestPackage inc = Incremental(id);
            api->HandleResponse(inc.get(), 0);
        }
        m_nested = false;
    }

private:
    bool m_nested = false;
};

TEST_F(ResponseDispatchTest, FullDepthRefreshesEachRecordBeforeItsCallbackAndTheNext)
{
    CStoreProbeSpi probe;
    probe.api = m_api;
    m_api->RegisterSpi(&probe);
    TTestPackage p = FullDepth("cu2501", 10.0);
    AddTestField<CFTDDepthMarketDataField>(p.get(), [](CFTDDepthMarketDataField& f) {
        strcpy(f.InstrumentID, "al2501");
        f.LastPrice = 20.0;
    });
    // No library lock is held during the callback: the nested increments take the
    // market-data mutex themselves.
    m_api->HandleResponse(p.get(), 0);
    // Trace: cu2501 is stored with 10 before its callback, while al2501 is still absent and shows
    // 0. Before al2501's callback both are stored, showing 10 and 20.
    const std::vector<std::string> expected = {"full cu2501", "cu2501=10", "al2501=0",
                                               "full al2501", "cu2501=10", "al2501=20"};
    EXPECT_EQ(expected, probe.seen);
}

// ni2501 has no stored record, so the update starts from zero. The LastPrice of 5e-10 comes out as
// 0.0, while the BidPrice1 of -1e-9 is kept. TradingDay stays empty because no full record
// supplied it.
TEST_F(ResponseDispatchTest, IncrementalDepthCallsWithTheStoredRecord)
{
    TTestPackage p = Incremental("ni2501");
    AddTestField<CFTDMarketDataLastMatchField>(
        p.get(), [](CFTDMarketDataLastMatchField& f) { f.LastPrice = 5e-10; });
    AddTestField<CFTDMarketDataBestPriceField>(
        p.get(), [](CFTDMarketDataBestPriceField& f) { f.BidPrice1 = -1e-9; });
    ASSERT_EQ(1u, Dispatch(p.get()).size());
    EXPECT_EQ(0.0, m_spi.depth[0].LastPrice);
    EXPECT_EQ(-1e-9, m_spi.depth[0].BidPrice1);
    EXPECT_STREQ("", m_spi.depth[0].TradingDay);

    // An increment without the update-time component makes no call.
    TTestPackage none = MakeTestPackage(0xF103);
    AddTestField<CFTDMarketDataBestPriceField>(
        none.get(), [](CFTDMarketDataBestPriceField& f) { f.BidPrice1 = 1; });
    EXPECT_TRUE(Dispatch(none.get()).empty());

    // A lost front session clears the store: the next update starts from zero.
    m_api->OnFrontLostMarketData();
    m_spi.depth.clear();
    TTestPackage again = Incremental("ni2501");
    ASSERT_EQ(1u, Dispatch(again.get()).size());
    // 0.0 rather than the -1e-9 stored before the loss, so nothing of the old record survived.
    EXPECT_EQ(0.0, m_spi.depth[0].BidPrice1);
}

// Only the public topic is subscribed, so only its counter and file may move.
TEST_F(ResponseDispatchTest, DisseminationMovesSubscribedCountersOnly)
{
    m_api->SubscribePublicTopic(VEMRA_TERT_RESTART);
    // The record of a topic not subscribed comes first: every record of the notice is read.
    TTestPackage p = MakeTestPackage(0xF102);
    AddTestField<CFTDDisseminationField>(p.get(), [](CFTDDisseminationField& f) {
        f.SequenceSeries = 2;  // private topic not subscribed
        f.SequenceNo = 50;
    });
    AddTestField<CFTDDisseminationField>(p.get(), [](CFTDDisseminationField& f) {
        f.SequenceSeries = 3;
        f.SequenceNo = 100;
    });
    // A dissemination notice calls nothing back; it only moves counters.
    EXPECT_TRUE(Dispatch(p.get()).empty());
    EXPECT_EQ(100, m_api->GetSubscriber(TSS_PUBLIC)->GetReceivedCount())
        << "the public topic's count, given by the notice's second record";
    // No private subscriber was ever created, so the series-2 record changed nothing.
    EXPECT_EQ(nullptr, m_api->GetSubscriber(TSS_PRIVATE));
    // The counter file is written under the test's prefix. It is six bytes long, and its last four
    // hold the count.
    std::vector<unsigned char> file = ReadFileBytes(m_prefix + "Public.con");
    ASSERT_EQ(6u, file.size());
    // The count 100 is stored big-endian in the last four bytes.
    EXPECT_EQ(std::vector<unsigned char>({0, 0, 0, 100}),
              std::vector<unsigned char>(file.begin() + 2, file.end()));
}

}  // namespace
