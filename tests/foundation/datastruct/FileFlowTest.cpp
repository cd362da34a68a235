/*
 * Tests CFileFlow, which stores a flow in two files named after it in a directory. The .con file
 * holds each record as a four-byte big-endian length followed by its bytes. The .id file starts
 * with the two-byte big-endian phase, then one eight-byte entry per hundred records giving the
 * .con offset where the next hundred begins. Opening with reuse rebuilds the count from both files
 * and ends the process when they disagree. Leaving a dated phase moves the files into a day
 * directory or beside them, and CCachedFileFlow keeps a memory cache over such a flow and writes
 * through to it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/datastruct/CachedFileFlow.h"
#include "foundation/datastruct/FileFlow.h"
#include "foundation/datastruct/FlowFileTestUtil.h"
#include "foundation/utility/Date.h"

#include "support/ConsoleCapture.h"

namespace {

// Points stdout at stderr, so messages printed on the way out reach the death tests' matcher,
// which reads stderr.
void ToStderr()
{
    dup2(2, 1);
}

// Appends records 0..n-1, record i being the single byte i % 256.
void AppendBytes(CFlow& flow, int n)
{
    for (int i = 0; i < n; i++) {
        unsigned char byte = static_cast<unsigned char>(i);
        // An ASSERT in a void helper returns only from the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(i, flow.Append(&byte, 1));
    }
}

class FileFlowTest : public ::testing::Test
{
protected:
    // Each test gets a fresh temporary directory, which is removed when the fixture is destroyed;
    // dir_ ends in a separator, as every path built from it here assumes.
    ~FileFlowTest() override { RemoveFlowTempDir(dir_); }
    std::string dir_ = MakeFlowTempDir();
    std::string File(const char* suffix) { return dir_ + "f" + suffix; }
};

TEST_F(FileFlowTest, NewFlowWritesPhaseOnlyAndRecordsLengthPrefixed)
{
    CFileFlow flow("f", dir_.c_str(), false);
    // A new flow's .id holds only phase 0 in two bytes, and its .con is empty.
    EXPECT_EQ(Bytes({0x00, 0x00}), ReadFileBytes(File(".id")));
    EXPECT_EQ(Bytes(), ReadFileBytes(File(".con")));
    EXPECT_EQ(0, flow.Append("abc", 3));
    EXPECT_EQ(1, flow.Append("", 0));
    EXPECT_EQ(-1, flow.Append(nullptr, 1));
    EXPECT_EQ(-1, flow.Append("x", -1));
    // "abc" takes 4 + 3 bytes and the empty record 4, 11 in all; the refused appends write
    // nothing.
    EXPECT_EQ(Bytes({0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0}), ReadFileBytes(File(".con")));
    EXPECT_EQ(11, flow.GetContentSize());
    // The pointer stays live: after a third append it reads 3 without being fetched again.
    const int* countPtr = flow.GetCountPtr();
    flow.Append("z", 1);
    EXPECT_EQ(3, *countPtr);
}

TEST_F(FileFlowTest, IntegerNameIsEightHexDigits)
{
    // An integer name becomes eight lower-case hex digits, 255 giving 000000ff.
    CFileFlow flow(255, dir_.c_str(), false);
    EXPECT_TRUE(FileExists(dir_ + "000000ff.id"));
    EXPECT_TRUE(FileExists(dir_ + "000000ff.con"));
}

TEST_F(FileFlowTest, HundredthRecordWritesIndexEntry)
{
    CFileFlow flow("f", dir_.c_str(), false);
    // 99 records leave the .id at its two phase bytes; the 100th record adds the first entry.
    ASSERT_NO_FATAL_FAILURE(AppendBytes(flow, 99));
    EXPECT_EQ(Bytes({0x00, 0x00}), ReadFileBytes(File(".id")));
    unsigned char byte = 99;
    EXPECT_EQ(99, flow.Append(&byte, 1));
    // 100 records of 1 byte each: 100 + 4 * 100 = 500 = 0x1F4.
    EXPECT_EQ(Bytes({0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x01, 0xF4}), ReadFileBytes(File(".id")));
}

TEST_F(FileFlowTest, ReuseContinuesBehindLastIndexEntry)
{
    {
        CFileFlow flow("f", dir_.c_str(), false);
        // The first flow is closed at the end of this block, before the same files are opened
        // again with reuse.
        ASSERT_NO_FATAL_FAILURE(AppendBytes(flow, 250));
    }
    CFileFlow flow("f", dir_.c_str(), true);
    EXPECT_EQ(250, flow.GetCount());
    // 250 one-byte records at 5 bytes each give 1250.
    EXPECT_EQ(1250, flow.GetContentSize());
    unsigned char byte = 0;
    EXPECT_EQ(250, flow.Append(&byte, 1));
    // Any order of reads: through the index, then along the read cache.
    for (int id : {249, 0, 1, 2, 150, 199, 200, 201}) {
        unsigned char out = 0xEE;
        EXPECT_EQ(1, flow.Get(id, &out, 1));
        EXPECT_EQ(static_cast<unsigned char>(id), out) << id;
    }
}

TEST_F(FileFlowTest, ReuseWithEmptyIndexEmptiesContent)
{
    // An empty .id, without even a phase, makes reuse discard the content and write phase 0 again.
    WriteFileBytes(File(".id"), {});
    WriteFileBytes(File(".con"), {0, 0, 0, 1, 'x'});
    CFileFlow flow("f", dir_.c_str(), true);
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(Bytes(), ReadFileBytes(File(".con")));
    EXPECT_EQ(Bytes({0x00, 0x00}), ReadFileBytes(File(".id")));
}

TEST_F(FileFlowTest, ReuseReadsPhase)
{
    // 0x4E20 is read big-endian as the phase; the content holds "x" and "yz", and with fewer than
    // a hundred records it needs no index entry.
    WriteFileBytes(File(".id"), {0x4E, 0x20});
    WriteFileBytes(File(".con"), {0, 0, 0, 1, 'x', 0, 0, 0, 2, 'y', 'z'});
    CFileFlow flow("f", dir_.c_str(), true);
    EXPECT_EQ(0x4E20, flow.GetCommPhaseNo());
    EXPECT_EQ(2, flow.GetCount());
    char out[2];
    EXPECT_EQ(2, flow.Get(1, out, 2));
    EXPECT_EQ('z', out[1]);
}

TEST_F(FileFlowTest, InconsistentFilesAreFatalOnReuse)
{
    struct Case
    {
        const char* what;
        Bytes index;
        Bytes content;
    };
    // A hundred empty records, 400 bytes, with no index entry written for them.
    Bytes hundred;
    for (int i = 0; i < 100; i++) {
        hundred.insert(hundred.end(), {0, 0, 0, 0});
    }
    // Every case trips the same check, whose message names both of its conditions, so one pattern
    // matches them all.
    const Case cases[] = {
        {"content ends inside a record", {0, 0}, {0, 0, 0, 5, 'a'}},
        {"bytes behind the last record", {0, 0}, {0, 0, 0, 1, 'a', 0}},
        {"hundred records without entry", {0, 0}, hundred},
        {"entry beyond the content", {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x90}, {}},
        {"entry too close to the one before", {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04}, {0, 0, 0, 0}},
        {"length runs past the file", {0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        WriteFileBytes(File(".id"), c.index);
        WriteFileBytes(File(".con"), c.content);
        // Each case runs in a forked child, so the constructor can end the process without ending
        // the test.
        EXPECT_DEATH(
            {
                ToStderr();
                CFileFlow flow("f", dir_.c_str(), true);
            },
            "RuntimeError:size!=m_nContentSize \\|\\| i>=BLOCK_SIZE")
            << c.what;
    }
}

TEST_F(FileFlowTest, ShortBufferIsFatalExactBufferReads)
{
    CFileFlow flow("f", dir_.c_str(), false);
    flow.Append("abcd", 4);
    char out[4];
    // A buffer exactly the record's length is enough; id 1 does not exist yet, so Get returns -1.
    EXPECT_EQ(4, flow.Get(0, out, 4));
    EXPECT_EQ(-1, flow.Get(1, out, 4));
    // A buffer one byte short is fatal; the message first prints the id, record size and buffer
    // length as eight-digit numbers, then the offset and file size.
    EXPECT_DEATH(
        {
            ToStderr();
            flow.Get(0, out, 3);
        },
        "id 00000000 ,dwsize 00000004, len 00000003\noffset 0, file size 8 \n"
        "RuntimeError:Insufficient buffer length while reading CFlow");
    // A negative buffer length counts as too short as well.
    EXPECT_DEATH(
        {
            ToStderr();
            flow.Get(0, out, -1);
        },
        "Insufficient buffer length while reading CFlow");
}

TEST_F(FileFlowTest, TruncateCutsBothFiles)
{
    CFileFlow flow("f", dir_.c_str(), false);
    ASSERT_NO_FATAL_FAILURE(AppendBytes(flow, 250));
    // Truncating to the current count or beyond it succeeds and changes nothing, while a negative
    // count fails.
    EXPECT_TRUE(flow.Truncate(250));
    EXPECT_TRUE(flow.Truncate(300));
    EXPECT_EQ(250, flow.GetCount());
    EXPECT_FALSE(flow.Truncate(-1));
    // Cut to 150 records, the .con shrinks to 750 bytes, and the .id keeps its one entry for the
    // hundred that still ends at 500.
    EXPECT_TRUE(flow.Truncate(150));
    EXPECT_EQ(150, flow.GetCount());
    EXPECT_EQ(Bytes({0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x01, 0xF4}), ReadFileBytes(File(".id")));
    EXPECT_EQ(750u, ReadFileBytes(File(".con")).size());
    unsigned char out = 0;
    EXPECT_EQ(1, flow.Get(149, &out, 1));
    EXPECT_EQ(149, out);
    unsigned char byte = 7;
    // Appending after the cut continues at id 150, and the new record reads back.
    EXPECT_EQ(150, flow.Append(&byte, 1));
    EXPECT_EQ(1, flow.Get(150, &out, 1));
    EXPECT_EQ(7, out);
}

TEST_F(FileFlowTest, PhaseChangeFromUndatedPhaseEmptiesInPlace)
{
    CFileFlow flow("f", dir_.c_str(), false);
    ASSERT_NO_FATAL_FAILURE(AppendBytes(flow, 3));
    // Setting phase 0 again keeps the records; moving on from phase 0 empties both files in place,
    // with no backup.
    flow.SetCommPhaseNo(0);
    EXPECT_EQ(3, flow.GetCount());
    flow.SetCommPhaseNo(0x0102);
    EXPECT_EQ(0, flow.GetCount());
    EXPECT_EQ(Bytes({0x01, 0x02}), ReadFileBytes(File(".id")));
    EXPECT_EQ(Bytes(), ReadFileBytes(File(".con")));
}

TEST_F(FileFlowTest, PhaseChangeFromDatedPhaseMovesFilesIntoDayDirectory)
{
    // A day number from CDate, cut to 16 bits, is the dated phase; leaving it backs the files up
    // into a directory named after that day.
    unsigned short day = static_cast<unsigned short>(CDate::DateToLong("20240102"));
    CFileFlow flow("f", dir_.c_str(), false);
    flow.SetCommPhaseNo(day);
    flow.Append("a", 1);
    flow.SetCommPhaseNo(7);
    // The backed-up .id keeps the old phase big-endian, while the live files start over empty at
    // phase 7.
    EXPECT_EQ(Bytes({static_cast<unsigned char>(day >> 8), static_cast<unsigned char>(day)}),
              ReadFileBytes(dir_ + "20240102/f.id"));
    EXPECT_EQ(Bytes({0, 0, 0, 1, 'a'}), ReadFileBytes(dir_ + "20240102/f.con"));
    EXPECT_EQ(Bytes({0x00, 0x07}), ReadFileBytes(File(".id")));
    EXPECT_EQ(Bytes(), ReadFileBytes(File(".con")));
}

TEST_F(FileFlowTest, BackupBesideTheFilesWhenDayDirectoryCannotBeMade)
{
    WriteFileBytes(dir_ + "20240102", {'x'});  // a plain file takes the directory's name
    CFileFlow flow("f", dir_.c_str(), false);
    flow.SetCommPhaseNo(static_cast<unsigned short>(CDate::DateToLong("20240102")));
    flow.Append("a", 1);
    flow.SetCommPhaseNo(7);
    // With the day directory's name taken by a plain file, the backup lands beside the files,
    // named with the day and an underscore before the flow's name.
    EXPECT_EQ(Bytes({0, 0, 0, 1, 'a'}), ReadFileBytes(dir_ + "20240102_f.con"));
    EXPECT_TRUE(FileExists(dir_ + "20240102_f.id"));
}

// A backup target that cannot take the files (a directory of the file's name there):
// the pair moves to the fallback beside the files instead, and when neither place takes
// it the old files stay whole and the process ends naming the file and the reason.
TEST_F(FileFlowTest, BackupThatCannotBeMovedLosesNoRecord)
{
    const unsigned short day = static_cast<unsigned short>(CDate::DateToLong("20240716"));
    const Bytes phase = {static_cast<unsigned char>(day >> 8), static_cast<unsigned char>(day)};
    const Bytes record = {0, 0, 0, 1, 'a'};
    ASSERT_EQ(0, mkdir((dir_ + "20240716").c_str(), 0775));
    // A directory at the target f.con keeps the pair out of the day directory.
    ASSERT_EQ(0, mkdir((dir_ + "20240716/f.con").c_str(), 0775));
    {
        CFileFlow flow("f", dir_.c_str(), false);
        flow.SetCommPhaseNo(day);
        flow.Append("a", 1);
        flow.SetCommPhaseNo(7);
        EXPECT_EQ(record, ReadFileBytes(dir_ + "20240716_f.con"));
        EXPECT_EQ(phase, ReadFileBytes(dir_ + "20240716_f.id"));
        // No file of the pair stays in the day directory: both go to the fallback together.
        EXPECT_FALSE(FileExists(dir_ + "20240716/f.id"));
        EXPECT_EQ(Bytes(), ReadFileBytes(File(".con")));
        EXPECT_EQ(Bytes({0x00, 0x07}), ReadFileBytes(File(".id")));
    }
    ASSERT_EQ(0, remove((dir_ + "20240716_f.con").c_str()));
    // The fallback name is now a directory too, so no place can take the backup.
    ASSERT_EQ(0, mkdir((dir_ + "20240716_f.con").c_str(), 0775));
    CFileFlow flow("f", dir_.c_str(), false);
    flow.SetCommPhaseNo(day);
    flow.Append("a", 1);
    // In a forked child the process ends naming the live .con and the system's reason; the files
    // on disk still hold the record and the dated phase afterwards.
    EXPECT_DEATH(
        {
            ToStderr();
            flow.SetCommPhaseNo(7);
        },
        "^RuntimeError:can not back up CFlow file " + dir_ + "f.con: Is a directory in line");
    EXPECT_EQ(record, ReadFileBytes(File(".con")));
    EXPECT_EQ(phase, ReadFileBytes(File(".id")));
    EXPECT_EQ(1, flow.GetCount());
}

TEST_F(FileFlowTest, UnopenableFileIsFatal)
{
    // A directory that does not exist makes opening the files fatal.
    std::string missing = dir_ + "no/such/dir/";
    EXPECT_DEATH(
        {
            ToStderr();
            CFileFlow flow("f", missing.c_str(), false);
        },
        "RuntimeError:can not open CFlow file");
}

TEST_F(FileFlowTest, CachedFileFlowLoadsWritesThroughAndKeepsTimestampFile)
{
    {
        CFileFlow flow("f", dir_.c_str(), false);
        flow.Append("ab", 2);
    }
    // Reuse set, limit 0, block size 64 and a timestamp file, which is created empty.
    CCachedFileFlow cached("f", dir_.c_str(), true, 0, 64, true);
    EXPECT_TRUE(cached.HasTimestampFile());
    EXPECT_EQ(Bytes(), ReadFileBytes(File(".timestamp")));
    EXPECT_TRUE(FileExists(File(".timestamp")));
    // The record written by the plain flow is loaded, and the next append writes through to .con.
    EXPECT_EQ(1, cached.GetCount());
    EXPECT_EQ(1, cached.Append("c", 1));
    EXPECT_EQ(Bytes({0, 0, 0, 2, 'a', 'b', 0, 0, 0, 1, 'c'}), ReadFileBytes(File(".con")));
    char out[2];
    EXPECT_EQ(2, cached.Get(0, out, 2));
    // Attaching its own file flow as under-flow is accepted, returns 0, and leaves both records
    // counted.
    EXPECT_EQ(0, cached.AttachUnderFlow(cached.GetFileFlow()));
    EXPECT_EQ(2, cached.GetCount());
}

// Every record a cached file flow takes is read back when the files are opened again:
// one longer than the block size (the reload's buffer) is refused.
TEST_F(FileFlowTest, CachedFileFlowTakesOnlyRecordsItCanLoadAgain)
{
    const std::string longer(100, 'x');
    const std::string fitting(64, 'y');
    {
        CCachedFileFlow cached("f", dir_.c_str(), false, 0, 64, false);
        // 100 bytes exceed the block size of 64 and are refused; 64 bytes fit and are stored as 68
        // with their length.
        EXPECT_EQ(-1, cached.Append(longer.data(), 100));
        EXPECT_EQ(0, cached.Append(fitting.data(), 64));
        EXPECT_EQ(1, cached.GetCount());
    }
    EXPECT_EQ(68u, ReadFileBytes(File(".con")).size());
    CCachedFileFlow reopened("f", dir_.c_str(), true, 0, 64, false);
    ASSERT_EQ(1, reopened.GetCount());
    char out[64];
    ASSERT_EQ(64, reopened.Get(0, out, sizeof(out)));
    EXPECT_EQ(fitting, std::string(out, sizeof(out)));
}

TEST_F(FileFlowTest, CachedFileFlowRefusesForeignUnderFlow)
{
    // Given an integer name the files are named 00000001; with the last argument left out, no
    // timestamp file is kept.
    CCachedFileFlow cached(1, dir_.c_str(), false, 0, 64);
    EXPECT_TRUE(FileExists(dir_ + "00000001.con"));
    EXPECT_FALSE(cached.HasTimestampFile());
    // Only the cached flow's own file flow may be attached; any other is a design error that ends
    // the process.
    EXPECT_DEATH(
        {
            ToStderr();
            CFileFlow other("g", dir_.c_str(), false);
            cached.AttachUnderFlow(&other);
        },
        "DesignError:CCachedFileFlow can't attach under flow");
}

TEST_F(FileFlowTest, RecordCutBehindTheFlowIsFatalOnRead)
{
    // Records "abc" at 0 (7 bytes) and "de" at 7 (6 bytes). Cut at 5 the first record's
    // bytes are short; cut at 9 the second record's length is.
    struct
    {
        int cutAt;
        int id;
    } cases[] = {{5, 0}, {9, 1}};
    for (const auto& c : cases) {
        CFileFlow flow("f", dir_.c_str(), false);
        flow.Append("abc", 3);
        flow.Append("de", 2);
        // The file is cut behind the flow's back; the flow still counts both records, so the read
        // runs short.
        ASSERT_EQ(0, truncate(File(".con").c_str(), c.cutAt));
        char out[8];
        EXPECT_DEATH(
            {
                ToStderr();
                flow.Get(c.id, out, sizeof(out));
            },
            "RuntimeError:Can not read content file for CFlow in line")
            << c.cutAt;
    }
}

TEST_F(FileFlowTest, HundredBeginsAtItsIndexEntryInAnyOrderOfReads)
{
    // Record 0 holds "abcd", records 1..99 are empty: the first hundred ends at 404, but
    // the index entry puts the second at 400, where the last empty record's length reads
    // as one more empty record (101 records in all).
    Bytes content = {0, 0, 0, 4, 'a', 'b', 'c', 'd'};
    content.resize(8 + 99 * 4, 0);
    WriteFileBytes(File(".con"), content);
    WriteFileBytes(File(".id"), {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x90});
    for (bool inOrder : {true, false}) {
        CFileFlow flow("f", dir_.c_str(), true);
        ASSERT_EQ(101, flow.GetCount());
        char out[8];
        // In order, reading 99 first leaves the read position at the first hundred's end; out of
        // order, reading 100 first must seek by the index; both must find record 100 empty.
        if (inOrder) {
            EXPECT_EQ(0, flow.Get(99, out, sizeof(out)));
        }
        EXPECT_EQ(0, flow.Get(100, out, sizeof(out))) << inOrder;
        EXPECT_EQ(4, flow.Get(0, out, sizeof(out)));
    }
}

TEST_F(FileFlowTest, TimestampFileThatCannotBeOpenedIsReportedAndLeftOut)
{
    ASSERT_EQ(0, mkdir(File(".timestamp").c_str(), 0775));  // a directory takes its name
    CConsoleCapture capturedOut;
    CCachedFileFlow cached("f", dir_.c_str(), false, 0, 64, true);
    // The failure is printed to stdout and captured here, and the flow carries on without the
    // timestamp file.
    EXPECT_EQ("can not open timestamp file\n", capturedOut.Take());
    EXPECT_FALSE(cached.HasTimestampFile());
    EXPECT_EQ(0, cached.Append("a", 1));
    EXPECT_EQ(Bytes({0, 0, 0, 1, 'a'}), ReadFileBytes(File(".con")));
}

}  // namespace
