/*
 * Keeps a process-wide list of monitor indexes, each a named value sent to a probe logger every so
 * many seconds, and the log switches set from configuration. Constructors with a positive
 * frequency add the index to the shared list under a mutex, and destructors remove it. handleOne,
 * called repeatedly, reads the clock only every Nth call and reports the indexes that are due;
 * reportAll reports them all at once. init sets the switches and the level that CEventMonitor
 * filters by, and installs the probe logger. The subclasses differ in what their report sends.
 */
#include "foundation/utility/MonitorIndex.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// All on until init changes them; LOG_SWITCHES names each one so configuration can set it by name.
bool UseBizStatusLog = true;
bool UseBizOperationLog = true;
bool UseBizExceptionLog = true;
bool UseNetStatusLog = true;
bool UseNetConnectLog = true;
bool UseNetIOLog = true;
bool UseNetPackageLog = true;
bool UseNetCompressLog = true;
bool UseNetExceptionLog = true;
bool UseProcessLog = true;

namespace {
// Wall-clock seconds; the default of m_timeSource, through which handleOne reads the time.
time_t TimeOfDaySeconds()
{
    return time(nullptr);
}

struct TLogSwitch
{
    const char* name;
    bool* value;
};

const TLogSwitch LOG_SWITCHES[] = {
    {"UseBizStatusLog", &UseBizStatusLog},       {"UseBizOperationLog", &UseBizOperationLog},
    {"UseBizExceptionLog", &UseBizExceptionLog}, {"UseNetStatusLog", &UseNetStatusLog},
    {"UseNetConnectLog", &UseNetConnectLog},     {"UseNetIOLog", &UseNetIOLog},
    {"UseNetPackageLog", &UseNetPackageLog},     {"UseNetCompressLog", &UseNetCompressLog},
    {"UseNetExceptionLog", &UseNetExceptionLog}, {"UseProcessLog", &UseProcessLog},
};

// Null reads as empty; the copy is cut to size - 1 bytes and zero-terminated for a positive size.
void CopyCut(char* dest, const char* src, int size)
{
    if (src == nullptr) src = "";
    snprintf(dest, static_cast<size_t>(size), "%s", src);
}
}  // namespace

// Created by the first listed index and freed when the last one leaves.
std::vector<CMonitorIndex*>* CMonitorIndex::m_indexList = nullptr;
pthread_mutex_t CMonitorIndex::m_criticalVar = PTHREAD_MUTEX_INITIALIZER;
bool CMonitorIndex::m_inited = false;
CProbeLogger* CMonitorIndex::m_probeLogger = nullptr;
time_t CMonitorIndex::m_minNextTime = 0;
// Counts handleOne calls down to the next check; refilled from m_handleCountCheckFrequncy after
// each check.
int CMonitorIndex::m_handleCountWait = 1;
int CMonitorIndex::m_handleCountCheckFrequncy = 1;
int CMonitorIndex::m_logLevel = 0;
time_t (*CMonitorIndex::m_timeSource)() = TimeOfDaySeconds;

// Maps a LogLevel setting to 0 .. 6: the four names, a leading number capped at 6, and 6 for an
// empty value or anything else.
int ParseLogLevel(const char* value)
{
    if (value == nullptr || value[0] == '\0') return 6;
    if (strcmp(value, "debug") == 0) return 6;
    if (strcmp(value, "info") == 0) return 5;
    if (strcmp(value, "critical") == 0) return 2;
    if (strcmp(value, "none") == 0) return 0;
    if (isdigit(static_cast<unsigned char>(value[0]))) {
        // Leading digits only; a long run of them is above 6 anyway.
        long level = 0;
        // Stops reading once the value passes 6, so no run of digits can overflow. Example:
        // "12abc" reads 1, then 12, and returns 6; "3x" returns 3.
        for (const char* p = value; isdigit(static_cast<unsigned char>(*p)) && level <= 6; ++p) {
            level = level * 10 + (*p - '0');
        }
        return level > 6 ? 6 : static_cast<int>(level);
    }
    return 6;
}

CMonitorIndex::CMonitorIndex(int frequency) : m_frequency(0), m_nextTime(0)
{
    // An index with a frequency of 0 or below is never listed, so handleOne never divides by a
    // zero frequency.
    if (frequency <= 0) return;
    pthread_mutex_lock(&m_criticalVar);
    if (!m_inited) {
        m_indexList = new std::vector<CMonitorIndex*>();
        m_inited = true;
    }
    m_frequency = frequency;
    m_indexList->push_back(this);
    // A next time of 0 makes the next check report the new index.
    m_nextTime = 0;
    pthread_mutex_unlock(&m_criticalVar);
}

CMonitorIndex::~CMonitorIndex()
{
    pthread_mutex_lock(&m_criticalVar);
    if (m_indexList != nullptr) {
        auto found = std::find(m_indexList->begin(), m_indexList->end(), this);
        if (found != m_indexList->end()) m_indexList->erase(found);
        // The list lives while an index is listed: a library unloaded from its host
        // leaves nothing behind.
        if (m_indexList->empty()) {
            delete m_indexList;
            m_indexList = nullptr;
            m_inited = false;
        }
    }
    pthread_mutex_unlock(&m_criticalVar);
}

int CMonitorIndex::getListedCount()
{
    pthread_mutex_lock(&m_criticalVar);
    int count = m_indexList != nullptr ? static_cast<int>(m_indexList->size()) : 0;
    pthread_mutex_unlock(&m_criticalVar);
    return count;
}

void CMonitorIndex::setProbeLogger(CProbeLogger* probeLogger)
{
    m_probeLogger = probeLogger;
}

void CMonitorIndex::setHandleCountCheckFrequncy(int frequency)
{
    m_handleCountCheckFrequncy = frequency;
}

void CMonitorIndex::reportAll()
{
    // Does nothing before a probe logger is set or while no index is listed.
    if (m_probeLogger == nullptr || m_indexList == nullptr) return;
    for (CMonitorIndex* index : *m_indexList) index->report(m_probeLogger);
}

void CMonitorIndex::handleOne()
{
    // Only every m_handleCountCheckFrequncy-th call gets past the countdown to read the clock.
    if (--m_handleCountWait > 0) return;
    m_handleCountWait = m_handleCountCheckFrequncy;
    if (m_probeLogger == nullptr || m_indexList == nullptr) return;
    time_t now = m_timeSource();
    // m_minNextTime is the earliest next time over the list, so no index is due before it.
    if (now < m_minNextTime) return;
    bool any = false;
    time_t minNext = 0;
    for (CMonitorIndex* index : *m_indexList) {
        if (index->m_nextTime <= now) {
            index->report(m_probeLogger);
            // Periods above a minute run from now; shorter ones align to multiples of the period.
            // Example: at 1005 with 20 seconds the next time is (50 + 1) * 20 = 1020; with 90
            // seconds it is 1095.
            if (index->m_frequency > 60) {
                index->m_nextTime = now + index->m_frequency;
            } else {
                index->m_nextTime = (now / index->m_frequency + 1) * index->m_frequency;
            }
        }
        // Indexes that were not due count too, so the minimum covers the whole list.
        if (!any || index->m_nextTime < minNext) minNext = index->m_nextTime;
        any = true;
    }
    m_minNextTime = minNext;
}

void CMonitorIndex::init(CProbeLogger* probeLogger, CParameterMap* config)
{
    // Without a config the value is empty: level 6 and the switches keep their values.
    const char* value = config != nullptr ? config->getConfig("LogLevel") : "";
    int level = ParseLogLevel(value);
    if (value != nullptr && value[0] != '\0') {
        // A set LogLevel turns every switch off, then turns on those its level reaches: 6 all, 5
        // all but the package and compress switches, 2 to 4 only the exception switches, below 2
        // none.
        for (const TLogSwitch& item : LOG_SWITCHES) *item.value = false;
        if (level >= 6) {
            UseNetPackageLog = true;
            UseNetCompressLog = true;
        }
        if (level >= 5) {
            UseBizStatusLog = true;
            UseBizOperationLog = true;
            UseNetStatusLog = true;
            UseNetConnectLog = true;
            UseNetIOLog = true;
            UseProcessLog = true;
        }
        if (level >= 2) {
            UseBizExceptionLog = true;
            UseNetExceptionLog = true;
        }
    }
    // A switch's own "yes" or "no" overrides the level; any other value leaves it as it is.
    if (config != nullptr) {
        for (const TLogSwitch& item : LOG_SWITCHES) {
            const char* setting = config->getConfig(item.name);
            if (setting == nullptr) continue;
            if (strcmp(setting, "yes") == 0) *item.value = true;
            if (strcmp(setting, "no") == 0) *item.value = false;
        }
    }
    m_logLevel = level;
    if (probeLogger != nullptr) {
        setProbeLogger(probeLogger);
        // Reports true every 20 seconds, for the life of the process.
        new CBoolMonitorIndex("IsActive", true, 20);  // lives as long as the process
    }
}

CIntMonitorIndex::CIntMonitorIndex(const char* name, int frequency)
    : CMonitorIndex(frequency), m_name(name), m_value(0)
{
}

void CIntMonitorIndex::report(CProbeLogger* probeLogger)
{
    probeLogger->SendProbeMessage(m_name, m_value);
}

CIntUsageMonitorIndex::CIntUsageMonitorIndex(const char* name, const char* usageName, int capacity,
                                             int frequency)
    : CMonitorIndex(frequency),
      m_name(name),
      m_usageName(usageName),
      m_value(0),
      m_capacity(capacity)
{
}

void CIntUsageMonitorIndex::report(CProbeLogger* probeLogger)
{
    probeLogger->SendProbeMessage(m_name, m_value);
    // A capacity of 0 or below has no usage: reported as 0 rather than a division by 0.
    double ratio = m_capacity > 0 ? static_cast<double>(m_value) / m_capacity : 0.0;
    probeLogger->SendPercentageProbeMessage(m_usageName, ratio);
}

CIntPtrMonitorIndex::CIntPtrMonitorIndex(const char* name, int* value, int capacity, int frequency)
    : CMonitorIndex(frequency), m_name(name), m_value(value), m_capacity(capacity)
{
}

void CIntPtrMonitorIndex::report(CProbeLogger* probeLogger)
{
    // A capacity of 0 or below sends the raw value; otherwise the share of capacity, e.g. 30 of
    // 120 is 0.25.
    if (m_capacity <= 0) {
        probeLogger->SendProbeMessage(m_name, *m_value);
    } else {
        probeLogger->SendPercentageProbeMessage(m_name, static_cast<double>(*m_value) / m_capacity);
    }
}

CPerIntPtrMonitorIndex::CPerIntPtrMonitorIndex(const char* name, int* value, int frequency)
    : CMonitorIndex(frequency), m_name(name), m_value(value), m_lastValue(0), m_reported(false)
{
}

void CPerIntPtrMonitorIndex::report(CProbeLogger* probeLogger)
{
    int value = *m_value;
    std::string total = std::string("Tatal") + m_name;
    std::string increase = std::string("Increase") + m_name;
    probeLogger->SendProbeMessage(total.c_str(), value);
    // The first report, and any after the value fell, sends an increase of 0. Example: 100 then
    // 130 gives 30.
    int delta = (m_reported && value >= m_lastValue) ? value - m_lastValue : 0;
    probeLogger->SendProbeMessage(increase.c_str(), delta);
    m_lastValue = value;
    m_reported = true;
}

CBoolMonitorIndex::CBoolMonitorIndex(const char* name, bool value, int frequency)
    : CMonitorIndex(frequency), m_name(name), m_value(value)
{
}

void CBoolMonitorIndex::report(CProbeLogger* probeLogger)
{
    probeLogger->SendProbeMessage(m_name, m_value ? 1 : 0);
}

CStringMonitorIndex::CStringMonitorIndex(const char* name, const char* value, int frequency)
    : CMonitorIndex(frequency), m_name(name), m_value(value)
{
}

void CStringMonitorIndex::report(CProbeLogger* probeLogger)
{
    probeLogger->SendProbeMessage(m_name, m_value != nullptr ? m_value : "");
}

CIntTotalMonitorIndex::CIntTotalMonitorIndex(const char* name, const char* totalName, int frequency)
    : CMonitorIndex(frequency), m_name(name), m_totalName(totalName), m_value(0), m_total(0)
{
}

void CIntTotalMonitorIndex::report(CProbeLogger* probeLogger)
{
    probeLogger->SendProbeMessage(m_name, m_value);
    // The value counts one period: it is added to the total and cleared, so 5 then 3 report totals
    // 5 and 8.
    m_total += m_value;
    probeLogger->SendProbeMessage(m_totalName, m_total);
    m_value = 0;
}

CStringBufferMonitorIndex::CStringBufferMonitorIndex(const char* name, const char* value,
                                                     int frequency)
    : CMonitorIndex(frequency), m_name(name)
{
    CopyCut(m_buffer, value, BUFFER_SIZE);
}

void CStringBufferMonitorIndex::setValue(const char* value)
{
    CopyCut(m_buffer, value, BUFFER_SIZE);
}

void CStringBufferMonitorIndex::report(CProbeLogger* probeLogger)
{
    probeLogger->SendProbeMessage(m_name, m_buffer);
}

CStringBufferArrayMonitorIndex::CStringBufferArrayMonitorIndex(const char* name, int count,
                                                               int frequency)
    : CMonitorIndex(frequency), m_name(name), m_buffers(nullptr), m_count(count > 0 ? count : 0)
{
    // Zero-filled buffers start empty, so report skips them; one buffer is allocated even for a
    // count of 0.
    m_buffers = new char[m_count > 0 ? m_count : 1][BUFFER_SIZE]();
}

CStringBufferArrayMonitorIndex::~CStringBufferArrayMonitorIndex()
{
    delete[] m_buffers;
}

void CStringBufferArrayMonitorIndex::setValue(int index, const char* value)
{
    if (index < 0 || index >= m_count) return;
    CopyCut(m_buffers[index], value, BUFFER_SIZE);
}

void CStringBufferArrayMonitorIndex::report(CProbeLogger* probeLogger)
{
    for (int i = 0; i < m_count; ++i) {
        // Only filled buffers are sent, under "name.1", "name.2" and so on, counting from 1.
        if (m_buffers[i][0] == '\0') continue;
        char name[512];
        snprintf(name, sizeof(name), "%s.%d", m_name, i + 1);
        probeLogger->SendProbeMessage(name, m_buffers[i]);
    }
}

CFloatMonitorIndex::CFloatMonitorIndex(const char* name, double value, int frequency)
    : CMonitorIndex(frequency), m_name(name), m_value(value)
{
}

void CFloatMonitorIndex::report(CProbeLogger* probeLogger)
{
    probeLogger->SendProbeMessage(m_name, m_value);
}

CEventMonitor stdEventMonitor;

CEventMonitor::CEventMonitor(int frequency, const char* a, const char* b, const char* c)
    : CMonitorIndex(frequency), m_a(a), m_b(b), m_c(c)
{
}

// The periodic report sends nothing; events go out only through the text reports.
void CEventMonitor::report(CProbeLogger*)
{
}

void CEventMonitor::report(const char* text)
{
    report(m_a, m_b, m_c, text);
}

void CEventMonitor::report(const char* a, const char* text)
{
    report(a, m_b, m_c, text);
}

void CEventMonitor::report(const char* a, const char* b, const char* c, const char* d)
{
    if (m_probeLogger == nullptr) return;
    // Joins the four texts with single spaces; each must be a non-null string.
    std::string text = std::string(a) + " " + b + " " + c + " " + d;
    m_probeLogger->SendProbeMessage("event", text.c_str());
}

void CEventMonitor::report(int level, const char* type, const char* format, ...)
{
    // Level 7 always passes; other levels pass only up to the level init recorded.
    if (m_probeLogger == nullptr || (level != 7 && level > m_logLevel)) return;
    char text[4096];
    int offset = 0;
    // Example: type "net" at level 3 gives the prefix "net 3 " before the message; a level-7 text
    // has no prefix.
    if (level != 7) offset = snprintf(text, sizeof(text), "%s %d ", type, level);
    // A failed or overlong prefix is overwritten by starting the message at 0; the whole text is
    // cut at 4095 characters.
    if (offset < 0 || offset >= static_cast<int>(sizeof(text))) offset = 0;
    va_list args;
    va_start(args, format);
    vsnprintf(text + offset, sizeof(text) - static_cast<size_t>(offset), format, args);
    va_end(args);
    // Level 7 carries no parameter name (for the file log service: a rotation request).
    m_probeLogger->SendProbeMessage(level == 7 ? nullptr : "event", text);
}
