#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/datastruct/Memory.h"
#include "foundation/utility/Logger.h"
#include "support/CaptureLogger.h"

// A pool never frees its blocks (they live as long as the process); the pools made
// here are gone when their test ends, so the leak checker of a sanitizer build is told
// that their blocks are meant to stay.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:CMemory::newBlock\n";
}

namespace {

}  // namespace

TEST(MemoryTest, PieceThatDoesNotFitStartsANewBlock)
{
    CMemory pool(100);
    char* first = static_cast<char*>(pool.alloc(60));
    char* second = static_cast<char*>(pool.alloc(50));
    EXPECT_NE(first + 60, second);
    EXPECT_EQ(50, pool.GetUsed());
    char* third = static_cast<char*>(pool.alloc(50));
    EXPECT_EQ(second + 50, third);
    EXPECT_EQ(100, pool.GetUsed());
}

TEST(MemoryTest, DupCopiesWithTheTerminator)
{
    CMemory pool(100);
    char* empty = pool.dup("");
    EXPECT_EQ(1, pool.GetUsed());
    EXPECT_STREQ("", empty);
    EXPECT_STREQ("name", pool.dup("name"));
    EXPECT_EQ(6, pool.GetUsed());
    EXPECT_EQ(0, memcmp(pool.dup("\x01\x00\x02", 3), "\x01\x00\x02", 3));
    CCaptureLogger logger(0);
    pool.output(&logger, 1);
    EXPECT_EQ("\n\tCMemory:block_size=100,offset=9", logger.m_text);
    EXPECT_TRUE(pool.isA("CMemory"));
    EXPECT_TRUE(pool.isA("CBaseObject"));
}

TEST(MemoryDeathTest, PieceLargerThanABlockIsFatal)
{
    CMemory pool(100);
    EXPECT_NE(nullptr, pool.alloc(100));
    EXPECT_DEATH((dup2(2, 1), pool.alloc(101)),
                 "^DesignError:too large single memory alloc in line 50 of file .*Memory.cpp\n");
    EXPECT_DEATH((dup2(2, 1), pool.alloc(-1)), "^DesignError:negative memory alloc");
}
