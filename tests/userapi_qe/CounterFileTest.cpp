/*
 * Tests the counter file behind a flow: six bytes named prefix + name + ".con", the first two
 * holding the communication phase and the last four the count, both big-endian (3F 87 00 00 00 FA
 * reads as phase 0x3F87 and count 250). The constructor creates or repairs the file and takes the
 * stored values only when its third argument is true. Append, SetCommPhaseNo, Truncate and
 * SetCount each rewrite the file at once, so every test reads the bytes back right after the call.
 * Death tests cover Get, which counter flows refuse, and files that cannot be opened or written;
 * the last test covers how the market-data flow manager names its topic files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/datastruct/CounterFlow.h"
#include "support/ErrorLineMatch.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/VemraMarketDataFlowManager.h"
#include "userapi_qe/VemraUserFlow.h"

typedef std::vector<unsigned char> Bytes;

// Append returns the index the new item gets (0, 1, 2) and ignores the payload, even a null one of
// length 0; after three appends the count bytes read 3.
TEST(CounterFileTest, FreshFileIsSixZeroBytesAndAppendsCount)
{
    std::string prefix = MakeTempPrefix();
    CVemraUserFlow flow("DialogRsp", prefix.c_str(), false);
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(prefix + "DialogRsp.con"));
    EXPECT_EQ(0, flow.Append("x", 1));
    EXPECT_EQ(1, flow.Append(nullptr, 0));
    EXPECT_EQ(2, flow.Append("y", 1));
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 3}), ReadFileBytes(prefix + "DialogRsp.con"));
}

// Both files hold the same bytes. The flow built with true takes phase 0x3F87 and count 0xFA =
// 250; the one built with false ignores them and rewrites its file as six zeros.
TEST(CounterFileTest, StoredValuesReadOnlyWhenAsked)
{
    std::string prefix = MakeTempPrefix();
    WriteFileBytes(prefix + "Private.con", {0x3F, 0x87, 0x00, 0x00, 0x00, 0xFA});
    WriteFileBytes(prefix + "DialogRsp.con", {0x3F, 0x87, 0x00, 0x00, 0x00, 0xFA});
    CVemraUserFlow privateFlow("Private", prefix.c_str(), true);
    EXPECT_EQ(0x3F87, privateFlow.GetCommPhaseNo());
    EXPECT_EQ(250, privateFlow.GetCount());
    CVemraUserFlow dialog("DialogRsp", prefix.c_str(), false);
    EXPECT_EQ(0, dialog.GetCount());
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(prefix + "DialogRsp.con"));
}

// A file shorter than six bytes is rewritten as six zeros. A longer one keeps its first six bytes
// as the values (4E 20 is 20000, 00 00 01 00 is 256) and its tail untouched; Append then changes
// only the count bytes, 256 to 257, so byte 5 goes from 00 to 01.
TEST(CounterFileTest, ShortFileRewrittenLongFileTailKept)
{
    std::string prefix = MakeTempPrefix();
    WriteFileBytes(prefix + "Short.con", {0x01, 0x02, 0x03});
    WriteFileBytes(prefix + "Long.con",
                   {0x4E, 0x20, 0x00, 0x00, 0x01, 0x00, 0xA1, 0xA2, 0xA3, 0xA4});
    {
        CCounterFlow shortFlow("Short", prefix.c_str(), true);
        EXPECT_EQ(0, shortFlow.GetCount());
        CCounterFlow longFlow("Long", prefix.c_str(), true);
        EXPECT_EQ(20000, longFlow.GetCommPhaseNo());
        EXPECT_EQ(256, longFlow.GetCount());
        // The block closes before the files are read, so both flows are destroyed first.
        longFlow.Append(nullptr, 0);
    }
    EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0}), ReadFileBytes(prefix + "Short.con"));
    EXPECT_EQ(Bytes({0x4E, 0x20, 0x00, 0x00, 0x01, 0x01, 0xA1, 0xA2, 0xA3, 0xA4}),
              ReadFileBytes(prefix + "Long.con"));
}

TEST(CounterFileTest, PhaseAndTruncate)
{
    std::string prefix = MakeTempPrefix();
    CVemraUserFlow flow("Public", prefix.c_str(), false);
    flow.Append(nullptr, 0);
    flow.Append(nullptr, 0);
    // Setting the phase the flow already holds (0) keeps the count. A different phase resets the
    // count to 0 and stores the new phase in the first two bytes.
    flow.SetCommPhaseNo(0);  // the phase held: nothing changes
    EXPECT_EQ(2, flow.GetCount());
    flow.SetCommPhaseNo(0x3F88);
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(Bytes({0x3F, 0x88, 0, 0, 0, 0}), ReadFileBytes(prefix + "Public.con"));
    // Truncate sets the count to any non-negative value, even one above the current 0: the last
    // byte becomes 0x0A.
    EXPECT_TRUE(flow.Truncate(10));
    EXPECT_EQ(Bytes({0x3F, 0x88, 0, 0, 0, 10}), ReadFileBytes(prefix + "Public.con"));
}

TEST(CounterFileTest, CountsStopAtTheLargestIntAndNeverWrap)
{
    // Stored bytes; phase and count taken; what one Append returns and leaves in the file.
    struct Case
    {
        Bytes stored;
        unsigned short phase;
        int count;
        int appended;
        Bytes after;
    };
    // Row 1: 0x7FFFFFFE appends to the largest int. Row 2: at 0x7FFFFFFF Append returns -1 and the
    // file is left as it was. Rows 3 and 4: a stored count with its top bit set is not taken, so
    // phase and count both start at 0, and the first Append writes 00 00 00 00 00 01, dropping the
    // stored phase 3F87 too.
    const Case cases[] = {
        {{0x3F, 0x87, 0x7F, 0xFF, 0xFF, 0xFE},
         0x3F87,
         0x7FFFFFFE,
         0x7FFFFFFE,
         {0x3F, 0x87, 0x7F, 0xFF, 0xFF, 0xFF}},
        {{0x3F, 0x87, 0x7F, 0xFF, 0xFF, 0xFF},
         0x3F87,
         0x7FFFFFFF,
         -1,
         {0x3F, 0x87, 0x7F, 0xFF, 0xFF, 0xFF}},
        // Beyond the largest count: no count this flow writes, started afresh.
        {{0x3F, 0x87, 0x80, 0x00, 0x00, 0x00}, 0, 0, 0, {0, 0, 0, 0, 0, 1}},
        {{0x3F, 0x87, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, 0, {0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::string prefix = MakeTempPrefix();
        WriteFileBytes(prefix + "Private.con", c.stored);
        CVemraUserFlow flow("Private", prefix.c_str(), true);
        EXPECT_EQ(c.phase, flow.GetCommPhaseNo());
        EXPECT_EQ(c.count, flow.GetCount());
        EXPECT_EQ(c.appended, flow.Append(nullptr, 0));
        EXPECT_EQ(c.after, ReadFileBytes(prefix + "Private.con"));
        // A refused Append leaves the count as it was; one that succeeds adds exactly one.
        EXPECT_EQ(c.appended < 0 ? c.count : c.count + 1, flow.GetCount());
    }
}

TEST(CounterFileTest, NegativeCountsAreRefused)
{
    std::string prefix = MakeTempPrefix();
    CVemraUserFlow flow("Public", prefix.c_str(), false);
    // The largest int is a valid count. Truncate(-1) and SetCount(-2) both return false and leave
    // the count and the file bytes at 0x7FFFFFFF.
    ASSERT_TRUE(flow.Truncate(0x7FFFFFFF));
    EXPECT_FALSE(flow.Truncate(-1));
    EXPECT_FALSE(flow.SetCount(-2));
    EXPECT_EQ(0x7FFFFFFF, flow.GetCount());
    EXPECT_EQ(Bytes({0, 0, 0x7F, 0xFF, 0xFF, 0xFF}), ReadFileBytes(prefix + "Public.con"));
}

TEST(CounterFileTest, PrefixIsGluedToTheName)
{
    // No separator is inserted, so a prefix ending in "run1_" gives a file named
    // run1_DialogRsp.con.
    std::string prefix = MakeTempPrefix() + "run1_";
    CVemraUserFlow flow("DialogRsp", prefix.c_str(), false);
    EXPECT_EQ(6u, ReadFileBytes(prefix + "DialogRsp.con").size());
}

TEST(CounterFileDeathTest, GetIsFatal)
{
    std::string prefix = MakeTempPrefix();
    CVemraUserFlow flow("DialogRsp", prefix.c_str(), false);
    char buffer[8];
    // Inside the dying child, dup2(2, 1) points standard output at standard error, which is the
    // stream EXPECT_DEATH matches, because the fatal line goes to standard output.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            flow.Get(0, buffer, sizeof(buffer));
        },
        "RuntimeError:Can't use this function - CVemraUserFlow::Get\n in line");
    CCounterFlow plain("Plain", prefix.c_str(), false);
    EXPECT_DEATH(
        {
            dup2(2, 1);
            plain.Get(0, buffer, sizeof(buffer));
        },
        "RuntimeError:Can't use this function - CCounterFlow::Get\n in line");
}

// A regular expression that matches text and nothing else.
static std::string Literally(const std::string& text)
{
    // The pattern is anchored at both ends and every regex metacharacter is escaped, so "a.b"
    // becomes "^a\.b$" and matches only that text.
    std::string pattern = "^";
    for (char c : text) {
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "$";
}

// A counter file that can be neither opened nor created: its path and the system's reason
// on standard error, then the fixed fatal line alone on standard output.
TEST(CounterFileDeathTest, UnopenableFileWritesItsPathThenTheFixedLine)
{
    const std::string prefix = MakeTempPrefix();
    const std::string out = prefix + "stdout";
    const struct
    {
        std::string path;
        const char* reason;
    } cases[] = {
        {"/nonexistent_vemra_dir/", "No such file or directory"},
        // A path that does not fit is refused, never cut to another file's name.
        {prefix + std::string(5000, 'p'), "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // In the child, standard output goes to the file out, so the pattern, anchored by
        // Literally, must match the whole of standard error: the path line alone. The file
        // outlives the child, so the parent can read it below.
        EXPECT_DEATH(
            {
                dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
                CVemraUserFlow missing("DialogRsp", c.path.c_str(), false);
            },
            Literally("Can not open counter file " + c.path + "DialogRsp.con: " + c.reason + "\n"));
        // This is what the child wrote to standard output: it must be exactly the fixed fatal
        // line, with nothing after it.
        const Bytes written = ReadFileBytes(out);
        std::string rest;
        EXPECT_TRUE(SplitErrorLine(std::string(written.begin(), written.end()),
                                   "RuntimeError:can not open CFlow file", &rest));
        EXPECT_EQ("", rest);
    }
}

TEST(CounterFileDeathTest, FirstWriteRefusedByTheDeviceIsFatal)
{
    // A full device opens and reads (zeros) but refuses every byte written to it.
    std::string prefix = MakeTempPrefix();
    // The symlink makes the constructor open /dev/full as the counter file. Even built with false,
    // it writes six zero bytes, and that first write fails.
    ASSERT_EQ(0, symlink("/dev/full", (prefix + "DialogRsp.con").c_str()));
    EXPECT_DEATH(
        {
            dup2(2, 1);
            CVemraUserFlow full("DialogRsp", prefix.c_str(), false);
        },
        "RuntimeError:can not init CFlow file in line");
}

TEST(MarketDataFlowManagerTest, TopicFileNamedByHexIdOnce)
{
    std::string prefix = MakeTempPrefix();
    // GetFlow returns null before a topic is registered, and a second RegisterTopic for the same
    // id returns false. Topic 255 gets the file 000000ff.con: eight lowercase hex digits.
    CVemraMarketDataFlowManager manager(prefix.c_str());
    EXPECT_EQ(nullptr, manager.GetFlow(255));
    EXPECT_TRUE(manager.RegisterTopic(255));
    EXPECT_FALSE(manager.RegisterTopic(255));
    EXPECT_NE(nullptr, manager.GetFlow(255));
    EXPECT_EQ(6u, ReadFileBytes(prefix + "000000ff.con").size());
}
