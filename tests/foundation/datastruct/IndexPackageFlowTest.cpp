/*
 * Tests CIndexPackageFlow, which maps its own record positions to record ids of an attached
 * read-only under flow, and CCounterFlow, which keeps only a phase number and a record count in a
 * six-byte file. The package flow reads nothing until an under flow is attached, and it drops its
 * list when a new phase begins. The counter file holds the phase in two bytes and the count in
 * four, both high byte first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/datastruct/CounterFlow.h"
#include "foundation/datastruct/FlowFileTestUtil.h"
#include "foundation/datastruct/IndexPackageFlow.h"

namespace {

// The death message is matched on stderr, so stdout is pointed at stderr in the dying child.
void ToStderr()
{
    dup2(2, 1);
}

// Record i is the one byte 'a' + i.
class LetterFlow : public CReadOnlyFlow
{
public:
    int GetCount() override { return 26; }
    unsigned short GetCommPhaseNo() override { return 9; }
    int Get(int id, void* buffer, int) override
    {
        *static_cast<char*>(buffer) = static_cast<char>('a' + id);
        return 1;
    }
};

// Append returns the position of the new entry. Get(1) looks up the id stored at position 1, which
// is 3, and reads letter record 3, which is 'd'. Positions past the count, or any read with no
// under flow, give -1.
TEST(IndexPackageFlowTest, RecordsAreSelectedUnderFlowRecords)
{
    LetterFlow letters;
    CIndexPackageFlow flow(4);
    EXPECT_EQ(0, flow.Append(7));
    EXPECT_EQ(1, flow.Append(3));
    char out = 0;
    EXPECT_EQ(-1, flow.Get(1, &out, 1));  // no under flow yet
    flow.AttachUnderFlow(&letters);
    EXPECT_EQ(9, flow.GetCommPhaseNo());
    EXPECT_EQ(2, flow.GetCount());
    EXPECT_EQ(1, flow.Get(1, &out, 1));
    EXPECT_EQ('d', out);
    EXPECT_EQ(7, flow.GetPackageIndex(0));
    EXPECT_EQ(-1, flow.Get(2, &out, 1));
    EXPECT_EQ(&letters, flow.DeatchUnderFlow());
    EXPECT_EQ(-1, flow.Get(0, &out, 1));
}

// Truncate only shortens, so 5 on a list of 3 keeps 3. Truncate1 grows the list with zero ids. A
// negative length fails and changes nothing.
TEST(IndexPackageFlowTest, TruncateKeepsOrCutsTruncate1Fills)
{
    CIndexPackageFlow flow;
    for (int id : {5, 6, 7}) {
        flow.Append(id);
    }
    EXPECT_TRUE(flow.Truncate(5));
    EXPECT_EQ(3, flow.GetCount());
    EXPECT_TRUE(flow.Truncate1(5));
    EXPECT_EQ(5, flow.GetCount());
    EXPECT_EQ(0, flow.GetPackageIndex(3));
    EXPECT_EQ(0, flow.GetPackageIndex(4));
    EXPECT_TRUE(flow.Truncate(2));
    EXPECT_EQ(2, flow.GetCount());
    EXPECT_FALSE(flow.Truncate(-1));
    EXPECT_FALSE(flow.Truncate1(-1));
    EXPECT_EQ(2, flow.GetCount());
}

// Setting the phase the under flow already reports (9) keeps the list. A different phase empties
// it.
TEST(IndexPackageFlowTest, NewPhaseEmptiesListSamePhaseKeepsIt)
{
    LetterFlow letters;
    CIndexPackageFlow flow;
    flow.Append(1);
    flow.AttachUnderFlow(&letters);
    flow.SetCommPhaseNo(9);
    EXPECT_EQ(1, flow.GetCount());
    flow.SetCommPhaseNo(10);
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(10, flow.GetCommPhaseNo());
}

// Append returns the count before it adds, and a null, zero-length append still counts. A new
// phase zeroes the count and writes the phase first, so 0x0102 gives bytes 01 02 then four zeros.
TEST(CounterFlowTest, CountsAppendsInSixByteFile)
{
    std::string dir = MakeFlowTempDir();
    {
        CCounterFlow flow("c", dir.c_str(), false);
        EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(dir + "c.con"));
        EXPECT_EQ(0, flow.Append("x", 1));
        EXPECT_EQ(1, flow.Append(nullptr, 0));
        EXPECT_EQ(2, flow.Append("y", 1));
        EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 3}), ReadFileBytes(dir + "c.con"));
        EXPECT_TRUE(flow.Truncate(10));
        EXPECT_EQ(10, flow.GetCount());
        flow.SetCommPhaseNo(0);
        EXPECT_EQ(10, flow.GetCount());
        flow.SetCommPhaseNo(0x0102);
        EXPECT_EQ(Bytes({0x01, 0x02, 0, 0, 0, 0}), ReadFileBytes(dir + "c.con"));
        char buffer[1];
        EXPECT_DEATH(
            {
                ToStderr();
                flow.Get(0, buffer, 1);
            },
            "RuntimeError:Can't use this function - CCounterFlow::Get\n");
    }
    // When a file is reused its bytes are read back: 0x4E20 is 20000 and 0x00000100 is 256.
    WriteFileBytes(dir + "c.con", {0x4E, 0x20, 0x00, 0x00, 0x01, 0x00});
    CCounterFlow reused("c", dir.c_str(), true);
    EXPECT_EQ(20000, reused.GetCommPhaseNo());
    EXPECT_EQ(256, reused.GetCount());
    // The numeric constructor names the file by the id in eight hex digits, 26 giving 0000001a. A
    // file shorter than six bytes is rewritten as zeros.
    WriteFileBytes(dir + "0000001a.con", {0x4E, 0x20, 0x00});
    CCounterFlow shortFile(26, dir.c_str(), true);
    EXPECT_EQ(0, shortFile.GetCount());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(dir + "0000001a.con"));
    RemoveFlowTempDir(dir);
}

}  // namespace
