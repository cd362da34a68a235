// CAPISessionFactory: keeps the registered fronts, decides when a session is missing
// and turns each channel that its connecter manager connects into a session (through
// the deriving class's CreateSession). Owns its connect reactor (whose thread is the
// connect thread), its connecter manager and the map of live sessions by id (the
// sessions themselves delete themselves after their disconnection).
//
// Threads: the application's thread constructs it, registers fronts and calls Start
// and Stop; the connect thread runs the manager's attempts; the API reactor thread
// runs OnTimer, HandleEvent, CreateSession and the session callbacks.
//
// Cycle: Start (or a lost session, or the retry timer) checks for missing sessions and
// asks the manager for an attempt; each connected channel becomes a session; an
// attempt that falls short is retried after 5000 ms (timer 100); a lost session frees
// its connecter, and a new attempt starts at once when the session was established
// (IsSessionEstablished), 5000 ms later when it was lost before: a front that accepts
// and drops connections is tried as often as one that refuses them, and reported as
// one, on standard error under the same 5000 ms limit:
//   Front <location> not reached: closed before the handshake completed
// (the front closed or reset it), "... answered bytes that are not a frame before the
// handshake completed" (0x2003), or "... lost before the handshake completed (reason
// 0x<reason>)" for any other reason. That line is written by OnSessionDisconnected after
// the session is forgotten; a deriving class that forgets it under a lock of its own
// (ForgetSession) writes it once it has let go (WritePendingLines).
#ifndef VEMRA_COMM_NSPROTOCOL_APISESSIONFACTORY_H
#define VEMRA_COMM_NSPROTOCOL_APISESSIONFACTORY_H

#include "comm/channelprotocol/SessionCallback.h"
#include "comm/nsprotocol/APIConnecterManager.h"
#include "foundation/datastruct/HashMap.h"
#include "foundation/event/EventHandler.h"
#include "foundation/event/SelectReactor.h"
#include "foundation/utility/ConsoleLines.h"

class CChannel;
class CReactor;
class CSession;

const int TIMER_CONNECT_CHECK = 100;
// Internal: run the missing-session check, or DisconnectAll(param), on the API reactor
// thread (inline when that reactor does not run).
const int EV_CONNECT_CHECK = 0x2004;
const int EV_DISCONNECT_ALL = 0x2005;

class CAPISessionFactory : public CEventHandler, public CSessionCallback
{
public:
    CAPISessionFactory(CReactor* apiReactor, int maxSessions);
    // Stop(), then the manager, the session map and the connect reactor go. The connect
    // thread and the API reactor call the deriving class's overrides: a deriving class
    // calls Stop() in its own destructor (or stops both threads before deleting).
    ~CAPISessionFactory() override;

    // Registers a front location. One that cannot be connected to
    // (CAPISessionConnecter::GetRefusal) is refused with one line on standard output
    // (CAPISessionConnecter::ReportRefusal, role "Front") and the result false.
    bool RegisterConnecter(const char* location);
    // Starts the connect thread and looks for fronts at once.
    void Start();
    // Stops and joins the connect thread when it runs, then DisconnectAll(0) on the API
    // reactor thread.
    void Stop();
    // Disconnects every session in the map (each leaves it through
    // OnSessionDisconnected). API reactor thread, or while that reactor does not run;
    // then the sessions are deleted at once, since no loop would deliver their own
    // deletion.
    void DisconnectAll(int reason);
    void EnableConnecter(bool enable);
    CSession* GetSession(unsigned int id);
    int GetSessionCount() const { return m_mapSession.GetCount(); }

    void OnTimer(int id) override;
    int HandleEvent(int id, unsigned int param, void* data) override;

    // API reactor thread, once per connected channel: a new session owning the channel,
    // or null (the channel is then closed and the next attempt follows in 5000 ms).
    virtual CSession* CreateSession(CChannel* channel, bool isListener) = 0;

    // Whether a session about to be lost had become a connection worth reconnecting at
    // once: its handshake had completed (the user API's judgement). API reactor thread,
    // from OnSessionDisconnected. Base: every session.
    virtual bool IsSessionEstablished(CSession* session);

    // Overrides call these versions (or, for a lost session, ForgetSession and then
    // WritePendingLines): the session map and the reconnection rely on them.
    void OnSessionConnected(CSession* session) override;
    void OnSessionDisconnected(CSession* session, int reason) override;
    void OnSessionWarning(CSession* session, int event, int param) override;

    CAPIConnecterManager* GetConnecterManager() const { return m_pConnecterManager; }

protected:
    // OnSessionDisconnected without writing: the session leaves the map and frees its
    // connecter; the line of a front lost before its handshake waits for
    // WritePendingLines. API reactor thread.
    void ForgetSession(CSession* session, int reason);
    // Writes the lines ForgetSession left, in order. API reactor thread, with no lock
    // held that a request call takes.
    void WritePendingLines();

    CSelectReactor m_ConnectReactor;
    CAPIConnecterManager* m_pConnecterManager;
    int m_nMaxSession;
    bool m_bConnectEnabled;
    CHashMap<unsigned int, CSession*, HashInt> m_mapSession;
    // Lines of lost sessions not written yet (API reactor thread).
    CConsoleLines m_PendingLines;
};

#endif
