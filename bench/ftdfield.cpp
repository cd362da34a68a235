// Encode and decode of two busy field types, each beside a memcpy of the same number of
// stream bytes measured in the same run. Goal: each conversion within 8 times its memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ftdfield/FTDFields.h"

namespace {

// Fills each member, found through the type's description, with one letter chosen by its index:
// member 0 gets 'a', member 27 'b'; a text member longer than one byte ends in zero, so it holds a
// terminated text.
template <class T>
T FilledRecord()
{
    T record;
    memset(&record, 0, sizeof(record));
    const CFieldDescribe& d = T::m_Describe;
    for (int i = 0; i < d.GetMemberCount(); i++) {
        const TMemberDesc* m = d.GetMemberDesc(i);
        char* p = reinterpret_cast<char*>(&record) + m->nStructOffset;
        memset(p, 'a' + i % 26, static_cast<size_t>(m->nSize));
        if (m->nType == MT_STRING && m->nSize > 1) {
            p[m->nSize - 1] = '\0';
        }
    }
    return record;
}

template <class T>
void Encode(benchmark::State& state)
{
    const T record = FilledRecord<T>();
    // Sized by the description's stream size, which the benchmark reports as bytes processed, not
    // by sizeof(T).
    std::vector<char> stream(static_cast<size_t>(T::m_Describe.GetStreamSize()));
    for (auto _ : state) {
        T::m_Describe.StructToStream(reinterpret_cast<const char*>(&record), stream.data());
        benchmark::DoNotOptimize(stream.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            T::m_Describe.GetStreamSize());
}

template <class T>
void Decode(benchmark::State& state)
{
    const T source = FilledRecord<T>();
    std::vector<char> stream(static_cast<size_t>(T::m_Describe.GetStreamSize()));
    // Encoded once before the loop, so every decode reads the same stream bytes.
    T::m_Describe.StructToStream(reinterpret_cast<const char*>(&source), stream.data());
    // Left unset; each decode writes into it from the stream.
    T record;
    for (auto _ : state) {
        T::m_Describe.StreamToStruct(reinterpret_cast<char*>(&record), stream.data(),
                                     T::m_Describe.GetStreamSize());
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            T::m_Describe.GetStreamSize());
}

// The reference: a plain copy of the stream bytes of the same type.
template <class T>
void Memcpy(benchmark::State& state)
{
    // The copy uses the type's stream size, so its bytes a second compare directly with Encode and
    // Decode of the same type.
    const size_t size = static_cast<size_t>(T::m_Describe.GetStreamSize());
    std::vector<char> from(size, 'x'), to(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(from.data());
        memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

}  // namespace

// Each type's copy is registered just before its conversions, so they appear together in the
// output.
BENCHMARK_TEMPLATE(Memcpy, CFTDInputOrderField);
BENCHMARK_TEMPLATE(Encode, CFTDInputOrderField);
BENCHMARK_TEMPLATE(Decode, CFTDInputOrderField);
BENCHMARK_TEMPLATE(Memcpy, CFTDDepthMarketDataField);
BENCHMARK_TEMPLATE(Encode, CFTDDepthMarketDataField);
BENCHMARK_TEMPLATE(Decode, CFTDDepthMarketDataField);
