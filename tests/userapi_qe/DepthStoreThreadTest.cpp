// The market-data store written on an application thread (standing in for the API thread,
// which stores the front's full and incremental records) while a feed's receiver thread
// completes its records from the same store, in both feed modes: a record of the feed that
// meets the stored one takes levels 2 to 5 whole from it. The writing thread does nothing
// but its one write (its own callbacks are not recorded, so it takes no lock of the test's)
// and is joined only once the feed has shown the write, so nothing but the store's lock
// orders the two threads: under the thread sanitizer a store reached without it is reported.
// The same holds for the store emptied when the front connection is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ftdfield/FTDFields.h"
#include "support/JoiningThreads.h"
#include "support/WaitFor.h"
#include "userapi_qe/LoopbackFeed.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/TestPackage.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

// Set on the thread that writes the store: its callbacks are not recorded.
thread_local bool tStoreWriter = false;

class CReceiverRecordingSpi : public CMdRecordingSpi
{
public:
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* record) override
    {
        if (!tStoreWriter) {
            CMdRecordingSpi::OnRtnDepthMarketData(record);
        }
    }
};

// A full record of the front for instrument, levels 2 to 5 kStoredLevels.
void StoreFull(CVemraFtdcUserApiImplBase* api, const char* instrument)
{
    CFTDDepthMarketDataField record;
    memset(&record, 0, sizeof(record));
    strcpy(record.InstrumentID, instrument);
    strcpy(record.ExchangeID, "CFX");
    strcpy(record.UpdateTime, "09:29:59");
    SetLevelsTwoToFive(&record, kStoredLevels);
    api->OnRtnDepthMarketData(&record, 0);
}

// An incremental record of the front for instrument: its update time and the components
// of levels 2 to 5, kStoredLevels.
void StoreIncremental(CVemraFtdcUserApiImplBase* api, const char* instrument)
{
    TTestPackage package = MakeTestPackage(0xF103);
    AddTestField<CFTDMarketDataUpdateTimeField>(package.get(),
                                                [&](CFTDMarketDataUpdateTimeField& f) {
                                                    strcpy(f.InstrumentID, instrument);
                                                    strcpy(f.UpdateTime, "09:29:59");
                                                });
    const TDepthLevels& l = kStoredLevels;
    AddTestField<CFTDMarketDataBid23Field>(package.get(), [&](CFTDMarketDataBid23Field& f) {
        f.BidPrice2 = l[0].bidPrice;
        f.BidVolume2 = l[0].bidVolume;
        f.BidPrice3 = l[1].bidPrice;
        f.BidVolume3 = l[1].bidVolume;
    });
    AddTestField<CFTDMarketDataAsk23Field>(package.get(), [&](CFTDMarketDataAsk23Field& f) {
        f.AskPrice2 = l[0].askPrice;
        f.AskVolume2 = l[0].askVolume;
        f.AskPrice3 = l[1].askPrice;
        f.AskVolume3 = l[1].askVolume;
    });
    AddTestField<CFTDMarketDataBid45Field>(package.get(), [&](CFTDMarketDataBid45Field& f) {
        f.BidPrice4 = l[2].bidPrice;
        f.BidVolume4 = l[2].bidVolume;
        f.BidPrice5 = l[3].bidPrice;
        f.BidVolume5 = l[3].bidVolume;
    });
    AddTestField<CFTDMarketDataAsk45Field>(package.get(), [&](CFTDMarketDataAsk45Field& f) {
        f.AskPrice4 = l[2].askPrice;
        f.AskVolume4 = l[2].askVolume;
        f.AskPrice5 = l[3].askPrice;
        f.AskVolume5 = l[3].askVolume;
    });
    api->OnIntlRtnDepthMarketData(package.get(), 0);
}

struct TStoreWrite
{
    const char* name;
    void (*write)(CVemraFtdcUserApiImplBase* api, const char* instrument);
};

const TStoreWrite kStoreWrites[] = {
    {"a full record of the front", StoreFull},
    {"an incremental record of the front", StoreIncremental},
};

class DepthStoreThreads : public CBothFeedModes
{
protected:
    // The feed made for spi and running, with the instrument subscribed on its object.
    static void StartSubscribed(CLoopbackFeed& feed, CVemraFtdcUserSpi* spi, char* instrument)
    {
        ASSERT_TRUE(feed.Ready());
        feed.Make(spi);
        ASSERT_TRUE(feed.Start());
        char* instruments[] = {instrument};
        feed.Api()->SubscribeMarketData(instruments, 1);
    }
};

TEST_P(DepthStoreThreads, StoreWrittenOnAnotherThreadCompletesTheFeedsRecordsWhole)
{
    for (const TStoreWrite& write : kStoreWrites) {
        SCOPED_TRACE(std::string("the store written on an application thread with ") + write.name);
        CReceiverRecordingSpi spi;
        CLoopbackFeed feed(GetParam());
        char if1[] = "IF1";
        ASSERT_NO_FATAL_FAILURE(StartSubscribed(feed, &spi, if1));
        CVemraFtdcUserApiImplBase* api = feed.Api();
        CJoiningThreads application;

        // Records of IF1 go out, each its own last price, while the application thread
        // stores IF1, until one is delivered with a level 2 from the store.
        application.Start([&] {
            tStoreWriter = true;
            write.write(api, if1);
        });
        bool sent = true;
        int round = 0;
        size_t taken = 0;
        CVemraFtdcDepthMarketDataField completed;
        memset(&completed, 0, sizeof(completed));
        ASSERT_TRUE(WaitFor([&] {
            ++round;
            sent = sent && feed.Send("`1^IF1^" + std::to_string(round) +
                                     "^0^0^0^0^0^0^1^0^0^0^0^09:30:00^0^0^0^0^0^CFX^0^0^0^0^"
                                     "20261213^~");
            const std::vector<CVemraFtdcDepthMarketDataField> depth = spi.Depth();
            for (; taken < depth.size(); ++taken) {
                if (depth[taken].BidPrice2 != 0.0 || depth[taken].AskPrice5 != 0.0) {
                    completed = depth[taken];
                    return true;
                }
            }
            return !sent;
        })) << "no record of IF1 was delivered with levels from the store in "
            << round << " sent while the application thread stored IF1";
        ASSERT_TRUE(sent) << "the record of round " << round << " could not be sent";
        application.JoinAll();
        const auto members = LevelMembers<CVemraFtdcDepthMarketDataField>();
        for (size_t i = 0; i < members.size(); ++i) {
            const TDepthLevel& want = kStoredLevels[i];
            EXPECT_EQ(want.bidPrice, completed.*members[i].bidPrice)
                << "level " << i + 2 << " bid price of the record of last price "
                << completed.LastPrice << ": the store's, written whole, is to be delivered";
            EXPECT_EQ(want.bidVolume, completed.*members[i].bidVolume)
                << "level " << i + 2 << " bid volume: the store's is to be delivered";
            EXPECT_EQ(want.askPrice, completed.*members[i].askPrice)
                << "level " << i + 2 << " ask price: the store's is to be delivered";
            EXPECT_EQ(want.askVolume, completed.*members[i].askVolume)
                << "level " << i + 2 << " ask volume: the store's is to be delivered";
        }
    }
}

// Holds the receiver's thread in the first record it is given that the store completed (a
// level 2 of the store's), once that record is kept, until the test lets it go (or the
// deadline given has passed).
class CHoldingSpi : public CMdRecordingSpi
{
public:
    explicit CHoldingSpi(std::chrono::steady_clock::time_point end) : m_end(end) {}
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* record) override
    {
        CMdRecordingSpi::OnRtnDepthMarketData(record);
        if (record->BidPrice2 == 0.0 || m_held.load()) {
            return;
        }
        m_record = *record;
        m_held.store(true);
        while (!m_letGo.load() && std::chrono::steady_clock::now() < m_end) {
            std::this_thread::yield();
        }
    }
    bool Holding() const { return m_held.load(); }
    // The record held; read once Holding() is true.
    const CVemraFtdcDepthMarketDataField& Held() const { return m_record; }
    void LetGo() { m_letGo.store(true); }

private:
    const std::chrono::steady_clock::time_point m_end;
    CVemraFtdcDepthMarketDataField m_record{};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_letGo{false};
};

// The front connection lost on the API thread (an application thread stands in for it) while
// a feed's receiver thread is still in its callback of a record the store completed: the store
// is emptied only once that callback has returned, never under a record being completed from
// it. The application thread is started before the record is sent and told to go by a relaxed
// flag, so nothing but the store's lock orders its emptying after the receiver's reading:
// under the thread sanitizer a store emptied without the lock is reported.
TEST_P(DepthStoreThreads, FrontLossEmptiesTheStoreOnlyAfterTheFeedsCallbackReturns)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestTimeLeftMs());
    CHoldingSpi spi(end);
    CLoopbackFeed feed(GetParam());
    char if1[] = "IF1";
    ASSERT_NO_FATAL_FAILURE(StartSubscribed(feed, &spi, if1));
    CVemraFtdcUserApiImplBase* api = feed.Api();
    StoreFull(api, if1);

    std::atomic<bool> go{false};
    std::atomic<bool> emptied{false};
    CJoiningThreads application([&] {
        go.store(true, std::memory_order_relaxed);
        spi.LetGo();
    });
    application.Start([&] {
        while (!go.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
        }
        api->OnFrontLostMarketData();
        emptied.store(true);
    });
    bool sent = true;
    int round = 0;
    ASSERT_TRUE(WaitFor([&] {
        ++round;
        sent = sent && feed.Send("`1^IF1^" + std::to_string(round) +
                                 "^0^0^0^0^0^0^1^0^0^0^0^09:30:00^0^0^0^0^0^CFX^0^0^0^0^"
                                 "20261213^~");
        return spi.Holding() || !sent;
    })) << "no record of IF1 was delivered with levels from the store in "
        << round << " sent";
    ASSERT_TRUE(sent) << "the record of round " << round << " could not be sent";
    go.store(true, std::memory_order_relaxed);
    spi.LetGo();
    ASSERT_TRUE(
        WaitFor("the store emptied on the application thread", [&] { return emptied.load(); }));
    application.JoinAll();
    ExpectLevelsTwoToFive(kStoredLevels, spi.Held());
}

VEMRA_BOTH_FEED_MODES(DepthStoreThreads);

}  // namespace
