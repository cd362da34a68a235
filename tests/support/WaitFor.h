// WaitFor: polls a condition every 2 ms on the calling thread until it holds or
// timeoutMs of the steady clock have passed; the condition is checked once more at the
// end. True when it held.
#ifndef VEMRA_TESTS_SUPPORT_WAITFOR_H
#define VEMRA_TESTS_SUPPORT_WAITFOR_H

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000)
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
