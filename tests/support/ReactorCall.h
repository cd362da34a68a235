// RunOnReactorThread(reactor, fn): runs fn on the reactor's thread and returns once it
// has run (at once on the calling thread while the reactor does not run), for a test
// that drives an operation the reactor's thread alone may call while the reactor runs.
#ifndef VEMRA_TESTS_SUPPORT_REACTORCALL_H
#define VEMRA_TESTS_SUPPORT_REACTORCALL_H

#include <functional>

#include "foundation/event/EventHandler.h"
#include "foundation/event/Reactor.h"

inline void RunOnReactorThread(CReactor* reactor, const std::function<void()>& fn)
{
    // A handler leaves its reactor on that reactor's thread: the call deletes itself
    // there, once fn has run, and nothing touches it after its event.
    class CCall : public CEventHandler
    {
    public:
        CCall(CReactor* reactor, const std::function<void()>& fn) : CEventHandler(reactor), m_fn(fn)
        {
        }
        int HandleEvent(int, unsigned int, void*) override
        {
            m_fn();
            delete this;
            return 0;
        }

    private:
        const std::function<void()>& m_fn;
    };
    (new CCall(reactor, fn))->SendEvent(1, 0, nullptr);
}

#endif
