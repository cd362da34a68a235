// Helpers of the user API tests: a fresh directory per test for counter files, the six
// bytes of a counter file, a recorder of callback events and a user API callback object
// that records what it is told.
#ifndef VEMRA_TESTS_SUPPORT_USERAPITESTUTIL_H
#define VEMRA_TESTS_SUPPORT_USERAPITESTUTIL_H

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "VemraFtdcUserSpi.h"
#include "support/ConsoleCapture.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

// A new empty directory under the test program's scratch directory (TestWatchdog.h), which
// goes with it; the prefix is its path with a trailing '/'. When none can be made the test
// fails and the prefix is "" (the working directory).
inline std::string MakeTempPrefix()
{
    std::string dir = MakeTempDir("vemra_userapi_");
    if (dir.empty()) {
        ADD_FAILURE() << "no temporary directory under " << TempBase() << ": "
                      << std::strerror(errno);
    }
    return dir;
}

// Releases an API object (of the user or the trading library, or a market-data receiver:
// anything with Release()) when it goes, whichever way the test leaves the scope (an
// ASSERT's early return included): declared after the callback object and the front, it
// goes before them, so the object's threads end before what they call. With quiet, what
// the release prints (a lost connection's line) is dropped. ReleaseNow releases it at the
// point the test means to (and clears the test's pointer); the guard then finds nothing.
template <class Api>
class CReleaseAtExit
{
public:
    explicit CReleaseAtExit(Api*& api, bool quiet = false) : m_api(api), m_quiet(quiet) {}
    ~CReleaseAtExit() { ReleaseNow(); }
    void ReleaseNow()
    {
        if (m_api == nullptr) {
            return;
        }
        Api* api = m_api;
        m_api = nullptr;
        if (!m_quiet) {
            api->Release();
            return;
        }
        CConsoleCapture quiet;
        api->Release();
    }
    CReleaseAtExit(const CReleaseAtExit&) = delete;
    CReleaseAtExit& operator=(const CReleaseAtExit&) = delete;

private:
    Api*& m_api;
    const bool m_quiet;
};

struct TSpiEvent
{
    std::string name;
    int errorId = 0;
    std::string errorMsg;
    bool hasError = false;
    bool hasRecord = false;
    int requestId = 0;
    bool last = false;
    int param = 0;
    std::string text;  // a member of the record worth checking
    char appType = 0;
};

// CSpiRecorder: the events a callback object was told, kept in arrival order for the test
// thread, and counted by name and by name and request id as they come, so that a wait
// reads a count rather than going over every event. Any thread may record (callbacks run
// on the API reactor thread) and any thread may read or wait; one mutex guards the events
// and the counts. A wait gives up at the test's deadline, or sooner when a timeout is
// given (at construction, for every wait, or to the wait), or once the test has failed.
class CSpiRecorder
{
public:
    explicit CSpiRecorder(int waitMs = kUntilDeadline) : m_waitMs(waitMs) {}

    // Waits until count events of that name have arrived.
    bool WaitFor(const std::string& name, int count = 1) { return WaitFor(name, count, m_waitMs); }
    bool WaitFor(const std::string& name, int count, int timeoutMs)
    {
        NoteWait(std::to_string(count) + " x " + name);
        return WaitLocked(timeoutMs, [&] { return CountLocked(name) >= count; });
    }
    // The same for events of that name carrying one request id (a marker package's own).
    bool WaitForRequest(const std::string& name, int requestId, int count,
                        int timeoutMs = kUntilDeadline)
    {
        NoteWait(std::to_string(count) + " x " + name + " of request " + std::to_string(requestId));
        return WaitLocked(timeoutMs, [&] { return CountRequestLocked(name, requestId) >= count; });
    }
    int CountRequest(const std::string& name, int requestId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountRequestLocked(name, requestId);
    }
    int Count(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(name);
    }
    std::vector<TSpiEvent> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // The last event of that name (an empty event when none).
    TSpiEvent Last(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_events.rbegin(); it != m_events.rend(); ++it) {
            if (it->name == name) {
                return *it;
            }
        }
        return TSpiEvent();
    }
    // The texts, or the params, of the events of that name in arrival order.
    std::vector<std::string> Texts(const std::string& name)
    {
        std::vector<std::string> texts;
        for (const TSpiEvent& e : Events()) {
            if (e.name == name) {
                texts.push_back(e.text);
            }
        }
        return texts;
    }
    std::vector<int> Params(const std::string& name)
    {
        std::vector<int> params;
        for (const TSpiEvent& e : Events()) {
            if (e.name == name) {
                params.push_back(e.param);
            }
        }
        return params;
    }

protected:
    static TSpiEvent Event(const char* name)
    {
        TSpiEvent e;
        e.name = name;
        return e;
    }
    static TSpiEvent Answer(const char* name, const char* text, CVemraFtdcRspInfoField* info,
                            int requestId, bool last)
    {
        TSpiEvent e = Event(name);
        e.hasRecord = text != nullptr;
        if (text != nullptr) {
            e.text = text;
        }
        if (info != nullptr) {
            e.hasError = true;
            e.errorId = info->ErrorID;
            e.errorMsg =
                std::string(info->ErrorMsg, strnlen(info->ErrorMsg, sizeof(info->ErrorMsg)));
        }
        e.requestId = requestId;
        e.last = last;
        return e;
    }
    void Add(const TSpiEvent& e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
        m_counts[e.name]++;
        m_requestCounts[std::make_pair(e.name, e.requestId)]++;
        m_cond.notify_all();
    }

private:
    // Waits until reached holds, as WaitFor does: until the bound, or at once once the test
    // has failed (TestHasFailed), which it looks at every kWaitSliceMs.
    template <class Reached>
    bool WaitLocked(int timeoutMs, Reached reached)
    {
        const auto end = WaitEnd(timeoutMs);
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!reached()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end || TestHasFailed()) {
                return false;
            }
            m_cond.wait_until(lock, std::min(end, now + std::chrono::milliseconds(kWaitSliceMs)));
        }
        return true;
    }
    int CountLocked(const std::string& name) const
    {
        auto found = m_counts.find(name);
        return found == m_counts.end() ? 0 : found->second;
    }
    int CountRequestLocked(const std::string& name, int requestId) const
    {
        auto found = m_requestCounts.find(std::make_pair(name, requestId));
        return found == m_requestCounts.end() ? 0 : found->second;
    }

    const int m_waitMs;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<TSpiEvent> m_events;
    std::map<std::string, int> m_counts;                         // events by name
    std::map<std::pair<std::string, int>, int> m_requestCounts;  // by name and request id
};

// Records the user API's callbacks (API reactor thread) for the test thread. The action
// given to SetOnFrontDisconnected runs inside OnFrontDisconnected.
class CRecordingSpi : public CVemraFtdcUserSpi, public CSpiRecorder
{
public:
    void SetOnFrontDisconnected(std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(m_actionMutex);
        m_onFrontDisconnected = std::move(action);
    }

    void OnFrontConnected() override { Add(Event("OnFrontConnected")); }
    void OnFrontDisconnected(int reason) override
    {
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(m_actionMutex);
            action = m_onFrontDisconnected;
        }
        if (action) {
            action();
        }
        TSpiEvent e = Event("OnFrontDisconnected");
        e.param = reason;
        Add(e);
    }
    void OnHeartBeatWarning(int lapse) override
    {
        TSpiEvent e = Event("OnHeartBeatWarning");
        e.param = lapse;
        Add(e);
    }
    void OnRspError(CVemraFtdcRspInfoField* info, int requestId, bool last) override
    {
        Add(Answer("OnRspError", nullptr, info, requestId, last));
    }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField* rsp, CVemraFtdcRspInfoField* info,
                           int requestId, bool last) override
    {
        TSpiEvent e = Answer("OnRspAuthenticate", rsp != nullptr ? rsp->UserID : nullptr, info,
                             requestId, last);
        e.appType = rsp != nullptr ? rsp->AppType : 0;
        Add(e);
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField* rsp, CVemraFtdcRspInfoField* info,
                        int requestId, bool last) override
    {
        Add(Answer("OnRspUserLogin", rsp != nullptr ? rsp->TradingDay : nullptr, info, requestId,
                   last));
    }
    void OnRspUserPasswordUpdate(CVemraFtdcUserPasswordUpdateField* rsp,
                                 CVemraFtdcRspInfoField* info, int requestId, bool last) override
    {
        Add(Answer("OnRspUserPasswordUpdate", rsp != nullptr ? rsp->UserID : nullptr, info,
                   requestId, last));
    }
    void OnRspQryOrder(CVemraFtdcOrderField* rsp, CVemraFtdcRspInfoField* info, int requestId,
                       bool last) override
    {
        Add(Answer("OnRspQryOrder", rsp != nullptr ? rsp->BrokerID : nullptr, info, requestId,
                   last));
    }

private:
    std::mutex m_actionMutex;
    std::function<void()> m_onFrontDisconnected;
};

#endif
