// A request an application makes inside a callback, on the API's thread (a settlement
// confirmation in the login answer's callback, a query in a query's answer, a cancel in an
// order return), run in a threadsafe death test's child. A library that runs the callback
// while it holds a lock the request takes leaves its API thread waiting for ever inside the
// callback, and then nothing in the process can end that thread (Release joins it): the child
// says why in one line on its standard error, which the death test reads, and ends at once.
//
// CCallbackRequest: what became of the request. The callback calls MakeOnce (the request is
// made the first time only) and OnError with every error answer's request id; the child's
// main thread calls Check once the callback is due. The child's main thread makes its own
// requests through RequestFails, on a thread of their own: a request that waits for ever on
// a lock a stuck API thread holds stops no check.
#ifndef VEMRA_TESTS_SUPPORT_CALLBACKREQUEST_H
#define VEMRA_TESTS_SUPPORT_CALLBACKREQUEST_H

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/DeathTestChild.h"
#include "support/UserApiFront.h"
#include "support/WaitFor.h"

// The line of a child in which every check held.
const char* const kCallbackRequestHeld =
    "the request made inside the callback returned 0 and reached the front, and the next "
    "callback came";

class CCallbackRequest
{
public:
    // The request id of the callback's request, and of the front's marker answer.
    static const int kRequestId = 100;
    static const int kMarkerId = 999;

    // The callback in words and by name ("the login callback", "OnRspUserLogin"); the
    // request's name and the TID of its package.
    CCallbackRequest(const std::string& what, const std::string& callback,
                     const std::string& request, uint32_t tid)
        : m_callback(what + " (" + callback + ")"), m_request(request), m_tid(tid)
    {
    }

    // API thread, inside the callback.
    void MakeOnce(const std::function<int(int requestId)>& request)
    {
        if (m_made.exchange(true)) {
            return;
        }
        m_result = request(kRequestId);
        m_returned = true;
    }
    void OnError(int requestId)
    {
        if (requestId == kMarkerId) {
            m_marked = true;
        }
    }

    // Waits (the test's deadline) for the callback to make the request and return, then for
    // the front to read the request's package; then the front sends an error answer, and the
    // application must be told of it: the API thread goes on after the callback. "" when all
    // held, otherwise what did not.
    std::string Check(CUserApiFront& front)
    {
        const std::string made = m_request + ", made inside " + m_callback;
        if (!WaitFor([&] { return m_made.load(); })) {
            return m_callback + " never came";
        }
        if (!WaitFor([&] { return m_returned.load(); })) {
            return m_callback + " never returned: " + m_request +
                   ", made inside it, waits for ever";
        }
        if (m_result != 0) {
            return made + ", returned " + std::to_string(m_result) + ", not 0";
        }
        if (!front.WaitForPackage(m_tid, nullptr)) {
            return "the front never received " + made;
        }
        if (!front.SendPackage(0x0001, 0, 0, kMarkerId, CUserApiFront::RspInfo(0, "marker"))) {
            return "the front lost the connection after it received " + made;
        }
        if (!WaitFor([&] { return m_marked.load(); })) {
            return "no callback came after " + m_callback +
                   " had returned: the front's error answer never reached the application";
        }
        return "";
    }

private:
    const std::string m_callback;
    const std::string m_request;
    const uint32_t m_tid;
    std::atomic<bool> m_made{false};
    std::atomic<bool> m_returned{false};
    std::atomic<int> m_result{0};
    std::atomic<bool> m_marked{false};
};

// Makes the request on a thread of its own, left to the child's end should it never return,
// and waits for it (the test's deadline): "" when it returned 0, otherwise what it did.
inline std::string RequestFails(const std::string& name, const std::function<int()>& request)
{
    auto result = std::make_shared<std::atomic<int>>(INT_MIN);
    std::thread([request, result] { *result = request(); }).detach();
    if (!WaitFor([&] { return result->load() != INT_MIN; })) {
        return name + " never returned";
    }
    return *result == 0 ? "" : name + " returned " + std::to_string(result->load()) + ", not 0";
}

// Ends the child (EndChild): kCallbackRequestHeld and status 0 for an empty reason, the
// reason and status 1 otherwise.
[[noreturn]] inline void EndCallbackRequestChild(const std::string& reason)
{
    EndChild(reason.empty() ? 0 : 1, "%s", reason.empty() ? kCallbackRequestHeld : reason.c_str());
}

#endif
