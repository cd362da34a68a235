// Monitor indexes: named values that a probe logger can report periodically, and
// CEventMonitor, which reports events as text. Both report only through a CProbeLogger;
// the libraries never install one, so every report is a no-op here.
//
// A CMonitorIndex of positive frequency (seconds) is listed in the class-wide index list
// on construction and unlisted on destruction (under m_criticalVar); the list exists
// only while an index is listed (null otherwise). handleOne and reportAll walk the list
// without the mutex, so indexes are made and destroyed while nothing reports. handleOne reads the time of day (seconds since the epoch) through
// m_timeSource, which a test may replace.
//
// The ten log switches and m_logLevel are set by CMonitorIndex::init from a parameter
// map ("LogLevel" and one key per switch name); nothing else reads them.
#ifndef VEMRA_FOUNDATION_UTILITY_MONITORINDEX_H
#define VEMRA_FOUNDATION_UTILITY_MONITORINDEX_H

#include <pthread.h>
#include <ctime>
#include <vector>

#include "foundation/utility/ParameterMap.h"
#include "foundation/utility/ProbeLogger.h"

extern bool UseBizStatusLog;
extern bool UseBizOperationLog;
extern bool UseBizExceptionLog;
extern bool UseNetStatusLog;
extern bool UseNetConnectLog;
extern bool UseNetIOLog;
extern bool UseNetPackageLog;
extern bool UseNetCompressLog;
extern bool UseNetExceptionLog;
extern bool UseProcessLog;

// The log level for a "LogLevel" value: "" and anything unknown 6, "debug" 6, "info" 5,
// "critical" 2, "none" 0, a value starting with a decimal digit its number clamped to
// 0..6 (so "-3" is 6).
int ParseLogLevel(const char* value);

class IMonitorIndex
{
public:
    virtual void report(CProbeLogger* probeLogger) = 0;
    virtual ~IMonitorIndex() = default;
};

class CMonitorIndex : public IMonitorIndex
{
public:
    explicit CMonitorIndex(int frequency);
    ~CMonitorIndex() override;
    void report(CProbeLogger* probeLogger) override = 0;

    static void setProbeLogger(CProbeLogger* probeLogger);
    static CProbeLogger* getProbeLogger() { return m_probeLogger; }
    static void setHandleCountCheckFrequncy(int frequency);
    // With a probe logger, every listed index reports.
    static void reportAll();
    // Called often from a main loop; acts every m_handleCountCheckFrequncy calls.
    static void handleOne();
    // Log level and switches from config; with a probe logger, installs it and registers
    // an "IsActive" boolean index of frequency 20.
    static void init(CProbeLogger* probeLogger, CParameterMap* config);
    static int getLogLevel() { return m_logLevel; }
    // Number of listed indexes (for tests).
    static int getListedCount();

    int getFrequency() const { return m_frequency; }
    time_t getNextTime() const { return m_nextTime; }

    // Seconds since the epoch; replaceable by tests.
    static time_t (*m_timeSource)();

    static std::vector<CMonitorIndex*>* m_indexList;
    static pthread_mutex_t m_criticalVar;
    static bool m_inited;
    static CProbeLogger* m_probeLogger;
    static time_t m_minNextTime;
    static int m_handleCountWait;
    static int m_handleCountCheckFrequncy;
    static int m_logLevel;

protected:
    int m_frequency;
    time_t m_nextTime;
};

class CIntMonitorIndex : public CMonitorIndex
{
public:
    CIntMonitorIndex(const char* name, int frequency);
    void report(CProbeLogger* probeLogger) override;
    void setValue(int value) { m_value = value; }
    void incValue(int delta = 1) { m_value += delta; }
    int getValue() const { return m_value; }

private:
    const char* m_name;
    int m_value;
};

class CIntUsageMonitorIndex : public CMonitorIndex
{
public:
    CIntUsageMonitorIndex(const char* name, const char* usageName, int capacity, int frequency);
    void report(CProbeLogger* probeLogger) override;
    void setValue(int value) { m_value = value; }
    void incValue(int delta = 1) { m_value += delta; }
    void setCapacity(int capacity) { m_capacity = capacity; }

private:
    const char* m_name;
    const char* m_usageName;
    int m_value;
    int m_capacity;
};

class CIntPtrMonitorIndex : public CMonitorIndex
{
public:
    CIntPtrMonitorIndex(const char* name, int* value, int capacity, int frequency);
    void report(CProbeLogger* probeLogger) override;

private:
    const char* m_name;
    int* m_value;
    int m_capacity;
};

class CPerIntPtrMonitorIndex : public CMonitorIndex
{
public:
    CPerIntPtrMonitorIndex(const char* name, int* value, int frequency);
    void report(CProbeLogger* probeLogger) override;

private:
    const char* m_name;
    int* m_value;
    int m_lastValue;
    bool m_reported;
};

class CBoolMonitorIndex : public CMonitorIndex
{
public:
    CBoolMonitorIndex(const char* name, bool value, int frequency);
    void report(CProbeLogger* probeLogger) override;
    void setValue(bool value) { m_value = value; }

private:
    const char* m_name;
    bool m_value;
};

class CStringMonitorIndex : public CMonitorIndex
{
public:
    CStringMonitorIndex(const char* name, const char* value, int frequency);
    void report(CProbeLogger* probeLogger) override;
    void setValue(const char* value) { m_value = value; }

private:
    const char* m_name;
    const char* m_value;
};

class CIntTotalMonitorIndex : public CMonitorIndex
{
public:
    CIntTotalMonitorIndex(const char* name, const char* totalName, int frequency);
    void report(CProbeLogger* probeLogger) override;
    void incValue(int delta = 1) { m_value += delta; }
    int getTotal() const { return m_total; }

private:
    const char* m_name;
    const char* m_totalName;
    int m_value;
    int m_total;
};

class CStringBufferMonitorIndex : public CMonitorIndex
{
public:
    static const int BUFFER_SIZE = 256;
    CStringBufferMonitorIndex(const char* name, const char* value, int frequency);
    void report(CProbeLogger* probeLogger) override;
    void setValue(const char* value);  // copied, cut to BUFFER_SIZE - 1 characters

private:
    const char* m_name;
    char m_buffer[BUFFER_SIZE];
};

class CStringBufferArrayMonitorIndex : public CMonitorIndex
{
public:
    static const int BUFFER_SIZE = 256;
    CStringBufferArrayMonitorIndex(const char* name, int count, int frequency);
    ~CStringBufferArrayMonitorIndex() override;
    void report(CProbeLogger* probeLogger) override;
    // Copied, cut to BUFFER_SIZE - 1 characters; an index outside 0..count-1 is ignored.
    void setValue(int index, const char* value);

private:
    const char* m_name;
    char (*m_buffers)[BUFFER_SIZE];
    int m_count;
};

class CFloatMonitorIndex : public CMonitorIndex
{
public:
    CFloatMonitorIndex(const char* name, double value, int frequency);
    void report(CProbeLogger* probeLogger) override;
    void setValue(double value) { m_value = value; }

private:
    const char* m_name;
    double m_value;
};

// Reports events as text through the probe logger; report(CProbeLogger*) does nothing.
class CEventMonitor : public CMonitorIndex
{
public:
    CEventMonitor(int frequency = 0, const char* a = "", const char* b = "", const char* c = "");
    void report(CProbeLogger* probeLogger) override;
    // Parameter "event", "%s %s %s %s" of the three prefix texts and text.
    void report(const char* text);
    // The same with a in place of the first prefix text.
    void report(const char* a, const char* text);
    // "%s %s %s %s" of the four arguments.
    void report(const char* a, const char* b, const char* c, const char* d);
    // Level 7: the text alone with no parameter name; other levels up to m_logLevel:
    // "%s %d " (type, level) and the text, as parameter "event".
    void report(int level, const char* type, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

private:
    const char* m_a;
    const char* m_b;
    const char* m_c;
};

extern CEventMonitor stdEventMonitor;

#endif
