// The request flow of a session: at most 10000 packages wait in it, ids count up and
// records leave in order wherever the ids stand, its memory stays the same however many
// records pass through it, a thread appending while another reads and drops loses and
// repeats nothing, and a new flow's records meet no untouched page.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/datastruct/FlowReader.h"
#include "support/DeathTestChild.h"
#include "support/TestDeadline.h"
#include "userapi_qe/VemraFtdcUserDialogFlow.h"

namespace {

// About the size of an order package.
const int RECORD_SIZE = 300;
const int BLOCK_SIZE = 10000;

// A request flow and the in-order reader of its publisher; record n carries n.
class RequestFlow : public ::testing::Test
{
protected:
    RequestFlow() : m_flow(false, USER_REQUEST_FLOW_LIMIT, BLOCK_SIZE), m_record(RECORD_SIZE, 'r')
    {
        m_reader.AttachFlow(&m_flow, 0);
    }

    int Append(int n)
    {
        memcpy(m_record.data(), &n, sizeof(n));
        return m_flow.Append(m_record.data(), RECORD_SIZE);
    }
    // The number the next record read carries, -1 when none was read.
    int ReadNext()
    {
        std::vector<char> buffer(BLOCK_SIZE);
        int n = -1;
        if (m_reader.GetNext(buffer.data(), BLOCK_SIZE) == RECORD_SIZE) {
            memcpy(&n, buffer.data(), sizeof(n));
        }
        return n;
    }
    // Appends until record end - 1, reading behind by lag; false at the first id or
    // record out of order.
    bool Pass(int end, int lag)
    {
        for (int n = m_flow.GetCount(); n < end; n++) {
            if (Append(n) != n) {
                ADD_FAILURE() << "record " << n << " not given id " << n;
                return false;
            }
            int expect = m_reader.GetId();
            if (n - expect >= lag && ReadNext() != expect) {
                ADD_FAILURE() << "record " << expect << " not read in its place";
                return false;
            }
        }
        return true;
    }
    // Reads every waiting record; false at the first out of order.
    bool ReadAll()
    {
        while (m_reader.GetId() < m_flow.GetCount()) {
            int expect = m_reader.GetId();
            if (ReadNext() != expect) {
                ADD_FAILURE() << "record " << expect << " not read in its place";
                return false;
            }
        }
        return true;
    }

    CVemraFtdcUserDialogFlow m_flow;
    CFlowReader m_reader;
    std::vector<char> m_record;
};

}  // namespace

TEST_F(RequestFlow, MemoryStaysTheSameAsRecordsPass)
{
    // The most the flow ever holds: 10000 waiting, then all read.
    ASSERT_TRUE(Pass(USER_REQUEST_FLOW_LIMIT, USER_REQUEST_FLOW_LIMIT));
    ASSERT_TRUE(ReadAll());
    const long held = m_flow.GetMemoryHeld();
    // Four index pages' worth of ids (65536 each) more, read one behind and far behind.
    for (int round = 1; round <= 4; round++) {
        ASSERT_TRUE(Pass(USER_REQUEST_FLOW_LIMIT + round * FLOW_INDEX_PAGE_SIZE,
                         round % 2 == 0 ? 1 : USER_REQUEST_FLOW_LIMIT - 1));
        ASSERT_TRUE(ReadAll());
        EXPECT_EQ(held, m_flow.GetMemoryHeld()) << "after round " << round;
    }
}

TEST_F(RequestFlow, IdsCountUpAndRecordsLeaveInOrderAcrossIndexPages)
{
    // Read one behind, then as far behind as the bound allows, across page boundaries
    // (65536, 131072) and many turns of the index.
    ASSERT_TRUE(Pass(FLOW_INDEX_PAGE_SIZE + 10, 1));
    ASSERT_TRUE(Pass(2 * FLOW_INDEX_PAGE_SIZE + 10, USER_REQUEST_FLOW_LIMIT - 1));
    ASSERT_TRUE(ReadAll());
    EXPECT_EQ(2 * FLOW_INDEX_PAGE_SIZE + 10, m_flow.GetCount());
}

// A record sent at once in place of the reader is counted without being stored, and
// only while nothing waits unread: ids stay one count whichever way each record went,
// the reader passes the counted ones, and records stored around them are read in their
// places, across the turn of the index ring and past the bound of waiting records.
TEST_F(RequestFlow, RecordsCountedWithoutBeingStoredKeepTheIdsOneCount)
{
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        const int first = m_flow.GetCount();
        ASSERT_EQ(first, m_flow.AppendTaken());
        m_reader.SetId(first + 1);
        ASSERT_EQ(first + 1, Append(first + 1));
        EXPECT_EQ(-1, m_flow.AppendTaken()) << "a record waits unread";
        EXPECT_EQ(first + 2, m_flow.GetCount());
        EXPECT_EQ(first + 1, ReadNext());
        ASSERT_EQ(first + 2, m_flow.AppendTaken());
        m_reader.SetId(first + 3);
        // The bound still counts only stored records: 10000 wait, one more is refused.
        ASSERT_TRUE(Pass(first + 3 + USER_REQUEST_FLOW_LIMIT, USER_REQUEST_FLOW_LIMIT));
        EXPECT_EQ(-1, Append(0));
        EXPECT_EQ(-1, m_flow.AppendTaken());
        ASSERT_TRUE(ReadAll());
    }
    EXPECT_EQ(3 * (3 + USER_REQUEST_FLOW_LIMIT), m_flow.GetCount());
}

// A request thread appends while the publisher's thread reads and drops, each with only
// the flow's own locking between them (no send lock): every record is read once, in
// order, and no more than 10000 ever wait. Under the thread sanitizer this also shows
// each append and read-and-drop is one locked step.
TEST_F(RequestFlow, OneThreadAppendsWhileAnotherReadsAndDropsLosingNothing)
{
    const int total = 5 * USER_REQUEST_FLOW_LIMIT;
    std::atomic<bool> failed(false);
    std::thread appender([&] {
        std::vector<char> record(RECORD_SIZE, 'r');
        for (int n = 0; n < total && !failed.load();) {
            memcpy(record.data(), &n, sizeof(n));
            const int id = m_flow.Append(record.data(), RECORD_SIZE);
            if (id == n) {
                n++;
            } else if (id != -1) {
                ADD_FAILURE() << "record " << n << " given id " << id;
                failed.store(true);
            } else {
                std::this_thread::yield();
            }
        }
    });
    const auto end = WaitEnd();
    while (m_reader.GetId() < total && !failed.load()) {
        if (std::chrono::steady_clock::now() >= end) {
            ADD_FAILURE() << "by the test's deadline " << m_reader.GetId() << " of " << total
                          << " records were read and " << m_flow.GetCount() << " appended";
            failed.store(true);
            break;
        }
        const int waiting = m_flow.GetCount() - m_reader.GetId();
        if (waiting > USER_REQUEST_FLOW_LIMIT) {
            ADD_FAILURE() << waiting << " records wait";
            failed.store(true);
            break;
        }
        if (waiting == 0) {
            std::this_thread::yield();
            continue;
        }
        const int expect = m_reader.GetId();
        const int n = ReadNext();
        if (n != expect) {
            ADD_FAILURE() << "record " << expect << " read as " << n;
            failed.store(true);
        }
    }
    appender.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(total, m_reader.GetId());
    EXPECT_EQ(total, m_flow.GetCount());
}

TEST_F(RequestFlow, HoldsTenThousandWaitingWhereverTheIdsStand)
{
    // From the start, with the 10000 waiting across a page boundary, and after the
    // index has turned many times.
    for (int start : {0, FLOW_INDEX_PAGE_SIZE - 5000, 7 * USER_REQUEST_FLOW_LIMIT + 1234}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(Pass(start, 1));
        ASSERT_TRUE(ReadAll());
        for (int n = start; n < start + USER_REQUEST_FLOW_LIMIT; n++) {
            ASSERT_EQ(n, Append(n));
        }
        EXPECT_EQ(-1, Append(-1));  // one past the bound
        EXPECT_EQ(start + USER_REQUEST_FLOW_LIMIT, m_flow.GetCount());
        EXPECT_EQ(start, ReadNext());
        EXPECT_EQ(start + USER_REQUEST_FLOW_LIMIT, Append(start + USER_REQUEST_FLOW_LIMIT));
        EXPECT_EQ(-1, Append(-1));
        ASSERT_TRUE(ReadAll());
        EXPECT_EQ(start + USER_REQUEST_FLOW_LIMIT + 1, m_flow.GetCount());
    }
}

namespace {

long ThreadMinorFaults()
{
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The minor page faults of this thread over the first 10000 records of new flows, each
// record appended and then read as a session's publisher reads them, capped at 254 (255
// when a record was refused or misread). The flows are made one after another and
// kept, each after a spacer of another size (0 to 4080 bytes, every 16th), so that their
// first blocks begin at every offset of a page the allocator gives: the fresh memory of
// each lies where the heap's end left it, and a record written across a page's end is met
// whatever the process allocated before. The reader's buffer is written through, and the
// code of the append and the read run once on another flow, before the count starts: a new
// process maps its code pages on their first run, which an application's first session
// has long done.
int FaultsOfNewFlowsRecords()
{
    std::vector<char> record(RECORD_SIZE, 'r');
    std::vector<char> buffer(BLOCK_SIZE, 0);
    // Kept to the end, so that no counted flow's memory is what an earlier one freed.
    std::vector<std::unique_ptr<CVemraFtdcUserDialogFlow>> flows;
    std::vector<std::unique_ptr<char[]>> spacers;
    const int kShifts = 4096 / 16;
    flows.reserve(kShifts + 1);
    spacers.reserve(kShifts);
    flows.emplace_back(new CVemraFtdcUserDialogFlow(false, USER_REQUEST_FLOW_LIMIT, BLOCK_SIZE));
    CFlowReader warmReader;
    warmReader.AttachFlow(flows.back().get(), 0);
    if (flows.back()->Append(record.data(), RECORD_SIZE) != 0 ||
        warmReader.GetNext(buffer.data(), BLOCK_SIZE) != RECORD_SIZE) {
        return 255;
    }
    long faults = 0;
    for (int shift = 0; shift < kShifts; shift++) {
        spacers.emplace_back(new char[static_cast<size_t>(shift) * 16 + 1]);
        flows.emplace_back(
            new CVemraFtdcUserDialogFlow(false, USER_REQUEST_FLOW_LIMIT, BLOCK_SIZE));
        CFlowReader reader;
        reader.AttachFlow(flows.back().get(), 0);
        const long before = ThreadMinorFaults();
        for (int n = 0; n < USER_REQUEST_FLOW_LIMIT; n++) {
            if (flows.back()->Append(record.data(), RECORD_SIZE) != n ||
                reader.GetNext(buffer.data(), BLOCK_SIZE) != RECORD_SIZE) {
                return 255;
            }
        }
        faults += ThreadMinorFaults() - before;
    }
    return static_cast<int>(std::min(faults, 254L));
}

}  // namespace

// In a process of its own, where the allocator takes a flow's memory fresh from the
// kernel (as for an application's first session), not from what earlier tests freed.
TEST(RequestFlowDeathTest, ANewFlowsRecordsTakeNoPageFault)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's shadow memory takes page faults of its own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int faults = FaultsOfNewFlowsRecords();
            if (faults == 255) {
                EndChild(1, "a new flow refused a record, or its reader misread one");
            }
            EndChild(faults == 0 ? 0 : 1, "%s%d page fault(s) over the first records of new flows",
                     faults == 254 ? "at least " : "", faults);
        },
        testing::ExitedWithCode(0), "(^|\n)0 page fault\\(s\\) over the first records");
}
