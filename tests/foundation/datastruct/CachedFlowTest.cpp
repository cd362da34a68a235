/*
 * Exercises CCachedFlow, an in-memory flow of records numbered from 0, and CFlowReader, which
 * walks a flow by id. The constructor takes a flag, a limit on the records kept (a nonzero limit
 * forgets the oldest), a block size and, optionally, an index bound; a bound of 2 allows exactly 2
 * * 65536 records. An under-flow attached with AttachUnderFlow supplies the phase, the count
 * pointer and records the cache has forgotten. Changing the phase number empties the flow, and a
 * reader attached to it starts again at id 0 when that happens.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/datastruct/CachedFlow.h"
#include "foundation/datastruct/FlowReader.h"
#include "foundation/datastruct/Package.h"
#include "support/JoiningThreads.h"

namespace {

// A durable flow stand-in: records in a vector.
class CVectorFlow : public CFlow
{
public:
    int GetCount() override { return static_cast<int>(records.size()); }
    unsigned short GetCommPhaseNo() override { return phase; }
    // Returns -1 without copying when the buffer is shorter than the record, otherwise copies the
    // record and returns its length; records[id] is indexed directly, so ids must be below
    // GetCount.
    int Get(int id, void* buffer, int length) override
    {
        const std::string& record = records[static_cast<size_t>(id)];
        if (static_cast<int>(record.size()) > length) {
            return -1;
        }
        memcpy(buffer, record.data(), record.size());
        return static_cast<int>(record.size());
    }
    void SetCommPhaseNo(unsigned short newPhase) override { phase = newPhase; }
    // Refuses to grow: a count beyond the records held returns false and leaves them; otherwise it
    // keeps only the first count records.
    bool Truncate(int count) override
    {
        if (count > GetCount()) {
            return false;
        }
        records.resize(static_cast<size_t>(count));
        return true;
    }
    // The returned id is the record's index in records, so ids run 0, 1, 2, and so on.
    int Append(const void* data, int length) override
    {
        records.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
        return GetCount() - 1;
    }
    // Gives out the address of count, which this class itself never changes; the synced test only
    // checks that CCachedFlow forwards this same pointer.
    int* GetCountPtr() override { return &count; }

    std::vector<std::string> records;
    // Read through GetCommPhaseNo; a test sets it before attaching, so the cached flow takes this
    // phase over.
    unsigned short phase = 0;
    int count = 0;
};

std::string Read(CReadOnlyFlow& flow, int id)
{
    char buffer[64];
    int length = flow.Get(id, buffer, sizeof(buffer));
    return length < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(length));
}

void AppendText(CFlow& flow, const std::string& text)
{
    flow.Append(text.data(), static_cast<int>(text.size()));
}

}  // namespace

TEST(CachedFlowTest, MissingBytesAreRefused)
{
    CCachedFlow flow(false, 0, 100);
    // A null pointer with a positive length and a negative length are both refused with -1 and add
    // no record.
    EXPECT_EQ(-1, flow.Append(nullptr, 5));
    EXPECT_EQ(-1, flow.Append("x", -1));
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(0, flow.Append(nullptr, 0));  // an empty record needs no bytes
    EXPECT_EQ("", Read(flow, 0));
}

TEST(CachedFlowTest, SecondIndexPageAndIndexCapacity)
{
    // With an index bound of 2 the loop fills ids 0 to 131071; reading 65535 and 65536 checks the
    // records on either side of the first index page's end.
    CCachedFlow flow(false, 0, 10000, 2);
    char id[4];
    for (int i = 0; i < 2 * 65536; i++) {
        // Each record's four bytes are the int id itself, so reading one back into an int must
        // give its id.
        memcpy(id, &i, 4);
        ASSERT_EQ(i, flow.Append(id, 4));
    }
    EXPECT_EQ(-1, flow.Append(id, 4));  // the index is full
    EXPECT_EQ(2 * 65536, flow.GetCount());
    for (int i : {65535, 65536}) {
        int value = 0;
        ASSERT_EQ(4, flow.Get(i, &value, 4));
        EXPECT_EQ(i, value);
    }
}

TEST(CachedFlowTest, LimitForgetsTheOldestWithoutUnderFlow)
{
    // Limit 3 with four appends: record 0 is forgotten, yet GetCount still reports 4 because ids
    // keep counting from the first append.
    CCachedFlow flow(false, 3, 100);
    for (const char* text : {"r0", "r1", "r2", "r3"}) {
        AppendText(flow, text);
    }
    EXPECT_EQ(4, flow.GetCount());
    EXPECT_EQ("<none>", Read(flow, 0));
    EXPECT_EQ("r1", Read(flow, 1));
    EXPECT_EQ("r3", Read(flow, 3));
}

TEST(CachedFlowTest, PhaseChangeEmptiesTheFlow)
{
    CCachedFlow flow(false, 0, 100);
    flow.SetCommPhaseNo(5);
    AppendText(flow, "a");
    AppendText(flow, "b");
    // Setting the phase the flow already has keeps both records; only a different number empties
    // the flow, after which ids restart at 0.
    flow.SetCommPhaseNo(5);
    EXPECT_EQ(2, flow.GetCount());
    flow.SetCommPhaseNo(6);
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(6, flow.GetCommPhaseNo());
    AppendText(flow, "c");
    EXPECT_EQ("c", Read(flow, 0));
}

TEST(CachedFlowTest, SyncedUnderFlowServesForgottenRecordsAndLagRefuses)
{
    // Flag true and limit 2: each append also reaches the under-flow, which keeps serving records
    // after the cache forgets them.
    CCachedFlow flow(true, 2, 100);
    CVectorFlow* under = new CVectorFlow;
    under->phase = 9;
    // Once attached, the flow reports the under-flow's phase and hands out the under-flow's count
    // pointer as its own.
    flow.AttachUnderFlow(under);
    EXPECT_EQ(9, flow.GetCommPhaseNo());
    EXPECT_EQ(&under->count, flow.GetCountPtr());
    for (const char* text : {"a", "b", "c"}) {
        AppendText(flow, text);
    }
    EXPECT_EQ(3, under->GetCount());
    EXPECT_EQ("a", Read(flow, 0));  // forgotten by the cache, served below
    // Limit 2 after three appends leaves ids 1 and 2 in the cache, so its first id is 1.
    EXPECT_EQ(1, flow.GetFirstID());

    // An under-flow that lags behind the cache makes a full flow refuse.
    under->records.clear();
    // Cleared, the under-flow's count of 0 falls behind the cache's, and the full cache then
    // refuses the append with -1.
    EXPECT_EQ(-1, flow.Append("d", 1));
}

TEST(CachedFlowTest, AttachAndTruncateReloadFromTheUnderFlow)
{
    CCachedFlow flow(false, 0, 100);
    AppendText(flow, "old");
    CVectorFlow* under = new CVectorFlow;
    under->records = {"x", "y", "z"};
    // With flag false, attaching drops the cache's own record "old" and loads the under-flow's
    // three records instead.
    flow.AttachUnderFlow(under);
    EXPECT_EQ(3, flow.GetCount());
    EXPECT_EQ("y", Read(flow, 1));

    // Truncating past the count fails; truncating to 1 keeps only "x", read back from the
    // under-flow.
    EXPECT_FALSE(flow.Truncate(5));
    EXPECT_TRUE(flow.Truncate(1));
    EXPECT_EQ(1, flow.GetCount());
    EXPECT_EQ("x", Read(flow, 0));

    CCachedFlow plain(false, 0, 100);
    AppendText(plain, "p");
    // With no under-flow, Truncate reports success while the record stays, so the count remains 1.
    EXPECT_TRUE(plain.Truncate(0));
    EXPECT_EQ(1, plain.GetCount());
}

TEST(CachedFlowDeathTest, ShortReadBufferIsFatal)
{
    CCachedFlow flow(false, 0, 100);
    AppendText(flow, "abcdef");
    char buffer[4];
    // dup2 sends stdout to stderr, where the death test looks for the message; a 4-byte buffer for
    // a 6-byte record ends the process instead of returning -1.
    EXPECT_DEATH((dup2(2, 1), flow.Get(0, buffer, 4)),
                 "^RuntimeError:Insufficient buffer length while reading CFlow in line 177 of "
                 "file .*CachedFlow.cpp\n");
}

TEST(FlowReaderTest, RestartsAtZeroAfterAPhaseChange)
{
    CCachedFlow flow(false, 0, 100);
    for (const char* text : {"0", "1", "2", "3", "4", "5"}) {
        AppendText(flow, text);
    }
    CFlowReader reader;
    char buffer[8];
    // A reader with no flow attached returns -1.
    EXPECT_EQ(-1, reader.GetNext(buffer, 8));
    // Attached at id 0, each GetNext returns the record's length and moves the reader on by one
    // id.
    reader.AttachFlow(&flow, 0);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(1, reader.GetNext(buffer, 8));
        EXPECT_EQ('0' + i, buffer[0]);
    }
    // The reader sits at id 5 when the phase changes; the flow empties, so the next read returns
    // "A" from id 0 and leaves the reader at id 1.
    flow.SetCommPhaseNo(1);
    for (const char* text : {"A", "B", "C", "D", "E", "F", "G"}) {
        AppendText(flow, text);
    }
    ASSERT_EQ(1, reader.GetNext(buffer, 8));
    EXPECT_EQ('A', buffer[0]);
    EXPECT_EQ(1, reader.GetId());
    // DetachFlow hands back the flow that was attached.
    EXPECT_EQ(&flow, reader.DetachFlow());
}

// One thread moves the flow through 300 phases, appending 50 records to each, while
// another reads it with a flow reader (which asks the phase before every read): the
// phases of the records read never go back, each record read is the one at the id read,
// and a phase begun once the reader is past the old phase's end is read whole from its
// first record. Under the thread sanitizer: the
// phase is read without the flow's mutex while it is changed.
TEST(FlowReaderTest, PhasesChangedWhileAnotherThreadReadsNeverGoBack)
{
    // Each record carries its phase and its id within that phase, so the reader can check order
    // and position from the bytes alone.
    struct TRecord
    {
        unsigned short phase;
        int index;
    };
    const int kPhases = 300;
    const int kPerPhase = 50;
    CCachedFlow flow(false, 0, 4096);
    // Set by the writer after its last append; the reader stops only after seeing it and then
    // failing one more read, so records appended just before the flag are still read.
    std::atomic<bool> done{false};
    CJoiningThreads writer;  // ends by itself
    writer.Start([&] {
        for (int phase = 1; phase <= kPhases; phase++) {
            flow.SetCommPhaseNo(static_cast<unsigned short>(phase));
            for (int i = 0; i < kPerPhase; i++) {
                const TRecord record = {static_cast<unsigned short>(phase), i};
                // Ids restart at 0 in every phase, so the i-th append of a phase must return i.
                ASSERT_EQ(i, flow.Append(&record, sizeof(record)));
            }
        }
        done = true;
    });
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    int lastPhase = 0;
    int lastIndex = -1;
    long read = 0;
    char buffer[sizeof(TRecord)];
    for (bool finished = false;;) {
        TRecord record;
        if (reader.GetNext(&record, sizeof(record)) != static_cast<int>(sizeof(record))) {
            if (finished) {
                break;
            }
            finished = done.load();
            continue;
        }
        read++;
        // Phases must never decrease from one read to the next, though the reader may skip phases
        // or parts of them.
        ASSERT_GE(record.phase, lastPhase) << "after " << read << " records";
        // GetId is already one past the record just read, hence the minus one.
        ASSERT_EQ(reader.GetId() - 1, record.index) << "phase " << record.phase;
        lastPhase = record.phase;
        lastIndex = record.index;
    }
    writer.JoinAll();
    // The loop must end on record 49 of phase 300, the writer's last record.
    EXPECT_EQ(kPhases, lastPhase);
    EXPECT_EQ(kPerPhase - 1, lastIndex);
    // One more phase once the reader is past the others' ends: read whole from its start.
    flow.SetCommPhaseNo(static_cast<unsigned short>(kPhases + 1));
    for (int i = 0; i < kPerPhase; i++) {
        const TRecord record = {static_cast<unsigned short>(kPhases + 1), i};
        ASSERT_EQ(i, flow.Append(&record, sizeof(record)));
    }
    for (int i = 0; i < kPerPhase; i++) {
        TRecord record;
        ASSERT_EQ(static_cast<int>(sizeof(record)), reader.GetNext(&record, sizeof(record)));
        EXPECT_EQ(kPhases + 1, record.phase);
        EXPECT_EQ(i, record.index);
    }
    // After the extra phase's 50 records nothing is left, so GetNext returns -1.
    EXPECT_EQ(-1, reader.GetNext(buffer, sizeof(buffer)));
}

TEST(FlowReaderTest, ReadsARecordIntoAPackageWindow)
{
    CCachedFlow flow(false, 0, 100);
    AppendText(flow, "body");
    CFlowReader reader;
    reader.AttachFlow(&flow, 0);
    CPackage package;
    package.ConstructAllocate(50, 10);
    package.AllocateMax();
    // Read into a package, GetNext puts the record in the package's window with Length 4, and
    // returns false once no record is left.
    ASSERT_TRUE(reader.GetNext(&package));
    ASSERT_EQ(4, package.Length());
    EXPECT_EQ(0, memcmp(package.Address(), "body", 4));
    EXPECT_FALSE(reader.GetNext(&package));
}
