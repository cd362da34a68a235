// Field codec speed on a record of 60 mixed members (text, 16-bit, 32-bit, double),
// encode and decode beside a memcpy of the same number of bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>

#include "foundation/utility/FieldDescribe.h"

namespace {

struct TGroup
{
    char Text[13];
    unsigned short Word;
    int Number;
    double Price;
};

const int GROUPS = 15;  // 4 members each

struct TRecord
{
    TGroup Groups[GROUPS];
};

void DescribeRecord();
CFieldDescribe recordDescribe(0x7FFF, sizeof(TRecord), "TRecord", "sixty members", DescribeRecord);

void DescribeRecord()
{
    for (int i = 0; i < GROUPS; i++) {
        int base = i * static_cast<int>(sizeof(TGroup));
        recordDescribe.SetupMember(MT_STRING, base + static_cast<int>(offsetof(TGroup, Text)), 13, "Text");
        recordDescribe.SetupMember(MT_WORD, base + static_cast<int>(offsetof(TGroup, Word)), 2, "Word");
        recordDescribe.SetupMember(MT_INT, base + static_cast<int>(offsetof(TGroup, Number)), 4, "Number");
        recordDescribe.SetupMember(MT_DOUBLE, base + static_cast<int>(offsetof(TGroup, Price)), 8, "Price");
    }
}

TRecord MakeRecord()
{
    TRecord record;
    memset(&record, 0, sizeof(record));
    for (int i = 0; i < GROUPS; i++) {
        strcpy(record.Groups[i].Text, "IF2407");
        record.Groups[i].Word = static_cast<unsigned short>(i);
        record.Groups[i].Number = i * 1000;
        record.Groups[i].Price = 3500.2 + i;
    }
    return record;
}

void BM_Encode(benchmark::State& state)
{
    TRecord record = MakeRecord();
    char stream[sizeof(TRecord)];
    for (auto _ : state) {
        recordDescribe.StructToStream(reinterpret_cast<char*>(&record), stream);
        benchmark::DoNotOptimize(stream);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * recordDescribe.GetStreamSize());
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state)
{
    TRecord record = MakeRecord();
    char stream[sizeof(TRecord)];
    recordDescribe.StructToStream(reinterpret_cast<char*>(&record), stream);
    for (auto _ : state) {
        recordDescribe.StreamToStruct(reinterpret_cast<char*>(&record), stream,
                                      recordDescribe.GetStreamSize());
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * recordDescribe.GetStreamSize());
}
BENCHMARK(BM_Decode);

void BM_Memcpy(benchmark::State& state)
{
    TRecord record = MakeRecord();
    char stream[sizeof(TRecord)];
    const size_t length = static_cast<size_t>(recordDescribe.GetStreamSize());
    for (auto _ : state) {
        benchmark::DoNotOptimize(&record);
        memcpy(stream, &record, length);
        benchmark::DoNotOptimize(stream);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * recordDescribe.GetStreamSize());
}
BENCHMARK(BM_Memcpy);

}  // namespace
