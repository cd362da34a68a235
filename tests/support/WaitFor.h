// WaitFor: polls a condition every 2 ms on the calling thread until it holds or
// timeoutMs of the steady clock have passed; the condition is checked once more at the
// end. True when it held.
//
// kHangGuardMs is the bound of a wait for something that must happen: it only keeps a
// hung test from hanging the run, so it is sized for a sanitizer build on a loaded
// machine (three minutes), and stays under CTest's per-test timeout (300 s in Release,
// 600 s under the sanitizers) so that the test's own message is what a hang reports.
// Every wait helper of the tests takes it as its default bound; a short bound is only
// for a window in which something must NOT happen. A condition polled this way reads
// only what is new since its last poll (a count kept as things arrive, or a cursor),
// never everything received each time round: the poll must not take the processor from
// what it waits on.
#ifndef VEMRA_TESTS_SUPPORT_WAITFOR_H
#define VEMRA_TESTS_SUPPORT_WAITFOR_H

#include <chrono>
#include <functional>
#include <thread>

const int kHangGuardMs = 180000;

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kHangGuardMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

#endif
