/*
 * Checks where CCacheList, built with a block size of 100, places records. Each pushed record
 * stays contiguous inside one block, and a record longer than the block size gets a block of its
 * own. GetData returns the front record's address and length, and PopFront releases blocks as they
 * empty. The tests compare block counts and raw pointers, so they depend on exactly where PushBack
 * puts each record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/datastruct/CacheList.h"

TEST(CacheListTest, RecordsNeverSpanBlocks)
{
    CCacheList list(100);
    char sixty[60];
    char fifty[50];
    memset(sixty, 'a', sizeof(sixty));
    memset(fifty, 'b', sizeof(fifty));
    char* first = list.PushBack(sixty, 60);
    char* second = list.PushBack(fifty, 50);
    EXPECT_EQ(2, list.GetBlockCount());
    // 60 + 50 bytes exceed the 100-byte block, so the second record starts a fresh block instead
    // of following the first.
    EXPECT_NE(first + 60, second);

    int length = 1000;
    EXPECT_EQ(first, list.GetData(length));
    EXPECT_EQ(60, length);
    EXPECT_EQ(60, list.PopFront(60));
    EXPECT_EQ(1, list.GetBlockCount());
    length = 1000;
    EXPECT_EQ(second, list.GetData(length));
    EXPECT_EQ(50, length);
    // Asking to pop 80 bytes when the front record holds 50 pops those 50 and returns 50.
    EXPECT_EQ(50, list.PopFront(80));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(nullptr, list.GetData(length));
}

TEST(CacheListTest, ExactBlockFitsAnEmptyBlockAndLargerGetsItsOwn)
{
    CCacheList list(100);
    std::string block(100, 'x');
    std::string large(250, 'y');
    char* at = list.PushBack(block.data(), 100);
    EXPECT_EQ(1, list.GetBlockCount());
    list.PopFront(100);
    // A record exactly the block size fits an empty block; once that block is emptied, the next
    // push lands at its start again.
    EXPECT_EQ(at, list.PushBack(block.data(), 100));  // an emptied block starts again
    char* big = list.PushBack(large.data(), 250);
    EXPECT_EQ(2, list.GetBlockCount());
    list.PushBack("z", 1);
    EXPECT_EQ(3, list.GetBlockCount());
    EXPECT_EQ(large, std::string(big, 250));
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(1, list.GetBlockCount());
}

TEST(CacheListTest, LargerRecordInAnEmptyListIsReadableAtOnce)
{
    CCacheList list(100);
    std::string large(250, 'y');
    char* big = list.PushBack(large.data(), 250);
    EXPECT_FALSE(list.IsEmpty());
    EXPECT_EQ(1, list.GetBlockCount());
    int length = 1000;
    EXPECT_EQ(big, list.GetData(length));
    EXPECT_EQ(250, length);
    char* next = list.PushBack("abc", 3);
    EXPECT_EQ(2, list.GetBlockCount());
    EXPECT_EQ(250, list.PopFront(250));
    length = 1000;
    EXPECT_EQ(next, list.GetData(length));
    EXPECT_EQ(3, length);
}
