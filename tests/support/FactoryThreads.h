// Ending a session factory that runs on an API reactor the way the user API's Release
// ends its own: the factory's connect thread first (stopped and joined, so it sends the
// API reactor nothing more: no refused retry, no connected channel), then the API
// reactor's thread, then the objects. In the other order the connect thread may still
// send an event once the API loop has ended, and SendEvent then runs the factory's
// handler on the connect thread, beside the test's teardown.
//
// CEndFactoryAtExit ends a factory that way when it goes, whichever way the test leaves
// the scope (an ASSERT's early return included): declared right after the factory (so
// after the API reactor), it goes before both. Ending the factory by hand before then is
// allowed; the guard then finds nothing left to stop.
//
// The test's thread calls these; a thread already stopped (or never started) is left as
// it is.
#ifndef VEMRA_TESTS_SUPPORT_FACTORYTHREADS_H
#define VEMRA_TESTS_SUPPORT_FACTORYTHREADS_H

#include <memory>

#include "foundation/event/Reactor.h"

// Stops and joins connect, then api (a null one is passed over).
inline void StopFactoryThreads(CReactor* connect, CReactor* api)
{
    for (CReactor* reactor : {connect, api}) {
        if (reactor != nullptr && reactor->IsStarted()) {
            reactor->Stop(255);
            reactor->Join();
        }
    }
}

// StopFactoryThreads, then the factory (which may be null) goes. Factory gives its
// connect reactor through ConnectReactor() (the tests' factories do).
template <class Factory>
void EndFactory(CReactor* api, std::unique_ptr<Factory>& factory)
{
    StopFactoryThreads(factory != nullptr ? factory->ConnectReactor() : nullptr, api);
    factory.reset();
}

// Calls EndFactory(api, factory) when it goes.
template <class Factory>
class CEndFactoryAtExit
{
public:
    CEndFactoryAtExit(CReactor* api, std::unique_ptr<Factory>& factory)
        : m_api(api), m_factory(factory)
    {
    }
    ~CEndFactoryAtExit() { EndFactory(m_api, m_factory); }
    CEndFactoryAtExit(const CEndFactoryAtExit&) = delete;
    CEndFactoryAtExit& operator=(const CEndFactoryAtExit&) = delete;

private:
    CReactor* m_api;
    std::unique_ptr<Factory>& m_factory;
};

#endif
