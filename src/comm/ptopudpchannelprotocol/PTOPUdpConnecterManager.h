// CPTOPUdpConnecterManager: the connect thread of a datagram session factory, a reactor
// of its own. Owns the connecters and listeners it is given (deleted with it, before
// its reactor part).
// Events (posted by the factory from any thread): 0x41908 lists a connecter and lets it
// check its channel at once; 0x41909 registers a listener for input and lists it;
// 0x41907 lets every connecter check its channel (data: a lost channel or null),
// starting at a random one. Everything else runs on the manager's own thread.
#ifndef VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPCONNECTERMANAGER_H
#define VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPCONNECTERMANAGER_H

#include <random>
#include <vector>

#include "foundation/event/SelectReactor.h"

class CPTOPUdpSessionConnecter;
class CPTOPUdpSessionListener;

class CPTOPUdpConnecterManager : public CSelectReactor
{
public:
    CPTOPUdpConnecterManager();
    // The owner stops and joins the thread first.
    ~CPTOPUdpConnecterManager() override;

    int HandleEvent(int id, unsigned int param, void* data) override;

    // After the thread has ended (or when it never ran), on the owner's thread: takes
    // the events still queued so every connecter and listener posted is owned and
    // deleted with the manager; none of them acts any more.
    void DrainForClose();

    // Manager's thread (or while it does not run).
    int GetConnecterCount() const { return static_cast<int>(m_connecters.size()); }
    int GetListenerCount() const { return static_cast<int>(m_listeners.size()); }
    CPTOPUdpSessionConnecter* GetConnecter(int index) const { return m_connecters[index]; }

private:
    std::vector<CPTOPUdpSessionConnecter*> m_connecters;
    std::vector<CPTOPUdpSessionListener*> m_listeners;
    std::minstd_rand m_random;
    bool m_bClosing;
};

#endif
