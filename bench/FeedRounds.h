// Rounds of a market-data feed benchmark: the library and a plain reader of the same bytes,
// alternated in one run, each round's rate in records a second; the counters report the
// median and the range of each and of their ratio, taken round by round (plain rate over
// the library's, so 2 means the library took twice the plain reader's time).
#ifndef VEMRA_BENCH_FEEDROUNDS_H
#define VEMRA_BENCH_FEEDROUNDS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

typedef std::chrono::steady_clock TFeedClock;

// One round of a side: records delivered over the seconds they took; ok false when a record
// was lost, changed or late (the benchmark is then skipped).
struct TFeedRound
{
    bool ok = false;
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
            if (!ours.ok || !theirs.ok) {
                state.SkipWithError(!ours.ok ? "the library lost or changed a record"
                                             : "the plain reader lost a record");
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

#endif
