// CSessionFactory: a general session factory for programs that connect to and accept
// from many peers. Connecters are grouped by priority and tried one at a time with a
// blocking connect on the factory's own connect thread (CConnecterManager); listeners
// accept connections on the factory's reactor (CSessionListener); the deriving class
// turns each channel, with the mark of the connecter or listener it came from, into a
// session (CreateSession). Sessions are kept by id until they end; at most the
// maximum number of sessions live at once, counting accepted ones.
//
// Cycle: Start (and EnableConnecter) look for missing sessions at once; a pass ends
// with a wait of 5000 ms (timer 100) before the next; a session that ends frees its
// connecter, and a new pass follows 5000 ms later.
//
// Owns the connect reactor, the connecter manager, the listeners and the session map
// (the sessions delete themselves after their disconnection). Listeners leave the
// reactor on its own thread when the factory is destroyed.
// Threads: the owner's thread constructs it, registers connecters and listeners and
// calls Start, Stop and EnableConnecter (never the factory's reactor thread for Stop,
// which waits for the connect thread, itself possibly waiting on that reactor). The
// factory's reactor thread runs OnTimer, HandleEvent, CreateSession, the session
// callbacks and GetSession. A deriving class calls Stop() in its own destructor. Like
// every event handler, the factory is destroyed on its reactor's thread or once that
// reactor no longer runs (call Stop while it runs to end the sessions there).
#ifndef VEMRA_COMM_NSPROTOCOL_SESSIONFACTORY_H
#define VEMRA_COMM_NSPROTOCOL_SESSIONFACTORY_H

#include <atomic>
#include <vector>

#include "comm/channelprotocol/SessionCallback.h"
#include "foundation/datastruct/HashMap.h"
#include "foundation/event/EventHandler.h"
#include "foundation/event/SelectReactor.h"

class CChannel;
class CConnecterManager;
class CSession;
class CSessionListener;

// Timer of the missing-session check.
const int TIMER_SF_CONNECT = 100;
const int SF_RETRY_INTERVAL_MS = 5000;
// Internal events of the factory to itself, so the work runs on its reactor thread
// (inline when that reactor does not run): the missing-session check, a channel
// connected on another thread to become a session, a listener to register,
// DisconnectAll(param), and the deletion of every listener.
const int EV_SF_CONNECT_CHECK = 0x41910;
const int EV_SF_ADOPT_CHANNEL = 0x41911;
const int EV_SF_ADD_LISTENER = 0x41912;
const int EV_SF_DISCONNECT_ALL = 0x41913;
const int EV_SF_DELETE_LISTENERS = 0x41914;

class CSessionFactory : public CEventHandler, public CSessionCallback
{
public:
    CSessionFactory(CReactor* reactor, int maxSessions);
    ~CSessionFactory() override;

    // Starts the connect thread and looks for missing sessions at once.
    virtual void Start();
    // Stops and joins the connect thread, then disconnects every session.
    void Stop();

    // A location that does not parse registers nothing.
    void RegisterConnecter(const char* location, unsigned int priority, unsigned int mark);
    // Connects at once on the calling thread (blocking); the new session (mark 0),
    // registered and announced, or null.
    CSession* RegisterSyncConnecter(const char* location);
    // Through a proxy: no transport serves it, so always null.
    CSession* RegisterSyncConnecter(const char* location, const char* proxy);
    // A listener on the server the factory chain makes for the location; nothing when
    // none results.
    void RegisterListener(const char* location, unsigned int mark);

    void EnableConnecter(bool enable);
    void EnableListener(bool enable);
    // True (the default): each group is rotated by a random count before a pass.
    void SetConnectMode(bool shuffle);

    CSession* GetSession(unsigned int id);
    int GetSessionCount() const { return m_mapSession.GetCount(); }
    // Disconnects every session (each leaves the map through OnSessionDisconnected);
    // deletes them at once when the reactor does not run. Reactor thread.
    void DisconnectAll(int reason);

    void OnTimer(int id) override;
    int HandleEvent(int id, unsigned int param, void* data) override;

    // Reactor thread, once per channel: a new session owning the channel, or null (the
    // channel is then closed and deleted).
    virtual CSession* CreateSession(CChannel* channel, unsigned int mark) = 0;

    // Overrides call these versions: the session map and the reconnection rely on them.
    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int reason, int param) override;

    CConnecterManager* GetConnecterManager() const { return m_pConnecterManager; }

protected:
    // Registers a new session with the reactor, becomes its callback and announces it;
    // a null session closes and deletes the channel. Reactor thread.
    CSession* AdoptChannel(CChannel* channel, unsigned int mark);
    // A channel connected on the caller's thread becomes a session on the reactor's.
    CSession* AdoptChannelFromOtherThread(CChannel* channel);

    CSelectReactor m_ConnectReactor;
    std::vector<CSessionListener*> m_Listeners;
    CConnecterManager* m_pConnecterManager;
    int m_nMaxSession;
    std::atomic<bool> m_bConnectMode;
    std::atomic<bool> m_bConnectEnabled;
    std::atomic<bool> m_bListenEnabled;
    // Set by Stop until the next Start: a session that ends starts no new pass.
    std::atomic<bool> m_bStopping;
    CHashMap<unsigned int, CSession*, HashInt> m_mapSession;
};

#endif
