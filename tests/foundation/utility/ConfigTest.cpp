/*
 * Tests the configuration file reader: each line becomes a name and value split at the first '=',
 * and lookups return values by name, walking repeated names with an index. CConfigFile writes the
 * given text to a real temporary file and removes it with the fixture, so every test reads content
 * from disk. Probe and capture loggers observe the reported events and the formatted dump. The
 * free helpers read one item straight from a file, and the death tests check that their failures
 * end the process with a RuntimeError message. ToStderr points stdout at stderr before the dying
 * call, because death assertions match only what reaches stderr.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/utility/Config.h"
#include "foundation/utility/Logger.h"
#include "foundation/utility/MonitorIndex.h"
#include "support/CaptureLogger.h"
#include "support/TempDir.h"

namespace {

// Writes text to a new file in a private directory; the file is removed with the fixture.
class CConfigFile
{
public:
    // Each fixture gets its own file, so tests never share content.
    explicit CConfigFile(const std::string& text)
    {
        m_path = TempPattern("configtest.");
        // mkstemp replaces the pattern's trailing characters in place, which is why the string's
        // own buffer is passed as writable storage.
        int fd = mkstemp(&m_path[0]);
        EXPECT_GE(fd, 0) << "no temporary file under " << TempBase();
        // A short write would make the reader see truncated text, so the written count is checked
        // against the text size.
        EXPECT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
        close(fd);
    }
    // The file is unlinked even when a test fails, since the destructor runs either way.
    ~CConfigFile() { unlink(m_path.c_str()); }
    const char* path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

// Makes file descriptor 1 a copy of 2, so anything printed to stdout goes to stderr from here on.
void ToStderr()
{
    dup2(2, 1);
}

}  // namespace

TEST(ConfigTest, LinesSplitIntoNameAndValueWithoutTrimming)
{
    // Ten physical lines give seven items: the comment line, the empty line and the lone CRLF are
    // dropped; " #blank" stays because '#' must be the first character; "=x=y" loses its leading
    // '='; a CR before the newline is removed; nothing is trimmed; and a final line without a
    // newline is still read.
    CConfigFile file(
        "MemorySize=512\n"
        "Alone\n"
        "a=b=c\r\n"
        "=x=y\n"
        "#comment=1\n"
        " #blank=\n"
        "\n"
        "\r\n"
        "k = v \n"
        "last=end");
    CConfig config(file.path());
    struct
    {
        const char* name;
        const char* value;
    } expected[] = {{"MemorySize", "512"}, {"Alone", ""}, {"a", "b=c"},   {"x", "y"},
                    {" #blank", ""},       {"k ", " v "}, {"last", "end"}};
    ASSERT_EQ(7, config.getItemCount());
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(expected[i].name, config.getItem(i)->getName()) << i;
        EXPECT_STREQ(expected[i].value, config.getItem(i)->getValue()) << i;
    }
}

TEST(ConfigTest, NamelessLineIsSkippedAndMissingFileLeavesConfigEmpty)
{
    // "===" yields no name and is dropped, so b becomes item 1.
    CConfigFile file("a=1\n===\nb=2\n");
    CConfig config(file.path());
    ASSERT_EQ(2, config.getItemCount());
    EXPECT_STREQ("b", config.getItem(1)->getName());

    // A file that cannot be opened gives an empty config rather than an error.
    CConfig missing("/nonexistent/dir/none.cfg");
    EXPECT_EQ(0, missing.getItemCount());
}

TEST(ConfigTest, ProblemsAreReportedAsEnvErrorEventsAtLevelTwo)
{
    // Records each event as parameter and value joined by '|', with a null parameter treated as
    // "".
    class CEventProbe : public CProbeLogger
    {
    public:
        CEventProbe() : CProbeLogger("t", 0) {}
        void SendProbeMessageImpl(const char*, int, const char* parameter,
                                  const char* value) override
        {
            m_lines.push_back(std::string(parameter != nullptr ? parameter : "") + "|" + value);
        }
        std::vector<std::string> m_lines;
    } probe;
    // The global probe and level are saved here and restored below, so later tests see the
    // process-wide settings unchanged.
    CProbeLogger* probeBefore = CMonitorIndex::getProbeLogger();
    int levelBefore = CMonitorIndex::m_logLevel;
    CMonitorIndex::setProbeLogger(&probe);
    CMonitorIndex::m_logLevel = 2;
    // The "==" line has no name, and that is the "error in config file" event expected below.
    CConfigFile file("a=1\n==\n");
    CConfig config(file.path());
    CConfig missing("/nonexistent/dir/none.cfg");
    // quiet reads the same faulty file at level 1, and the expected list shows it adds no event.
    CMonitorIndex::m_logLevel = 1;  // below the events' level: nothing more
    CConfig quiet(file.path());
    CMonitorIndex::setProbeLogger(probeBefore);
    CMonitorIndex::m_logLevel = levelBefore;
    std::vector<std::string> expected = {
        std::string("event|EnvError 2 error in config file ") + file.path(),
        "event|EnvError 2 can not open config file /nonexistent/dir/none.cfg"};
    EXPECT_EQ(expected, probe.m_lines);
    // The faulty line is reported but does not stop the file: the good item is still kept.
    EXPECT_EQ(1, config.getItemCount());
}

TEST(ConfigTest, LongLineIsReadAsNinetyNineCharactersThenTheRest)
{
    // The value below is 97 characters, which with "n=" makes the first 99 characters of the line.
    std::string line = "n=" + std::string(148, 'v');  // 150 characters
    CConfigFile file(line + "\n");
    CConfig config(file.path());
    ASSERT_EQ(2, config.getItemCount());
    // The remaining 51 characters (148 - 97) are read as a second line, giving an item with that
    // name and an empty value.
    EXPECT_EQ(std::string(97, 'v'), config.getItem(0)->getValue());
    EXPECT_EQ(std::string(51, 'v'), config.getItem(1)->getName());
    EXPECT_STREQ("", config.getItem(1)->getValue());
}

TEST(ConfigTest, IteratorWalksRepeatedNames)
{
    CConfigFile file("host=a\nport=1\nhost=b\n");
    CConfig config(file.path());
    // it holds the index just after the last match: host=a at 0 leaves 1, host=b at 2 leaves 3,
    // and a failed search returns "" and leaves 4.
    int it = 0;
    EXPECT_STREQ("a", config.getConfig("host", &it));
    EXPECT_EQ(1, it);
    EXPECT_STREQ("b", config.getConfig("host", &it));
    EXPECT_EQ(3, it);
    EXPECT_STREQ("", config.getConfig("host", &it));
    EXPECT_EQ(4, it);
    // Without an index each call starts from the top and returns the first match; names are case
    // sensitive.
    EXPECT_STREQ("a", config.getConfig("host"));
    EXPECT_STREQ("a", config.getConfig("host"));
    EXPECT_STREQ("", config.getConfig("HOST"));
    // A negative starting index searches from the beginning.
    int negative = -5;
    EXPECT_STREQ("a", config.getConfig("host", &negative));
    // The same lookup answers through the CParameterMap base.
    CParameterMap* map = &config;
    EXPECT_STREQ("1", map->getConfig("port"));
}

TEST(ConfigTest, OutputWritesItemsOneIndentDeeper)
{
    CConfigFile file("a=1\nb=\n");
    CConfig config(file.path());
    CCaptureLogger logger;
    config.output(&logger, 1);
    // The header goes one tab in and each item two tabs in, as "CConfigItem:" followed by
    // name=value.
    EXPECT_EQ("\n\tCConfig\n\t{\n\t\tCConfigItem:a=1\n\t\tCConfigItem:b=\n\t}", logger.m_text);
    // isA accepts the class's own name and its base CBaseObject but not an unrelated class.
    EXPECT_TRUE(config.isA("CConfig"));
    EXPECT_TRUE(config.isA("CBaseObject"));
    EXPECT_FALSE(config.isA("CConfigItem"));
}

TEST(ConfigTest, GetConfigStringPadsWithZerosUpToSize)
{
    CConfigFile file("# head\nkey=abc\nempty=\n");
    char buffer[6];
    memset(buffer, 'X', sizeof(buffer));
    // "abc" with size 4 fills four bytes including the terminator; the two 'X' bytes past size
    // stay as they were.
    GetConfigString(file.path(), "key", buffer, 4);
    EXPECT_EQ(0, memcmp("abc\0XX", buffer, 6));
    memset(buffer, 'X', sizeof(buffer));
    // An empty value writes zeros across all five requested bytes.
    GetConfigString(file.path(), "empty", buffer, 5);
    EXPECT_EQ(0, memcmp("\0\0\0\0\0X", buffer, 6));
}

TEST(ConfigTest, GetConfigIntReadsLeadingDigits)
{
    // Only digits at the very start of the value count: no sign, no blank.
    CConfigFile file("a=12abc\nb=abc\nc=-7\nd= 7\ne=+7\nf=\ng=0042\nh=99999999999\n");
    struct Case
    {
        const char* name;
        int value;
    };
    const Case cases[] = {{"a", 12}, {"b", 0}, {"c", 0},  {"d", 0},
                          {"e", 0},  {"f", 0}, {"g", 42}, {"h", INT_MAX}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.value, GetConfigInt(file.path(), c.name)) << c.name;
    }
}

TEST(ConfigTest, NoRaiseLeavesBufferOnMissingItemOrNamelessLine)
{
    CConfigFile file("a=1\n=\nb=2\n");
    char buffer[4] = "old";
    // A name absent from the file leaves the buffer untouched.
    GetConfigStringNoRaise(file.path(), "zz", buffer, 4);
    EXPECT_STREQ("old", buffer);
    // b exists, but the nameless line before it stops the search, so the buffer is still left as
    // it was.
    GetConfigStringNoRaise(file.path(), "b", buffer, 4);
    EXPECT_STREQ("old", buffer);
    // a comes before the nameless line and is found normally.
    GetConfigStringNoRaise(file.path(), "a", buffer, 4);
    EXPECT_STREQ("1", buffer);
}

TEST(ConfigDeathTest, GetConfigFailuresEndTheProcess)
{
    CConfigFile file("a=1\n=\nb=2\n");
    std::string path = file.path();
    char buffer[8];
    // Even the NoRaise variant ends the process when the file itself is missing.
    EXPECT_DEATH((ToStderr(), GetConfigString("/nonexistent/x.cfg", "a", buffer, 8)),
                 "^RuntimeError:config file \\[/nonexistent/x.cfg\\] not found in line");
    EXPECT_DEATH((ToStderr(), GetConfigStringNoRaise("/nonexistent/x.cfg", "a", buffer, 8)),
                 "^RuntimeError:config file \\[/nonexistent/x.cfg\\] not found in line");
    // A nameless line met before the key ends the process with an "error in config file" message
    // naming both file and key.
    EXPECT_DEATH((ToStderr(), GetConfigString(path.c_str(), "b", buffer, 8)),
                 "^RuntimeError:error in config file:\\[" + path + "\\]-\\[b\\] in line");
    EXPECT_DEATH((ToStderr(), GetConfigInt(path.c_str(), "zz")),
                 "^RuntimeError:error in config file:\\[" + path + "\\]-\\[zz\\] in line");
    CConfigFile good("a=1\n");
    std::string goodPath = good.path();
    // In a file with no faults, an absent key gives "can not get this config".
    EXPECT_DEATH((ToStderr(), GetConfigString(goodPath.c_str(), "zz", buffer, 8)),
                 "^RuntimeError:can not get this config:\\[" + goodPath + "\\]-\\[zz\\] in line");
}
