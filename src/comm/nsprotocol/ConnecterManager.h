// CConnecterManager: the connect side of a generic session factory. Owns its
// connecters, grouped by priority (ascending) and kept in registration order within a
// group. A pass tries the groups from the lowest priority, in each the connecters that
// have no channel, one at a time: each connect runs blocking on the connect thread
// (the reactor this manager is bound to) and its result goes to the handler (the
// factory) with EV_SF_CONNECT_RESULT, sent, so the connect thread waits until the
// factory has made the session; the factory then asks for the next candidate.
//
// Threads: Connect, ConnectNext, OnConnected, OnDiscconnected, CancelConnect and
// IsConnecting run on the factory's reactor thread (or before it runs); HandleEvent on
// the connect thread, touching only the connecter it was given. The connect thread
// is blocked in its send while the factory handles the result, so the two never touch
// the manager at once. Groups are filled before the factory starts.
#ifndef VEMRA_COMM_NSPROTOCOL_CONNECTERMANAGER_H
#define VEMRA_COMM_NSPROTOCOL_CONNECTERMANAGER_H

#include <map>
#include <vector>

#include "foundation/event/EventHandler.h"

class CChannel;
class CServiceName;
class CSessionConnecter;

const int EV_SF_CHANNEL_ACCEPTED = 0x41901;
const int EV_SF_CONNECT_RESULT = 0x41902;
const int EV_SF_CONNECT_ONE = 0x41903;
const int EV_SF_CONNECT_IDLE = 0x41904;

class CConnecterManager : public CEventHandler
{
public:
    CConnecterManager(CReactor* connectReactor, CEventHandler* handler);
    ~CConnecterManager() override;

    // Deletes every connecter; idle afterwards.
    void Clear();
    // Takes ownership; appended to the group of that priority.
    void AppendConnecter(CSessionConnecter* connecter, unsigned int priority);
    // Starts a pass (rotating each group first when shuffle); with no connecters it is
    // idle at once and EV_SF_CONNECT_IDLE is sent to the handler. Returns the index of
    // the candidate being connected, -1 when none.
    int Connect(bool shuffle);
    // Rotates every group of n connecters by rand() mod n places to the right.
    void RandomConnecters();
    // The candidates of the current group: its connecters without a channel.
    void PrepareConnecter();
    // Posts the connect of the next free candidate, moving on to later groups; at the
    // end of the pass: idle, and EV_SF_CONNECT_IDLE sent to the handler.
    int ConnectNext();
    // The current candidate takes the channel.
    void OnConnected(CChannel* channel);
    // Every connecter holding the channel forgets it; EV_SF_CONNECT_IDLE is posted to
    // the handler.
    void OnDiscconnected(CChannel* channel);
    // The same without telling the handler (the factory is stopping).
    void ReleaseChannel(CChannel* channel);
    void CancelConnect();
    bool IsConnecting() const { return m_nCurrent >= 0; }

    // EV_SF_CONNECT_ONE: connects the connecter in data and sends the result. Others
    // are ignored. Returns 0.
    int HandleEvent(int id, unsigned int param, void* data) override;

    // A non-blocking stream socket with its connect to the name (or to its proxy)
    // started; -1 when the address cannot be used, with one line on standard error
    // "Can not connect to <location>: <reason>" (StartServiceConnect's reason, the
    // location without proxy credentials), after StartServiceConnect's fixed line when it
    // writes one. A socket that cannot be made or put into
    // non-blocking mode is fatal.
    int Try_Connect(CServiceName* name);

    int GetConnecterCount() const;

private:
    typedef std::map<unsigned int, std::vector<CSessionConnecter*>> TGroups;

    void GoIdle();

    CEventHandler* m_pHandler;
    TGroups m_Groups;
    TGroups::iterator m_CurrentGroup;
    std::vector<CSessionConnecter*> m_Candidates;
    int m_nCurrent;
};

#endif
