// Field codec speed on a record of 60 mixed members (text, 16-bit, 32-bit, double),
// encode and decode beside a memcpy of the same number of bytes in the same run. Goal:
// each conversion within 8 times the memcpy. The ByPlan runs use a description whose
// members were set up after its constructor, so it converts by its plan of copies and
// swaps alone (the way of types too large for shuffle tables, and of processors
// without a byte shuffle).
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

void SetupRecordMembers(CFieldDescribe& describe)
{
    for (int i = 0; i < GROUPS; i++) {
        int base = i * static_cast<int>(sizeof(TGroup));
        describe.SetupMember(MT_STRING, base + static_cast<int>(offsetof(TGroup, Text)), 13,
                             "Text");
        describe.SetupMember(MT_WORD, base + static_cast<int>(offsetof(TGroup, Word)), 2, "Word");
        describe.SetupMember(MT_INT, base + static_cast<int>(offsetof(TGroup, Number)), 4,
                             "Number");
        describe.SetupMember(MT_DOUBLE, base + static_cast<int>(offsetof(TGroup, Price)), 8,
                             "Price");
    }
}

void DescribeRecord();
CFieldDescribe recordDescribe(0x7FFF, sizeof(TRecord), "TRecord", "sixty members", DescribeRecord);

void DescribeRecord()
{
    SetupRecordMembers(recordDescribe);
}

CFieldDescribe planDescribe(0x7FFE, sizeof(TRecord), "TRecord", "sixty members, plan only",
                            nullptr);
[[maybe_unused]] const bool planReady = (SetupRecordMembers(planDescribe), true);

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

void Encode(benchmark::State& state, const CFieldDescribe* describe)
{
    TRecord record = MakeRecord();
    char stream[sizeof(TRecord)];
    for (auto _ : state) {
        describe->StructToStream(reinterpret_cast<char*>(&record), stream);
        benchmark::DoNotOptimize(stream);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * describe->GetStreamSize());
}

void Decode(benchmark::State& state, const CFieldDescribe* describe)
{
    TRecord record = MakeRecord();
    char stream[sizeof(TRecord)];
    describe->StructToStream(reinterpret_cast<char*>(&record), stream);
    for (auto _ : state) {
        describe->StreamToStruct(reinterpret_cast<char*>(&record), stream,
                                 describe->GetStreamSize());
        benchmark::DoNotOptimize(&record);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * describe->GetStreamSize());
}

void BM_Encode(benchmark::State& state)
{
    Encode(state, &recordDescribe);
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state)
{
    Decode(state, &recordDescribe);
}
BENCHMARK(BM_Decode);

void BM_EncodeByPlan(benchmark::State& state)
{
    Encode(state, &planDescribe);
}
BENCHMARK(BM_EncodeByPlan);

void BM_DecodeByPlan(benchmark::State& state)
{
    Decode(state, &planDescribe);
}
BENCHMARK(BM_DecodeByPlan);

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
