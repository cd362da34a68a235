// CScopedHook: sets one of the library's test hook pointers (a static, null in production)
// to a test's function for the hook object's life, and back to null when it ends. The
// function is kept in storage of its own for each Tag (the class that names the hook), so
// hooks of the same signature may live at once. One hook of a Tag at a time; the library
// calls it on whichever thread reaches its point.
#ifndef VEMRA_TESTS_SUPPORT_SCOPEDHOOK_H
#define VEMRA_TESTS_SUPPORT_SCOPEDHOOK_H

#include <functional>
#include <utility>

template <typename Tag, typename... Args>
class CScopedHook
{
public:
    using THookPointer = void (*)(Args...);

    CScopedHook(THookPointer* slot, std::function<void(Args...)> hook) : m_slot(slot)
    {
        Current() = std::move(hook);
        *m_slot = [](Args... args) { Current()(args...); };
    }
    ~CScopedHook()
    {
        *m_slot = nullptr;
        Current() = nullptr;
    }
    CScopedHook(const CScopedHook&) = delete;
    CScopedHook& operator=(const CScopedHook&) = delete;

private:
    static std::function<void(Args...)>& Current()
    {
        static std::function<void(Args...)> hook;
        return hook;
    }

    THookPointer* m_slot;
};

#endif
