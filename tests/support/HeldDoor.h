// CHeldDoor: a loopback port in front of another one (the target) at which a connect stays
// pending until the test opens the door, so that the client waits for its connect to
// complete for as long as its next SYN takes (about 1 s), and then goes on to the target
// as if it had connected there. The door's listener has its accept queue full (as
// CFullListener's), so the kernel drops a client's SYN. OpenOncePending waits until a
// client's connect to the door is pending (a socket in SYN-SENT towards the door's port in
// /proc/net/tcp), then makes room; from then on a thread of the door's accepts each
// connection, connects to the target on 127.0.0.1 and relays the bytes both ways until
// either side ends, when it ends the other. It waits in short slices (kWaitSliceMs), so the
// destructor, which ends every connection and joins the thread, never waits on a peer.
//
// Threads: the owner's thread calls every member but Relayed, which any thread may read.
#ifndef VEMRA_TESTS_SUPPORT_HELDDOOR_H
#define VEMRA_TESTS_SUPPORT_HELDDOOR_H

#include <atomic>
#include <thread>

#include "support/FullListener.h"
#include "support/WaitFor.h"

class CHeldDoor
{
public:
    explicit CHeldDoor(int targetPort);
    ~CHeldDoor();
    CHeldDoor(const CHeldDoor&) = delete;
    CHeldDoor& operator=(const CHeldDoor&) = delete;

    int Port() const { return m_full.port; }
    // Until a connect to the door is pending, by the test's deadline (false when none has
    // come); then opens the door and starts relaying.
    CWaitResult OpenOncePending();
    // Connections accepted and relayed to the target so far.
    int Relayed() const { return m_relayed.load(); }

private:
    void Run();

    CFullListener m_full;
    const int m_targetPort;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_relayed{0};
    std::thread m_thread;
};

// Whether a socket of this machine is in SYN-SENT towards 127.0.0.1:port (/proc/net/tcp).
bool ConnectPendingTo(int port);

#endif
