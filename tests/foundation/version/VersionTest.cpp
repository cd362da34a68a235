/*
 * Checks the built-in version text and showVersion: with -v it prints the program name and version
 * on standard output and exits with status 0; otherwise it returns the index name and registers
 * one more monitor index per call.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/utility/MonitorIndex.h"
#include "foundation/version/version.h"

namespace {

// In a death test's child: standard output goes where the test reads, standard error
// nowhere.
void OnlyStandardOutputSeen()
{
    // Standard output goes to descriptor 2, which the death test captures, and standard error to
    // /dev/null, so only printed output is matched.
    int null = open("/dev/null", O_WRONLY);
    dup2(2, 1);
    dup2(null, 2);
    close(null);
}

}  // namespace

TEST(VersionTest, IsTheReleaseText)
{
    EXPECT_STREQ("v6.7.7_MacOS_20240716 15:00:00", version);
}

TEST(VersionTest, DashVPrintsTheVersionOnStandardOutputAndExitsWithZero)
{
    char program[] = "./trader";
    char flag[] = "-v";
    char* argv[] = {program, flag, nullptr};
    EXPECT_EXIT((OnlyStandardOutputSeen(), showVersion(2, argv)), testing::ExitedWithCode(0),
                "\\./trader version: v6\\.7\\.7_MacOS_20240716 15:00:00\n")
        << "the version line on standard output";
}

TEST(VersionTest, OtherwiseRegistersTheVersionIndex)
{
    char program[] = "./trader";
    char flag[] = "-x";
    char* argv[] = {program, flag, nullptr};
    int before = CMonitorIndex::getListedCount();
    EXPECT_STREQ("Version", showVersion(2, argv));
    // argc 1 takes the same path as an unknown flag.
    EXPECT_STREQ("Version", showVersion(1, argv));
    EXPECT_EQ(before + 2, CMonitorIndex::getListedCount());
    ASSERT_NE(nullptr, CMonitorIndex::m_indexList);
    EXPECT_EQ(36000, CMonitorIndex::m_indexList->back()->getFrequency())
        << "the Version index's reporting period in seconds";
}
