// Rounds of a market-data feed benchmark: the library and a plain reader of the same bytes,
// alternated in one run, each round's rate in records a second; the counters report the
// median and the range of each and of their ratio, taken round by round (plain rate over
// the library's, so 2 means the library took twice the plain reader's time). Also the
// callback object that counts and checks the library's records, and one library round alone
// with its timed part bracketed for callgrind; and the depth records both feeds send.
#ifndef VEMRA_BENCH_FEEDROUNDS_H
#define VEMRA_BENCH_FEEDROUNDS_H

#include <benchmark/benchmark.h>

// callgrind's client requests where valgrind's header is installed; elsewhere the brackets
// do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_DUMP_STATS_AT(name)
#define CALLGRIND_ZERO_STATS
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "VemraFtdcUserSpi.h"
#include "ftdfield/FTDFields.h"

typedef std::chrono::steady_clock TFeedClock;

// One round of a side: records delivered over the seconds they took; an error (the benchmark
// is then skipped) when a record was lost, changed or more than a minute late.
struct TFeedRound
{
    const char* error = "no round";
    double seconds = 0;
};

inline double FeedMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs rounds of the library and of the plain reader, alternated (the library first in
// even rounds, the plain reader in odd ones), and reports them as counters.
inline void RunFeedRounds(benchmark::State& state, int rounds, long records,
                          const std::function<TFeedRound()>& library,
                          const std::function<TFeedRound()>& plain)
{
    std::vector<double> libraryRates, plainRates, ratios;
    for (auto _ : state) {
        for (int round = 0; round < rounds; round++) {
            TFeedRound ours, theirs;
            if (round % 2 == 0) {
                ours = library();
                theirs = plain();
            } else {
                theirs = plain();
                ours = library();
            }
            if (ours.error != nullptr || theirs.error != nullptr) {
                state.SkipWithError(ours.error != nullptr ? ours.error : theirs.error);
                return;
            }
            libraryRates.push_back(static_cast<double>(records) / ours.seconds);
            plainRates.push_back(static_cast<double>(records) / theirs.seconds);
            ratios.push_back(ours.seconds / theirs.seconds);
        }
    }
    auto report = [&](const std::string& name, const std::vector<double>& values, double scale) {
        state.counters[name] = FeedMedian(values) * scale;
        state.counters[name + "_min"] = *std::min_element(values.begin(), values.end()) * scale;
        state.counters[name + "_max"] = *std::max_element(values.begin(), values.end()) * scale;
    };
    report("lib_Mrec_s", libraryRates, 1e-6);
    report("plain_Mrec_s", plainRates, 1e-6);
    report("ratio", ratios, 1);
    state.counters["rounds"] = static_cast<double>(rounds);
    state.counters["records"] = static_cast<double>(records);
}

const int FEED_INSTRUMENTS = 16;

// The depth record numbered i: one of FEED_INSTRUMENTS instruments, prices and volumes of
// its own.
inline CFTDDepthMarketDataField FeedDepthRecord(long i)
{
    CFTDDepthMarketDataField r;
    memset(&r, 0, sizeof(r));
    strcpy(r.TradingDay, "20261214");
    snprintf(r.InstrumentID, sizeof(r.InstrumentID), "cu25%02ld", i % FEED_INSTRUMENTS + 1);
    strcpy(r.ExchangeID, "SHFE");
    const double tick = static_cast<double>(i % 1000) * 10;
    r.LastPrice = 70000 + tick;
    r.PreSettlementPrice = 69800;
    r.PreClosePrice = 69850;
    r.PreOpenInterest = 120345;
    r.OpenPrice = 69900;
    r.HighestPrice = 80000;
    r.LowestPrice = 69500;
    r.Volume = static_cast<int>(i);
    r.Turnover = 3.5e9 + tick;
    r.OpenInterest = 121000 + static_cast<double>(i % 7);
    r.UpperLimitPrice = 75400;
    r.LowerLimitPrice = 64200;
    snprintf(r.UpdateTime, sizeof(r.UpdateTime), "09:%02ld:%02ld", i / 60 % 60, i % 60);
    r.UpdateMillisec = static_cast<int>(i % 2) * 500;
    r.BidPrice1 = r.LastPrice - 10;
    r.BidVolume1 = static_cast<int>(i % 50) + 1;
    r.AskPrice1 = r.LastPrice + 10;
    r.AskVolume1 = static_cast<int>(i % 40) + 2;
    r.BidPrice2 = r.LastPrice - 20;
    r.BidVolume2 = 7;
    r.AskPrice2 = r.LastPrice + 20;
    r.AskVolume2 = 9;
    strcpy(r.ActionDay, "20261214");
    return r;
}

// Counts the depth records delivered and checks each, by its number, with same (given by the
// benchmark: the record sent); notes the time of the last of records and dumps callgrind's
// costs there. Notes the connection and the login too.
class CFeedSpi : public CVemraFtdcUserSpi
{
public:
    typedef bool (*TSame)(const CVemraFtdcDepthMarketDataField& got, long number);
    CFeedSpi(long records, TSame same) : m_records(records), m_same(same) {}

    void OnFrontConnected() override { connected = true; }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField*, int, bool) override
    {
        loggedIn = true;
    }
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* record) override
    {
        const long i = delivered.load(std::memory_order_relaxed);
        if (i >= m_records || !m_same(*record, i)) {
            m_wrong.store(true);
        }
        if (i + 1 == m_records) {
            m_end = TFeedClock::now();
            CALLGRIND_DUMP_STATS_AT("the library's records");
        }
        delivered.store(i + 1, std::memory_order_release);
    }

    // Before a round: nothing delivered; callgrind's costs zeroed.
    void Reset()
    {
        delivered = 0;
        m_wrong = false;
        CALLGRIND_ZERO_STATS;
    }
    // Waits (a minute at most) for the round that started at start to be delivered whole.
    TFeedRound Round(TFeedClock::time_point start)
    {
        const TFeedClock::time_point deadline = start + std::chrono::minutes(1);
        while (delivered.load(std::memory_order_acquire) < m_records &&
               TFeedClock::now() < deadline) {
            std::this_thread::yield();
        }
        TFeedRound round;
        round.error = m_wrong                         ? "the library changed a record"
                      : delivered.load() != m_records ? "the library did not deliver every record"
                                                      : nullptr;
        round.seconds = std::chrono::duration<double>(m_end - start).count();
        return round;
    }

    std::atomic<bool> connected{false};
    std::atomic<bool> loggedIn{false};
    std::atomic<long> delivered{0};

private:
    const long m_records;
    const TSame m_same;
    std::atomic<bool> m_wrong{false};
    TFeedClock::time_point m_end;
};

// One library round alone, for callgrind: a session of TSession (Start, Round) started, the
// round run once and its rate reported.
template <class TSession>
void RunLibraryOnce(benchmark::State& state, long records)
{
    TSession session;
    if (!session.Start()) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        const TFeedRound round = session.Round();
        if (round.error != nullptr) {
            state.SkipWithError(round.error);
            return;
        }
        state.counters["lib_Mrec_s"] = static_cast<double>(records) / round.seconds * 1e-6;
    }
}

#endif
