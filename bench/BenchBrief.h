// Brief runs: with VEMRA_BENCH_BRIEF set in the environment (to anything but empty or "0"),
// each benchmark's fixed counts (rounds, orders, iterations, seconds) are cut to a few, so
// that a check of the programs (scripts/bench.sh) sees every benchmark run to its end, with
// its own checks and errors, within seconds. A brief run's figures are not the benchmark's
// figures. Read once, at the first call (the registrations call it during static
// initialisation, before main).
#ifndef VEMRA_BENCH_BENCHBRIEF_H
#define VEMRA_BENCH_BENCHBRIEF_H

#include <cstdlib>
#include <cstring>

inline bool BenchBrief()
{
    static const bool brief = [] {
        const char* value = getenv("VEMRA_BENCH_BRIEF");
        return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
    }();
    return brief;
}

// full in a normal run, brief in a brief one.
template <class T>
T BenchCount(T full, T brief)
{
    return BenchBrief() ? brief : full;
}

#endif
