#include <gtest/gtest.h>

#include <unistd.h>

#include "foundation/utility/MonitorIndex.h"
#include "foundation/version/version.h"

TEST(VersionTest, IsTheReleaseText)
{
    EXPECT_STREQ("v6.7.7_MacOS_20240716 15:00:00", version);
}

TEST(VersionTest, DashVPrintsTheVersionAndExitsWithZero)
{
    char program[] = "./trader";
    char flag[] = "-v";
    char* argv[] = {program, flag, nullptr};
    EXPECT_EXIT((dup2(2, 1), showVersion(2, argv)), testing::ExitedWithCode(0),
                "\\./trader version: v6\\.7\\.7_MacOS_20240716 15:00:00\n");
}

TEST(VersionTest, OtherwiseRegistersTheVersionIndex)
{
    char program[] = "./trader";
    char flag[] = "-x";
    char* argv[] = {program, flag, nullptr};
    int before = CMonitorIndex::getListedCount();
    EXPECT_STREQ("Version", showVersion(2, argv));
    EXPECT_STREQ("Version", showVersion(1, argv));
    EXPECT_EQ(before + 2, CMonitorIndex::getListedCount());
}
