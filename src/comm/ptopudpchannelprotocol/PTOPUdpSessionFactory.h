// CPTOPUdpSessionFactory: keeps the datagram sessions (up to a maximum) and runs a
// connect manager on a thread of its own that (re)creates the channel of every
// registered peer and hands it over; the deriving class turns each channel into a
// session (CreateSession). Owns the connect manager (with its connecters and
// listeners); the map of live sessions by id does not own them (each deletes itself in
// its Disconnect). Only ever a base.
//
// Threads: the owner's thread constructs it, registers peers and calls Start and Stop;
// the connect thread runs the connecters and listeners and reads the session count and
// flags (atomics); the factory's reactor thread runs HandleEvent, CreateSession, the
// sessions and every callback. Channels cross from the connect thread only through a
// synchronous SendEvent, so a channel is a registered session before the connecter
// goes on.
//
// Cycle: a registered connecter tries at once; its channel becomes a session and the
// connecter rests. A lost session posts 0x41907 with its channel: its connecter
// forgets the channel and tries again every 1000 ms until one is made.
#ifndef VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONFACTORY_H
#define VEMRA_COMM_PTOPUDPCHANNELPROTOCOL_PTOPUDPSESSIONFACTORY_H

#include <atomic>

#include "comm/ptopudpchannelprotocol/PTOPUdpSessionCallback.h"
#include "foundation/datastruct/HashMap.h"
#include "foundation/event/EventHandler.h"

class CChannel;
class CPTOPUdpConnecterManager;
class CPTOPUdpSession;
class CReactor;

// A new channel for the factory (SendEvent from the connect thread); param 0 from a
// connecter, 1 from a listener.
const int EV_PTOP_CHANNEL_READY = 0x41906;
// To the connect manager: every connecter checks its channel (data: a lost channel or
// null).
const int EV_PTOP_CHECK_CONNECTERS = 0x41907;
const int EV_PTOP_ADD_CONNECTER = 0x41908;
const int EV_PTOP_ADD_LISTENER = 0x41909;
// Internal: DisconnectAll(param) on the factory's reactor thread (inline when that
// reactor does not run).
const int EV_PTOP_DISCONNECT_ALL = 0x4190A;

class CPTOPUdpSessionFactory : public CEventHandler, public CPTOPUdpSessionCallback
{
public:
    // reactor: where the sessions run. The connect manager is made now (its thread is
    // started by Start) with 0x41907 already queued.
    CPTOPUdpSessionFactory(CReactor* reactor, int maxSessions);
    // Stop(). A deriving class whose overrides the threads may still call stops first.
    ~CPTOPUdpSessionFactory() override;

    // Starts the connect thread.
    void Start();
    // Stops, joins and deletes the connect manager (no new channel arrives after
    // that), then disconnects every session on the factory's reactor thread.
    void Stop();
    // Disconnects every session in the map; each leaves it through
    // OnSessionDisconnected. Reactor thread, or while that reactor does not run.
    void DisconnectAll(int reason);

    // A connecter for the location; false when the location does not parse (its error
    // line has been written) or the manager's queue is full.
    bool RegisterConnecter(const char* location);
    // A listener on a datagram server for the location; nothing when no server results.
    void RegisterListener(const char* location);
    void EnableConnecter(bool enable);
    void EnableListener(bool enable) { m_bListenEnabled.store(enable); }
    bool IsConnecterEnabled() const { return m_bConnectEnabled.load(); }
    bool IsListenerEnabled() const { return m_bListenEnabled.load(); }

    // Reactor thread only.
    CPTOPUdpSession* GetSession(unsigned int id);
    // Any thread.
    int GetSessionCount() const { return m_nSessionCount.load(); }
    int GetMaxSessions() const { return m_nMaxSession; }

    // 0x41906: CreateSession; a session is registered for I/O, given this factory as
    // its callback and announced (0). A refused channel is closed and deleted here and
    // -1 returned, so its connecter counts the attempt as failed and retries.
    // 0x4190A: DisconnectAll(param). Every other id is ignored (0).
    int HandleEvent(int id, unsigned int param, void* data) override;

    // Reactor thread: a new session owning the channel, or null.
    virtual CPTOPUdpSession* CreateSession(CChannel* channel, bool fromListener) = 0;

    // Overrides call these versions: the map and the reconnection rely on them.
    void OnSessionConnected(CPTOPUdpSession* session) override;
    void OnSessionDisconnected(CPTOPUdpSession* session, int reason) override;
    void OnSessionWarning(CPTOPUdpSession* session, int event, int param) override;

    CPTOPUdpConnecterManager* GetConnecterManager() const { return m_pConnecterManager; }

protected:
    CPTOPUdpConnecterManager* m_pConnecterManager;
    int m_nMaxSession;
    std::atomic<bool> m_bConnectEnabled;
    std::atomic<bool> m_bListenEnabled;
    CHashMap<unsigned int, CPTOPUdpSession*, HashInt> m_mapSession;
    std::atomic<int> m_nSessionCount;
};

#endif
