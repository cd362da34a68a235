/*
 * Exercises CFilelogService, which appends one line per probe message to a log file and, for a
 * message with no name, moves the log into a directory named by the message's value and starts a
 * fresh file. The fixture gives each test its own temporary directory and removes it in TearDown;
 * tests check results by reading files back and by testing paths with stat. Covered are
 * construction from program arguments, the line format, rotations that succeed, fail or are
 * refused, the release of the descriptor on delete, relative paths and a log that cannot be
 * opened.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/probelogger/FilelogService.h"
#include "support/ProcessResources.h"
#include "support/TempDir.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

class FilelogServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = MakeTempDir("filelogtest.");
        ASSERT_FALSE(m_dir.empty()) << "no temporary directory under " << TempBase();
        // Lets tests append "/name" to the directory without a doubled slash.
        m_dir.pop_back();  // without the trailing '/'
    }
    void TearDown() override { RemoveTempDir(m_dir); }
    std::string m_dir;
};

}  // namespace

TEST_F(FilelogServiceTest, CreateInstanceTakesProgramAndInstanceFromArguments)
{
    std::string log = m_dir + "/app.log";
    char program[] = "/opt/app/trader.bin";
    char three[] = "3";
    char* argv[] = {program, three};
    // The program name is argv[0]'s last component without its extension, so "/opt/app/trader.bin"
    // gives "trader"; the instance id is argv[1] read as a number.
    CFilelogService* service = CFilelogService::CreateInstance(2, argv, log.c_str());
    ASSERT_NE(nullptr, service);
    EXPECT_STREQ("trader", service->GetProgramName());
    EXPECT_EQ(3, service->GetProgramId());
    delete service;

    // With argc 1 there is no id argument and the id is 0; an empty or null log path makes
    // CreateInstance return null.
    service = CFilelogService::CreateInstance(1, argv, log.c_str());
    EXPECT_EQ(0, service->GetProgramId());
    delete service;
    EXPECT_EQ(nullptr, CFilelogService::CreateInstance(2, argv, ""));
    EXPECT_EQ(nullptr, CFilelogService::CreateInstance(2, argv, nullptr));
}

TEST_F(FilelogServiceTest, MessageAppendsOneLine)
{
    std::string log = m_dir + "/app.log";
    CFilelogService service("prog", 7, log.c_str());
    service.SendProbeMessage("p", "v");
    service.SendProbeMessage("q", 5);
    std::string text = ReadFile(log);
    // Only the first line's format is checked: it must end with " prog 7[pid]: p v" and begin with
    // a timestamp whose colons sit at offsets 9 and 12, as in "Jan  5 12:34:56".
    std::string first = text.substr(0, text.find('\n') + 1);
    char expectedTail[64];
    snprintf(expectedTail, sizeof(expectedTail), " prog 7[%d]: p v\n", static_cast<int>(getpid()));
    ASSERT_GT(first.size(), strlen(expectedTail));
    EXPECT_EQ(expectedTail, first.substr(first.size() - strlen(expectedTail)));
    EXPECT_EQ(':', first[9]);  // "Mon dd hh:mm:ss"
    EXPECT_EQ(':', first[12]);
    // The integer value of the second message is written as decimal text.
    EXPECT_NE(std::string::npos, text.find("]: q 5\n"));
}

TEST_F(FilelogServiceTest, RotationMovesTheLogIntoTheNamedDirectory)
{
    std::string log = m_dir + "/app.log";
    CFilelogService service("prog", 0, log.c_str());
    service.SendProbeMessage("before", "1");
    // A null name makes the message a rotation request: the value "D" names the directory beside
    // the log into which the current file moves under its own name.
    service.SendProbeMessage(nullptr, "D");
    service.SendProbeMessage("after", "2");
    EXPECT_NE(std::string::npos, ReadFile(m_dir + "/D/app.log").find("before 1"));
    std::string fresh = ReadFile(log);
    EXPECT_EQ(std::string::npos, fresh.find("before"));
    EXPECT_NE(std::string::npos, fresh.find("after 2"));
}

TEST_F(FilelogServiceTest, FailedRotationKeepsLoggingIntoTheSameFile)
{
    std::string log = m_dir + "/app.log";
    CFilelogService service("prog", 0, log.c_str());
    service.SendProbeMessage("x", "1");
    // Neither the directory "no/such/" nor the fallback "no/such_app.log" can be made.
    service.SendProbeMessage(nullptr, "no/such");
    service.SendProbeMessage("y", "2");
    // A failed rotation must leave the original file open and still appended to, with no directory
    // left behind.
    EXPECT_TRUE(service.IsOpen());
    std::string text = ReadFile(log);
    EXPECT_NE(std::string::npos, text.find("x 1\n"));
    EXPECT_NE(std::string::npos, text.find("y 2\n"));
    EXPECT_FALSE(Exists(m_dir + "/no"));
}

// The backup name is one plain name in the log's directory: any other is refused and
// the log goes on in its file.
TEST_F(FilelogServiceTest, RotationNameThatIsNoPlainNameIsRefused)
{
    ASSERT_EQ(0, mkdir((m_dir + "/logs").c_str(), 0775));
    std::string log = m_dir + "/logs/app.log";
    CFilelogService service("prog", 0, log.c_str());
    // Each name would leave the log's directory, name nothing, or nest directories; the numbered
    // line before each request shows that logging went on between them.
    const char* refused[] = {"../escaped", "..", ".", "", "a/b", "/", "/tmp"};
    int line = 0;
    for (const char* name : refused) {
        service.SendProbeMessage("line", line++);
        service.SendProbeMessage(nullptr, name);
        EXPECT_TRUE(service.IsOpen()) << name;
    }
    service.SendProbeMessage("line", line);
    std::string text = ReadFile(log);
    for (int i = 0; i <= line; ++i) {
        EXPECT_NE(std::string::npos, text.find("line " + std::to_string(i) + "\n")) << i;
    }
    // Places the log or its fallback file would reach had one of the refused names been used.
    EXPECT_FALSE(Exists(m_dir + "/escaped"));
    EXPECT_FALSE(Exists(m_dir + "/logs/a"));
    EXPECT_FALSE(Exists(m_dir + "/logs_app.log"));
    EXPECT_FALSE(Exists(m_dir + "/app.log"));
}

// The service owns its log file: deleting it, after rotations too, closes it.
TEST_F(FilelogServiceTest, DeletedServiceLeavesNoLogOpen)
{
    std::string log = m_dir + "/app.log";
    // Descriptors open before the service exists; NewEntries lists any opened since and still
    // open, which must be none once the rotated and reopened file's service is destroyed.
    const auto before = ProcessDescriptors();
    {
        CFilelogService service("prog", 0, log.c_str());
        ASSERT_TRUE(service.IsOpen());
        service.SendProbeMessage("x", "1");
        service.SendProbeMessage(nullptr, "D");
        service.SendProbeMessage("y", "2");
        ASSERT_TRUE(service.IsOpen());
    }
    EXPECT_EQ("", NewEntries(before, ProcessDescriptors()))
        << "the log file stays open after its service is deleted";
}

TEST_F(FilelogServiceTest, PathWithoutSlashRotatesBesideIt)
{
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    // The relative log path resolves against the working directory, so the test moves into the
    // temporary directory and restores the old one afterwards.
    ASSERT_EQ(0, chdir(m_dir.c_str()));
    {
        CFilelogService service("prog", 0, "plain.log");
        service.SendProbeMessage("x", "1");
        service.SendProbeMessage(nullptr, "B");
    }
    EXPECT_TRUE(Exists(m_dir + "/B/plain.log"));
    EXPECT_TRUE(Exists(m_dir + "/plain.log"));
    ASSERT_EQ(0, chdir(cwd));
}

TEST_F(FilelogServiceTest, UnopenableLogIsSilent)
{
    // The missing parent directories are not created, and the closed service ignores both the
    // message and the rotation request.
    CFilelogService service("prog", 0, (m_dir + "/missing/dir/app.log").c_str());
    EXPECT_FALSE(service.IsOpen());
    service.SendProbeMessage("x", "1");
    service.SendProbeMessage(nullptr, "D");
    EXPECT_FALSE(Exists(m_dir + "/missing"));
    // A path longer than MAX_PATH_LENGTH is refused at construction, leaving the service closed
    // like an unopenable one.
    std::string tooLong = m_dir + "/" + std::string(MAX_PATH_LENGTH, 'a');
    CFilelogService refused("prog", 0, tooLong.c_str());
    EXPECT_FALSE(refused.IsOpen());
}
