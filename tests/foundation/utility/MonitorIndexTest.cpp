/*
 * Tests CMonitorIndex and its index classes against the state they share class-wide: log level and
 * ten switches, probe logger, list of indexes, clock and handleOne schedule. CRecordingProbe
 * records each parameter and value it is sent, CMapConfig feeds init from a map, and FakeNow lets
 * a test move the clock through g_now. The fixture puts that state into a known form before each
 * test and removes the probe after, while indexes listed by earlier tests, such as init's
 * IsActive, can still report.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utility/MonitorIndex.h"
#include "support/ConsoleCapture.h"

namespace {

class CRecordingProbe : public CProbeLogger
{
public:
    // Every message must carry this name and id.
    CRecordingProbe() : CProbeLogger("prog", 3) {}
    void SendProbeMessageImpl(const char* programName, int programId, const char* parameter,
                              const char* value) override
    {
        EXPECT_STREQ("prog", programName);
        EXPECT_EQ(3, programId);
        // A null parameter is recorded as "<null>", which the event monitor's level-7 report
        // produces.
        m_messages.emplace_back(parameter != nullptr ? parameter : "<null>", value);
    }
    std::vector<std::pair<std::string, std::string>> m_messages;
};

using Messages = std::vector<std::pair<std::string, std::string>>;

using Values = std::map<std::string, std::string>;

class CMapConfig : public CParameterMap
{
public:
    explicit CMapConfig(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
    const char* getConfig(const char* name, int*) override
    {
        auto found = m_values.find(name);
        // A missing key reads as an empty string; an empty LogLevel gives level 6 in the tests
        // below.
        return found == m_values.end() ? "" : found->second.c_str();
    }
    std::map<std::string, std::string> m_values;
};

// m_timeSource is set to FakeNow, so a test moves the clock by assigning g_now.
time_t g_now = 0;
time_t FakeNow()
{
    return g_now;
}

bool* const SWITCHES[] = {&UseBizStatusLog,  &UseBizOperationLog, &UseBizExceptionLog,
                          &UseNetStatusLog,  &UseNetConnectLog,   &UseNetIOLog,
                          &UseNetPackageLog, &UseNetCompressLog,  &UseNetExceptionLog,
                          &UseProcessLog};

// The switches as a string of 0/1 in the order above.
std::string Switches()
{
    std::string text;
    for (bool* value : SWITCHES) text += *value ? '1' : '0';
    return text;
}

// Each test leaves the class-wide state as it found it.
class MonitorIndexTest : public testing::Test
{
protected:
    // Resets the class-wide state so tests run in any order: all switches on, no probe, the fake
    // clock, and a schedule whose first handleOne call acts, as the frequency tests expect.
    void SetUp() override
    {
        for (bool* value : SWITCHES) *value = true;
        CMonitorIndex::setProbeLogger(nullptr);
        CMonitorIndex::m_timeSource = FakeNow;
        CMonitorIndex::m_minNextTime = 0;
        CMonitorIndex::m_handleCountWait = 1;
        CMonitorIndex::setHandleCountCheckFrequncy(1);
    }
    // Each probe is a local of its test, so leaving it installed would let a later test write
    // through a pointer to a destroyed object.
    void TearDown() override
    {
        CMonitorIndex::setProbeLogger(nullptr);
        CMonitorIndex::m_logLevel = 0;
    }
};

}  // namespace

TEST(LogLevelTest, ParsesNamesNumbersAndEverythingElse)
{
    // Names match exactly ("Info" gives 6), numbers 0 to 6 stand as they are, a number ends at the
    // first non-digit ("5x" gives 5), and the empty text, other names and larger, negative or
    // overflowing numbers give 6.
    const std::pair<const char*, int> table[] = {
        {"", 6},     {"debug", 6}, {"info", 5},    {"critical", 2},
        {"none", 0}, {"0", 0},     {"1", 1},       {"3", 3},
        {"6", 6},    {"9", 6},     {"42", 6},      {"-3", 6},
        {"5x", 5},   {"Info", 6},  {"verbose", 6}, {"99999999999999999999", 6},
    };
    for (const auto& row : table) EXPECT_EQ(row.second, ParseLogLevel(row.first)) << row.first;
}

TEST_F(MonitorIndexTest, LogLevelSetsTheSwitchesAndTheirOwnKeysOverride)
{
    // Order: BizStatus BizOperation BizException NetStatus NetConnect NetIO NetPackage
    //        NetCompress NetException Process.
    const std::pair<const char*, const char*> table[] = {
        {"9", "1111111111"},    {"debug", "1111111111"},    {"info", "1111110011"},
        {"3", "0010000010"},    {"critical", "0010000010"}, {"1", "0000000000"},
        {"none", "0000000000"},
    };
    // Level 5 ("info") turns off NetPackage and NetCompress, 3 ("critical") leaves only
    // BizException and NetException on, 1 and "none" turn all off, 9 and "debug" turn all on.
    for (const auto& row : table) {
        CMapConfig config(Values{{"LogLevel", row.first}});
        CMonitorIndex::init(nullptr, &config);
        EXPECT_EQ(row.second, Switches()) << row.first;
    }
    CMapConfig levelThree(Values{{"LogLevel", "3"}});
    CMonitorIndex::init(nullptr, &levelThree);
    EXPECT_EQ(3, CMonitorIndex::getLogLevel());

    // Empty level: 6, switches kept; then the per-switch keys.
    CMapConfig keys(
        Values{{"UseNetIOLog", "yes"}, {"UseBizExceptionLog", "no"}, {"UseProcessLog", "maybe"}});
    // Switches stay as level 3 left them, 0010000010: "yes" turns NetIO on, "no" turns
    // BizException off and "maybe" leaves Process at 0, giving 0000010010.
    CMonitorIndex::init(nullptr, &keys);
    EXPECT_EQ(6, CMonitorIndex::getLogLevel());
    EXPECT_EQ("0000010010", Switches());
}

TEST_F(MonitorIndexTest, InitWithAProbeLoggerRegistersIsActive)
{
    CRecordingProbe probe;
    int before = CMonitorIndex::getListedCount();
    // Passing a probe logger makes init list one more index, which reportAll sends last as
    // IsActive = 1.
    CMonitorIndex::init(&probe, nullptr);
    EXPECT_EQ(before + 1, CMonitorIndex::getListedCount());
    CMonitorIndex::reportAll();
    ASSERT_FALSE(probe.m_messages.empty());
    EXPECT_EQ(std::make_pair(std::string("IsActive"), std::string("1")), probe.m_messages.back());
}

TEST_F(MonitorIndexTest, ReportingScheduleFollowsTheFrequency)
{
    CRecordingProbe probe;
    CMonitorIndex::setProbeLogger(&probe);
    CIntMonitorIndex thirty("thirty", 30);
    CIntMonitorIndex twoMinutes("twoMinutes", 120);
    std::vector<time_t> thirtyAt;
    std::vector<time_t> twoMinutesAt;
    // The clock moves one second per call, and messages are picked out by name because other
    // listed indexes report in the same calls.
    for (g_now = 1000; g_now <= 1250; ++g_now) {
        probe.m_messages.clear();
        CMonitorIndex::handleOne();
        for (const auto& message : probe.m_messages) {
            if (message.first == "thirty") thirtyAt.push_back(g_now);
            if (message.first == "twoMinutes") twoMinutesAt.push_back(g_now);
        }
    }
    EXPECT_EQ((std::vector<time_t>{1000, 1020, 1050, 1080, 1110, 1140, 1170, 1200, 1230}),
              thirtyAt);
    EXPECT_EQ((std::vector<time_t>{1000, 1120, 1240}), twoMinutesAt);
}

TEST_F(MonitorIndexTest, HandleOneActsEveryCheckFrequencyCalls)
{
    CRecordingProbe probe;
    CMonitorIndex::setProbeLogger(&probe);
    // Although "every" is due each second, it reports only when handleOne acts, one call in three.
    CMonitorIndex::setHandleCountCheckFrequncy(3);
    CIntMonitorIndex every("every", 1);
    // Indexes other tests left listed (the process-long IsActive) report too: count ours.
    std::vector<time_t> reportedAt;
    for (g_now = 1; g_now <= 9; ++g_now) {
        probe.m_messages.clear();
        CMonitorIndex::handleOne();
        for (const auto& message : probe.m_messages) {
            if (message.first == "every") reportedAt.push_back(g_now);
        }
    }
    EXPECT_EQ((std::vector<time_t>{1, 4, 7}), reportedAt);  // calls 1, 4 and 7
}

TEST_F(MonitorIndexTest, OnlyPositiveFrequenciesAreListedUntilDestroyed)
{
    int before = CMonitorIndex::getListedCount();
    {
        CIntMonitorIndex listed("a", 5);
        CIntMonitorIndex unlisted("b", 0);
        EXPECT_EQ(before + 1, CMonitorIndex::getListedCount());
    }
    EXPECT_EQ(before, CMonitorIndex::getListedCount());
    // With nothing listed no list is kept: a library unloaded by its host leaves nothing.
    EXPECT_EQ(before == 0, CMonitorIndex::m_indexList == nullptr);
}

TEST_F(MonitorIndexTest, EachIndexClassReportsItsMessages)
{
    CRecordingProbe probe;
    int value = 30;
    int perValue = 10;
    CIntUsageMonitorIndex usage("Queue", "QueueUsage", 200, 0);
    usage.setValue(50);
    CIntPtrMonitorIndex plain("Ptr", &value, 0, 0);
    // The ratio form gives 30 / 120 = 25.00%, the same as 50 / 200 for Queue.
    CIntPtrMonitorIndex ratio("PtrRatio", &value, 120, 0);
    CPerIntPtrMonitorIndex per("Count", &perValue, 0);
    CBoolMonitorIndex flag("Flag", false, 0);
    CStringMonitorIndex text("Text", "hello", 0);
    CIntTotalMonitorIndex total("Recv", "TotalRecv", 0);
    CStringBufferMonitorIndex buffer("Buffer", "copied", 0);
    // Only entries that were set report, numbered from 1: entries 0 and 2 come out as Front.1 and
    // Front.3, and entry 1 sends nothing.
    CStringBufferArrayMonitorIndex array("Front", 3, 0);
    array.setValue(0, "tcp://a");
    array.setValue(2, "tcp://c");
    CFloatMonitorIndex real("Real", 1.5, 0);

    usage.report(&probe);
    plain.report(&probe);
    ratio.report(&probe);
    per.report(&probe);
    // The pointed-to value is reported as TatalCount and the rise since the last report as
    // IncreaseCount: 10 and 0 first, 25 and 15, then after the drop to 5 an increase of 0.
    perValue = 25;
    per.report(&probe);
    perValue = 5;
    per.report(&probe);
    flag.report(&probe);
    text.report(&probe);
    // Recv is what was added since the last report and TotalRecv the running sum: 4 and 4, then 6
    // and 10.
    total.incValue(4);
    total.report(&probe);
    total.incValue(6);
    total.report(&probe);
    buffer.report(&probe);
    array.report(&probe);
    real.report(&probe);

    EXPECT_EQ((Messages{{"Queue", "50"},        {"QueueUsage", "25.00%"},
                        {"Ptr", "30"},          {"PtrRatio", "25.00%"},
                        {"TatalCount", "10"},   {"IncreaseCount", "0"},
                        {"TatalCount", "25"},   {"IncreaseCount", "15"},
                        {"TatalCount", "5"},    {"IncreaseCount", "0"},
                        {"Flag", "0"},          {"Text", "hello"},
                        {"Recv", "4"},          {"TotalRecv", "4"},
                        {"Recv", "6"},          {"TotalRecv", "10"},
                        {"Buffer", "copied"},   {"Front.1", "tcp://a"},
                        {"Front.3", "tcp://c"}, {"Real", "1.500000"}}),
              probe.m_messages);
}

// The event monitor writes only through the installed probe logger. With none installed (one
// was, before) and every level let through, no form of report reaches that earlier logger or
// either standard stream, and none installs a logger, lists an index or changes the level.
TEST_F(MonitorIndexTest, EventMonitorWithoutProbeLoggerDoesNothing)
{
    CRecordingProbe earlier;
    // Installed and then removed, to show the monitor keeps no copy of an earlier logger.
    CMonitorIndex::setProbeLogger(&earlier);
    CMonitorIndex::setProbeLogger(nullptr);
    CMonitorIndex::m_logLevel = 6;
    const int listed = CMonitorIndex::getListedCount();
    CConsoleCapture output(CConsoleCapture::STANDARD_OUTPUT);
    CConsoleCapture error(CConsoleCapture::STANDARD_ERROR);
    stdEventMonitor.report("text");
    stdEventMonitor.report("X", "text");
    stdEventMonitor.report("p", "q", "r", "s");
    stdEventMonitor.report(5, "Connect", "Connect to %s:%d", "h", 1);
    stdEventMonitor.report(7, "Any", "backup-%d", 20240716);
    const std::string errorText = error.Take();
    const std::string outputText = output.Take();
    EXPECT_EQ("", outputText) << "the monitor wrote to standard output";
    EXPECT_EQ("", errorText) << "the monitor wrote to standard error";
    EXPECT_EQ(Messages{}, earlier.m_messages) << "a probe logger no longer installed was written";
    EXPECT_EQ(nullptr, CMonitorIndex::getProbeLogger()) << "a report installed a probe logger";
    EXPECT_EQ(listed, CMonitorIndex::getListedCount()) << "a report listed an index";
    EXPECT_EQ(6, CMonitorIndex::getLogLevel()) << "a report changed the log level";
    EXPECT_EQ("1111111111", Switches()) << "a report changed the log switches";
}

TEST_F(MonitorIndexTest, EventMonitorFormatsItsReports)
{
    CRecordingProbe probe;
    CMonitorIndex::setProbeLogger(&probe);
    // Level 5 drops the level-6 report, while the level-7 report still gets through, with a null
    // parameter.
    CMonitorIndex::m_logLevel = 5;
    // Text forms fill three fixed words and the text: one argument follows "A B C", two replace
    // the first word, four replace all; the levelled form sends its name, level and formatted
    // text.
    CEventMonitor monitor(0, "A", "B", "C");
    monitor.report("text");
    monitor.report("X", "text");
    monitor.report("p", "q", "r", "s");
    monitor.report(5, "Connect", "Connect to %s:%d", "host", 7);
    monitor.report(6, "Connect", "dropped: above the level");
    monitor.report(7, "Any", "backup-%d", 20240716);
    monitor.report(&probe);  // the index report does nothing
    EXPECT_EQ((Messages{{"event", "A B C text"},
                        {"event", "X B C text"},
                        {"event", "p q r s"},
                        {"event", "Connect 5 Connect to host:7"},
                        {"<null>", "backup-20240716"}}),
              probe.m_messages);
}
