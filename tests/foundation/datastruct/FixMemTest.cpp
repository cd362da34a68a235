/*
 * Tests CFixMem, a pool of fixed-size units carved from an allocator's area, and the allocators
 * behind it. A pool's block holds a 40-byte header, a bit map with one bit per unit, and the
 * units, each rounded up to a multiple of 8. When every unit is taken, a further block is
 * allocated and linked from the first, and its ids follow on. Freed units head a free list and are
 * handed out next. CNormalMemoryAllocator lays out an area as a header and a table of block
 * addresses and hands out blocks by id; CShareMemoryAllocator does the same in a System V shared
 * memory segment that a later allocator can attach again with reuse.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/datastruct/FixMem.h"
#include "foundation/datastruct/NormalMemoryAllocator.h"
#include "foundation/datastruct/ShareMemoryAllocator.h"
#include "foundation/datastruct/TestArea.h"
#include "foundation/utility/Config.h"
#include "foundation/utility/Logger.h"
#include "support/CaptureLogger.h"
#include "support/TempDir.h"

namespace {

// Points stdout at stderr, so fatal messages reach the death tests' matcher.
void ToStderr()
{
    dup2(2, 1);
}

// Copies four bytes rather than casting, so a header field can be read at any alignment.
int ReadInt(const char* at)
{
    int value;
    memcpy(&value, at, 4);
    return value;
}

// Reads an 8-byte pointer out of the area; these layout checks assume 64-bit pointers.
char* ReadPointer(const char* at)
{
    char* value;
    memcpy(&value, at, 8);
    return value;
}

class FixMemTest : public ::testing::Test
{
protected:
    // The allocator must report the tests' area size before init(false) lays a fresh area out;
    // every pool in a test draws its blocks from it.
    void SetUp() override
    {
        ASSERT_EQ(AreaBytes(), allocator_->GetMemorySize()) << "the tests' area did not take";
        allocator_->init(false);
    }
    std::unique_ptr<CNormalMemoryAllocator> allocator_ = NewAllocatorOfArea();
};

TEST_F(FixMemTest, UnitAndBitMapSizes)
{
    struct Case
    {
        int unitSize, maxUnit, aligned, bitMap;
    };
    // For 1 byte over 10 units: the unit rounds up to 8, the 10 bits need 2 bytes and the bit map
    // rounds up to 8, so the block takes 40 + 8 + 10 * 8 = 128 bytes.
    const Case cases[] = {
        {40, 1000, 40, 128}, {1, 10, 8, 8}, {9, 64, 16, 8}, {8, 65, 8, 16}, {16, 1, 16, 8}};
    for (const Case& c : cases) {
        char* before = allocator_->GetEmptyAddress();
        CFixMem pool(c.unitSize, c.maxUnit, allocator_.get(), false, -1, 0, 1);
        EXPECT_EQ(c.aligned, pool.GetAlignedUnitSize()) << c.unitSize;
        EXPECT_EQ(c.bitMap, pool.GetBitMapLength()) << c.maxUnit;
        // Each pool takes one block, moving the allocator's empty address on by exactly header,
        // bit map and units.
        EXPECT_EQ(40 + c.bitMap + c.maxUnit * c.aligned, allocator_->GetEmptyAddress() - before);
    }
}

TEST_F(FixMemTest, FirstBlockHeaderAndBitMapBytes)
{
    CFixMem pool(40, 1000, allocator_.get(), false, -1, 0, 1);
    // The first unit follows the 40-byte header and the 128-byte bit map, so stepping back from
    // the start address finds the block.
    char* block = static_cast<char*>(pool.getStartAddress()) - 128 - 40;
    std::vector<char*> units;
    for (int i = 0; i < 10; i++) {
        units.push_back(static_cast<char*>(pool.alloc()));
    }
    pool.free(units[1]);
    // The header holds unit size, maximum units and aligned size, then the 9 units in use; the int
    // at 20 is 1 here and becomes 2 once a second block is linked.
    EXPECT_EQ(40, ReadInt(block));
    EXPECT_EQ(1000, ReadInt(block + 4));
    EXPECT_EQ(40, ReadInt(block + 8));
    EXPECT_EQ(9, ReadInt(block + 12));
    EXPECT_EQ(1, ReadInt(block + 20));
    EXPECT_EQ(units[1], ReadPointer(block + 24));  // freed unit heads the free list
    EXPECT_EQ(nullptr, ReadPointer(block + 32));
    // Units 0 and 2..9 in use: 1011 1111, 1100 0000.
    EXPECT_EQ(0xBF, static_cast<unsigned char>(block[40]));
    EXPECT_EQ(0xC0, static_cast<unsigned char>(block[41]));
    // Units lie in id order right after the bit map, unit 3 at 3 * 40 bytes in.
    EXPECT_EQ(block + 40 + 128 + 40 * 3, units[3]);
}

TEST_F(FixMemTest, FreedUnitIsTakenNextAndDoubleFreeIsFatal)
{
    CFixMem pool(24, 10, allocator_.get(), false, -1, 0, 1);
    void* a = pool.alloc();
    void* b = pool.alloc();
    pool.free(a);
    // The unit freed last is handed out first.
    EXPECT_EQ(a, pool.alloc());
    pool.free(b);
    EXPECT_EQ(1, pool.getCount());
    // Freeing a unit that is already free, or an address outside the pool, ends the process with a
    // design error.
    EXPECT_DEATH(
        {
            ToStderr();
            pool.free(b);
        },
        "DesignError:Incorrect object to be free");
    int outside = 0;
    EXPECT_DEATH(
        {
            ToStderr();
            pool.free(&outside);
        },
        "DesignError:Incorrect object to be free");
}

TEST_F(FixMemTest, IterationFollowsIdsUpToUsedLimit)
{
    CFixMem pool(8, 10, allocator_.get(), false, -1, 0, 1);
    void* u0 = pool.alloc();
    void* u1 = pool.alloc();
    void* u2 = pool.alloc();
    pool.free(u1);
    // Iteration visits units in use in id order, skips freed unit 1, and keeps returning null once
    // it reaches the end.
    EXPECT_EQ(u0, pool.getFirst());
    EXPECT_EQ(u2, pool.getNext());
    EXPECT_EQ(nullptr, pool.getNext());
    EXPECT_EQ(nullptr, pool.getNext());
    pool.free(u0);
    pool.free(u2);
    // With every unit freed, the used limit falls back to 0 and iteration finds nothing.
    EXPECT_EQ(0, pool.GetUsedLimit());
    EXPECT_EQ(nullptr, pool.getFirst());
}

TEST_F(FixMemTest, FullPoolGrowsByBlockWithFollowingIds)
{
    // With these arguments each block holds 1000 units, so the 1001st alloc links a second block,
    // whose units take ids 1000 to 1999.
    CFixMem pool(40, 10, allocator_.get(), false, -1, 0, 1000);
    std::vector<void*> units;
    for (int i = 0; i < 1001; i++) {
        units.push_back(pool.alloc());
    }
    EXPECT_EQ(2, pool.GetBlockCount());
    EXPECT_EQ(units[1000], pool.getObject(1000));
    EXPECT_EQ(1000, pool.GetBlockID(units[1000]));
    EXPECT_EQ(1, pool.getIDByAddress(units[1000]));
    EXPECT_TRUE(pool.checkAddress(units[1000]));
    // An address inside a unit but not at its start fails checkAddress.
    EXPECT_FALSE(pool.checkAddress(static_cast<char*>(units[1000]) + 8));
    // The second block: its first unit's address, then no next block.
    char* second = static_cast<char*>(units[1000]) - 128 - 16;
    EXPECT_EQ(units[1000], ReadPointer(second));
    EXPECT_EQ(nullptr, ReadPointer(second + 8));
    char* first = static_cast<char*>(pool.getStartAddress()) - 128 - 40;
    EXPECT_EQ(second, ReadPointer(first + 32));
    EXPECT_EQ(2, ReadInt(first + 20));
    pool.free(units[999]);
    // A freed id gives null, while an id past both blocks is a design error.
    EXPECT_EQ(nullptr, pool.getObject(999));
    EXPECT_DEATH(
        {
            ToStderr();
            pool.getObject(2000);
        },
        "DesignError:invalid id in getting CFixMem object");
    pool.freeAll();
    EXPECT_EQ(0, pool.getCount());
    // Every unit is free again, in id order across both blocks.
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(i, pool.GetBlockID(pool.alloc()));
    }
    EXPECT_EQ(2, pool.GetBlockCount());
}

TEST_F(FixMemTest, FreeRangeSkipsUnusedUnits)
{
    CFixMem pool(8, 10, allocator_.get(), false, -1, 0, 1);
    std::vector<void*> units;
    for (int i = 0; i < 5; i++) {
        units.push_back(pool.alloc());
    }
    pool.free(units[2]);
    // Freeing 3 units from unit 1 passes over unit 2, which is already free, without error, and
    // frees units 1 and 3.
    pool.free(units[1], 3);
    EXPECT_EQ(2, pool.getCount());
    EXPECT_EQ(units[0], pool.getFirst());
    EXPECT_EQ(units[4], pool.getNext());
}

TEST_F(FixMemTest, ReusedPoolFindsUnitsAndReadOnlyRefusesChanges)
{
    CFixMem pool(40, 10, allocator_.get(), false, -1, 0, 1);
    void* u0 = pool.alloc();
    pool.alloc();
    void* u2 = pool.alloc();
    pool.free(pool.getObject(1));
    // A second pool opened read-only on the first pool's block with reuse finds the same two units
    // in use.
    CFixMem again(40, 10, allocator_.get(), true, pool.GetReuseID(), 1, 1);
    EXPECT_EQ(2, again.getCount());
    EXPECT_EQ(u0, again.getFirst());
    EXPECT_EQ(u2, again.getNext());
    EXPECT_EQ(nullptr, again.getNext());
    const struct
    {
        const char* message;
        void (*act)(CFixMem&, void*);
    } refusals[] = {
        {"DesignError:m_readOnly fix memory can not alloc", [](CFixMem& p, void*) { p.alloc(); }},
        {"DesignError:m_readOnly fix memory can not free", [](CFixMem& p, void* u) { p.free(u); }},
        {"DesignError:m_readOnly fix memory can not update",
         [](CFixMem& p, void* u) { p.updateObject(u); }},
    };
    // On the read-only pool, alloc, free and update each end the process.
    for (const auto& r : refusals) {
        EXPECT_DEATH(
            {
                ToStderr();
                r.act(again, u0);
            },
            r.message);
    }
    // On reuse the stored unit size must match: 48 against the block's 40 is refused.
    EXPECT_DEATH(
        {
            ToStderr();
            CFixMem other(48, 10, allocator_.get(), true, pool.GetReuseID(), 1, 1);
        },
        "DesignError:Invalid unit size or max unit while reuse normal memory");
}

TEST_F(FixMemTest, OutputWritesOneLinePerBlock)
{
    CFixMem pool(40, 2, allocator_.get(), false, -1, 0, 1);
    pool.alloc();
    pool.alloc();
    void* third = pool.alloc();
    CCaptureLogger logger(CCaptureLogger::kAnyLevel, 512);
    // output writes one line per block with that block's first unit; two units fill a block, so
    // the second line shows the third unit.
    pool.output(&logger, 1);
    char expected[256];
    snprintf(expected, sizeof(expected),
             "\n\tCFixMem:readWrite:unit_size=40,max_unit=2,alloc_unit=3,address=%p,"
             "\n\tCFixMem:readWrite:unit_size=40,max_unit=2,alloc_unit=3,address=%p,",
             pool.getStartAddress(), third);
    EXPECT_EQ(expected, logger.m_text);
}

TEST_F(FixMemTest, DumpListsBlocksAndFreeListHead)
{
    CFixMem pool(8, 2, allocator_.get(), false, -1, 0, 1);
    char* first = static_cast<char*>(pool.alloc());
    FILE* file = TempFile();
    ASSERT_NE(nullptr, file);
    // dump shows the free list: with one of two units taken, the second unit heads the list, and
    // its next pointer, stored in the unit's first bytes, is null.
    pool.dump(file);
    rewind(file);
    char text[512] = {};
    size_t length = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    char* second = first + 8;
    char expected[512];
    snprintf(
        expected, sizeof(expected),
        "CFixMem={ this=%p\n\tUnitSize=8,  maxUnit=2\n\tmyMemory 0 = %p\n"
        "\tpHead=%p,    pHead->pNext=%p,  &(pHead->pNext)=%p\n\tallocCount=1, m_lastId=-2\n}\n",
        static_cast<void*>(&pool), static_cast<void*>(first), static_cast<void*>(second),
        static_cast<void*>(nullptr), static_cast<void*>(second));
    EXPECT_EQ(std::string(expected), std::string(text, length));
}

// With nothing configured an allocator takes the defaults, a 4 GiB area and 131072 block
// ids; a new area's header and the ids handed out are laid out on an area of the tests'
// size with the default block count (laying the 4 GiB out costs minutes under a
// sanitizer and tells nothing more).
TEST(MemoryAllocatorTest, NewAreaHeaderAndAutomaticIds)
{
    CNormalMemoryAllocator defaults;
    // maxBlockCount and dwMemorySize are globals that the allocator's constructor sets from
    // configuration, or from these defaults when nothing is configured.
    EXPECT_EQ(131072, maxBlockCount);
    EXPECT_EQ(4294967296ULL, dwMemorySize);
    EXPECT_EQ(131072, defaults.GetMaxBlockCount());
    EXPECT_EQ(4294967296ULL, defaults.GetMemorySize());

    std::unique_ptr<CNormalMemoryAllocator> owned = NewAllocatorOfArea();
    CNormalMemoryAllocator& allocator = *owned;
    ASSERT_EQ(AreaBytes(), allocator.GetMemorySize()) << "the tests' area did not take";
    ASSERT_EQ(131072, allocator.GetMaxBlockCount());
    allocator.init(false);
    char* area = allocator.GetArea();
    // The area header holds its own address, the ints 1 and 5, at 16 the address where blocks
    // begin, and from 24 one 8-byte address per block id.
    EXPECT_EQ(area, ReadPointer(area));
    EXPECT_EQ(1, ReadInt(area + 8));
    EXPECT_EQ(5, ReadInt(area + 12));
    char* firstBlock = area + 24 + 8 * 131072;
    EXPECT_EQ(firstBlock, ReadPointer(area + 16));
    int id = -1;
    // An id of -1 asks for the next automatic id, 5 here, and the block's address is written into
    // that id's table slot.
    EXPECT_EQ(firstBlock, allocator.alloc(100, id, false));
    EXPECT_EQ(5, id);
    EXPECT_EQ(firstBlock, ReadPointer(area + 24 + 8 * 5));
    EXPECT_EQ(firstBlock + 100, allocator.GetEmptyAddress());
    int three = 3;
    // A chosen id can be taken once; asking for it again, or for an id at or past the block count,
    // gives null.
    EXPECT_EQ(firstBlock + 100, allocator.alloc(8, three, false));
    EXPECT_EQ(nullptr, allocator.alloc(8, three, false));
    int tooLarge = 131072;
    EXPECT_EQ(nullptr, allocator.alloc(8, tooLarge, false));
    // With reuse set and size 0, the call returns the block already recorded for the id.
    EXPECT_EQ(firstBlock + 100, allocator.alloc(0, three, true));
    id = -1;
    // Automatic ids go on from 6, and blocks follow each other: 100 + 8 bytes past the first.
    EXPECT_EQ(firstBlock + 108, allocator.alloc(8, id, false));
    EXPECT_EQ(6, id);
    EXPECT_TRUE(allocator.IsBlockUsed(3));
    EXPECT_FALSE(allocator.IsBlockUsed(4));
    // An id out of range reports used.
    EXPECT_TRUE(allocator.IsBlockUsed(131072));
}

TEST(MemoryAllocatorTest, NormalMemoryCannotBeReused)
{
    // Only the shared memory allocator can reuse an area; init(true) on a normal one is fatal.
    EXPECT_DEATH(
        {
            ToStderr();
            CNormalMemoryAllocator allocator;
            allocator.init(true);
        },
        "DesignError:Normal memory can not reuse");
}

TEST(MemoryAllocatorTest, ConfiguredSizeAndBlockCountReplaceDefaults)
{
    {
        // A configured MemorySize of 1 gives 1048576 bytes.
        CScopedConfig config("MemorySize=1\nMaxBlockCount=8\n");
        CNormalMemoryAllocator allocator;
        EXPECT_EQ(1048576u, dwMemorySize);
        EXPECT_EQ(8, maxBlockCount);
        allocator.init(false);
        char* area = allocator.GetArea();
        // With 8 block ids, the table takes 8 * 8 bytes after the 24-byte header.
        EXPECT_EQ(area + 24 + 8 * 8, allocator.GetEmptyAddress());
        // Automatic ids 5, 6, 7, then none is left.
        for (int expected = 5; expected < 8; expected++) {
            int id = -1;
            allocator.alloc(8, id, false);
            EXPECT_EQ(expected, id);
        }
        // With ids 5 to 7 taken no automatic id is left, so asking for one is fatal, and so is a
        // block as large as the whole area.
        EXPECT_TRUE(allocator.IsBlockUsed(8));
        EXPECT_DEATH(
            {
                ToStderr();
                int id = -1;
                allocator.alloc(8, id, false);
            },
            "RuntimeError:Insufficient meomry space controled by allocator\\(block count "
            "overflow\\)");
        int id = 0;
        EXPECT_DEATH(
            {
                ToStderr();
                allocator.alloc(1048576, id, false);
            },
            "RuntimeError:Insufficient meomry space controled by allocator in line");
    }
    {
        // Zero or negative configured values fall back to the defaults.
        CScopedConfig config("MemorySize=0\nMaxBlockCount=-3\n");
        CNormalMemoryAllocator allocator;
        EXPECT_EQ(4294967296ULL, dwMemorySize);
        EXPECT_EQ(131072, maxBlockCount);
    }
    {
        // 24 + 8 * 200000 header bytes do not fit an area of 1048576.
        CScopedConfig config("MemorySize=1\nMaxBlockCount=200000\n");
        CNormalMemoryAllocator allocator;
        EXPECT_DEATH(
            {
                ToStderr();
                allocator.init(false);
            },
            "RuntimeError:Not Enough Memory! in line");
    }
}

class ShareMemoryAllocatorTest : public ::testing::Test
{
protected:
    // Each test process uses its own key, the pid's low 20 bits under a fixed prefix, so runs in
    // parallel do not share a segment.
    void SetUp() override { shareMemoryKey = 0x56400000 | (getpid() & 0xFFFFF); }
    void TearDown() override
    {
        // Removes the test's segment if there is one, and sets the global key and mode back to 15
        // and 0644 for the tests that follow.
        int id = shmget(static_cast<key_t>(shareMemoryKey), 0, 0);
        if (id != -1) {
            shmctl(id, IPC_RMID, nullptr);
        }
        shareMemoryKey = 15;
        shareMemoryMode = 0644;
    }
    // Changes the owner and mode of the test's segment as its creator may; a fatal failure,
    // naming the call and errno's text, when it cannot.
    static void ChangeSegment(uid_t owner, int mode)
    {
        int id = shmget(static_cast<key_t>(shareMemoryKey), 0, 0);
        ASSERT_NE(-1, id) << "shmget of the test's segment: " << strerror(errno);
        struct shmid_ds status;
        ASSERT_EQ(0, shmctl(id, IPC_STAT, &status)) << "shmctl IPC_STAT: " << strerror(errno);
        status.shm_perm.uid = owner;
        status.shm_perm.mode = static_cast<unsigned short>(mode);
        ASSERT_EQ(0, shmctl(id, IPC_SET, &status)) << "shmctl IPC_SET: " << strerror(errno);
    }
};

TEST_F(ShareMemoryAllocatorTest, SegmentIsFoundAgainAtItsAddress)
{
    char* area;
    char* block;
    {
        // The segment outlives this allocator and is attached again below.
        CShareMemoryAllocator allocator;
        allocator.init(false);
        area = allocator.GetArea();
        ASSERT_NE(nullptr, area);
        int id = 3;
        block = static_cast<char*>(allocator.alloc(16, id, false));
        memcpy(block, "kept", 5);
        // Attached a second time, the area lies elsewhere: its addresses are not ours.
        EXPECT_DEATH(
            {
                ToStderr();
                CShareMemoryAllocator second;
                second.init(true);
            },
            "RuntimeError:Invalid Memory Reuse!");
    }
    CShareMemoryAllocator again;
    again.init(true);
    // Stored addresses hold only when the segment lands at its old address, which the system need
    // not grant.
    if (again.GetArea() != area) {
        GTEST_SKIP() << "the system attached the segment elsewhere";
    }
    int id = 3;
    // Reuse with size 0 returns the block recorded for id 3, and its bytes survived the detach.
    EXPECT_EQ(block, again.alloc(0, id, true));
    EXPECT_STREQ("kept", block);
}

TEST_F(ShareMemoryAllocatorTest, SegmentIsMadeWithTheConfiguredMode)
{
    shareMemoryMode = 0600;
    CShareMemoryAllocator allocator;
    allocator.init(false);
    int id = shmget(static_cast<key_t>(shareMemoryKey), 0, 0);
    ASSERT_NE(-1, id);
    struct shmid_ds status;
    ASSERT_EQ(0, shmctl(id, IPC_STAT, &status));
    // The segment is created with the configured mode and belongs to the effective user.
    EXPECT_EQ(0600, status.shm_perm.mode & 0777);
    EXPECT_EQ(geteuid(), status.shm_perm.uid);
}

// Reuse attaches only a segment of this process's user that no other user can write.
TEST_F(ShareMemoryAllocatorTest, ForeignOrOpenSegmentIsNotReused)
{
    {
        CShareMemoryAllocator maker;
        maker.init(false);
    }
    // Mode 0666 lets other users write the segment, so reuse refuses it.
    ASSERT_NO_FATAL_FAILURE(ChangeSegment(geteuid(), 0666));
    EXPECT_DEATH(
        {
            ToStderr();
            CShareMemoryAllocator allocator;
            allocator.init(true);
        },
        "^RuntimeError:shared memory segment of key 0x[0-9a-f]+ can be written by other users "
        "\\(mode 0666\\) in line");
    // Only the superuser can give the segment to user 65534, so the rest is skipped for anyone
    // else.
    if (geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a segment to another user";
    }
    ASSERT_NO_FATAL_FAILURE(ChangeSegment(65534, 0644));
    EXPECT_DEATH(
        {
            ToStderr();
            CShareMemoryAllocator allocator;
            allocator.init(true);
        },
        "^RuntimeError:shared memory segment of key 0x[0-9a-f]+ belongs to user 65534, not to "
        "this process's user 0 in line");
}

TEST_F(ShareMemoryAllocatorTest, MissingSegmentCannotBeReused)
{
    // No segment exists under the fresh key, so reuse has nothing to attach.
    EXPECT_DEATH(
        {
            ToStderr();
            CShareMemoryAllocator allocator;
            allocator.init(true);
        },
        "RuntimeError:Reuse Memory Error!");
}

}  // namespace
