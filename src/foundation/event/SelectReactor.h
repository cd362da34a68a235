// CSelectReactor: the only concrete reactor. One pass of DispatchIOs: HandleOtherTask;
// PrepareIds (purge removed entries, ask every handler's GetIds); wait for readiness;
// refresh the clock; take a pending wake; when descriptors are ready, DispatchIO walks
// the list in order, asks GetIds again and calls HandleInput when the read id is
// negative or ready, then, if the entry is still there, HandleOutput when the write id
// is negative or ready.
//
// The wait: none when an event waits or a timer is due; otherwise until the earliest
// timer is due, a descriptor is ready or the dispatcher is woken (its wake descriptor is
// polled beside the handlers'), with no bound when there is no timer. A handler that
// reports a negative id (ready at every pass) keeps the wait to POLL_TIMEOUT_MS, as do
// a dispatcher without a wake descriptor and one whose loop is not running (its owner
// calls DispatchIOs by hand, one pass at a time). A handler that leaves work for the next pass
// (a publisher that sent a full batch) calls Wake so that pass does not sleep.
//
// It waits with poll() rather than select() (same order of work), so a
// descriptor at or above FD_SETSIZE (1024) is served like any other instead of
// corrupting memory. A descriptor counts as ready for reading on POLLIN, POLLHUP, POLLERR
// or POLLNVAL and for writing on POLLOUT, POLLHUP, POLLERR or POLLNVAL, so a handler
// whose socket failed or was closed learns it from its own read or write (select would
// have failed the whole pass instead).
//
// Runs on its own thread (see CEventDispatcher for who may call what).
#ifndef VEMRA_FOUNDATION_EVENT_SELECTREACTOR_H
#define VEMRA_FOUNDATION_EVENT_SELECTREACTOR_H

#include <poll.h>
#include <vector>

#include "foundation/event/Reactor.h"

class CSelectReactor : public CReactor
{
public:
    static const int POLL_TIMEOUT_MS = 1;

    CSelectReactor();
    ~CSelectReactor() override;

    void DispatchIOs() override;

protected:
    // Builds the descriptor list (the wake descriptor last); returns the number of
    // descriptors to watch.
    int PrepareIds();
    // The wait of this pass in milliseconds (-1: until woken or ready).
    int WaitTimeout();
    // Calls the handlers whose descriptors are ready.
    void DispatchIO();

private:
    bool IsReadReady(int fd) const;
    bool IsWriteReady(int fd) const;

    std::vector<pollfd> m_pollFds;
    bool m_alwaysReady;            // a handler reported a negative id in this pass
    std::vector<int> m_readyRead;  // sorted ready descriptors of this pass
    std::vector<int> m_readyWrite;
};

// The network start-up object; one static instance, SOCKET_INIT, made at load time.
// Nothing to do on this platform.
class CSocketInit
{
public:
    CSocketInit() = default;
    virtual ~CSocketInit() = default;
};

extern CSocketInit SOCKET_INIT;

#endif
