// CAPIConnecterManager: the connect side of a session factory. Bound to the factory's
// connect reactor; its attempts run on that connect thread. Owns its connecters (in
// registration order); reports to a handler (the factory) on the API reactor with
// EV_CHANNEL_CONNECTED (sent: the connect thread waits until the session exists) and
// EV_CONNECT_FAILED (param 0 sent after an attempt that reached too few fronts, posted
// when a session's channel was released before the session was established; param 1
// posted when an established session's channel was released).
//
// An attempt: every free front without a proxy is connected at once, non-blocking,
// from a random position of the list (a private generator); poll() waits until the
// first connection completes or the attempt deadline (5 s) passes, dropping sockets
// that fail and waiting on, so a front that fails fast never makes a slower healthy
// one lose. The completed sockets are then taken in ascending descriptor order (a
// proxy front after its SOCKS handshake) and the rest closed. Only when that pass
// falls short are the fronts behind a proxy tried the same way.
//
// A front that an attempt fails to reach (no socket, its host not found, its connect or
// its proxy's refused or failed, no connection before the deadline while no other front
// completed, a failed proxy handshake) is reported on standard error, one line naming
// the front and the reason, at most once every 5000 ms per front
// (CAPISessionConnecter::ReportFailure). So is a front whose connection the factory
// reports lost before its session was established (TakeLostChannelLine: the line is
// handed to the factory, which writes it once it holds no lock a request call takes).
//
// The connecter list takes no lock: it is written before the factory starts and by the
// API reactor thread only while no attempt on it is requested (see the factory).
#ifndef VEMRA_COMM_NSPROTOCOL_APICONNECTERMANAGER_H
#define VEMRA_COMM_NSPROTOCOL_APICONNECTERMANAGER_H

#include <random>
#include <string>
#include <vector>

#include "foundation/event/EventHandler.h"

class CAPISessionConnecter;
class CChannel;
class CConsoleLines;
class CReactor;
class CServiceName;

const int EV_CONNECT_FRONTS = 0x2001;
const int EV_CONNECT_FAILED = 0x2002;
const int EV_CHANNEL_CONNECTED = 0x2003;

class CAPIConnecterManager : public CEventHandler
{
public:
    // role: how the failure lines name a location ("Front", or "Name server" for the
    // name-server manager); a static text.
    CAPIConnecterManager(CReactor* connectReactor, CEventHandler* handler,
                         const char* role = "Front");
    ~CAPIConnecterManager() override;

    // Takes ownership.
    void AppendConnecter(CAPISessionConnecter* connecter);
    // Deletes every connecter; their channels are not touched.
    void Clear_Connecters();
    // Posts EV_CONNECT_FRONTS(wanted) to itself (any thread).
    void Connect(int wanted);
    // Connecters holding channel forget it; then EV_CONNECT_FAILED is posted to the
    // handler: param 1 (connect again at once) for a channel whose session was
    // established, param 0 (the attempt failed: the next after 5000 ms) for one lost
    // before. API reactor thread.
    void OnDisconnect(CChannel* channel, bool established = true);
    // Like OnDisconnect without telling the handler.
    void ReleaseChannel(CChannel* channel);
    // The line of the connecter holding channel as a front not reached, for reason, added
    // to lines for the caller to write (CAPISessionConnecter::TakeFailureLine, under the
    // same 5000 ms limit as the attempts' lines). API reactor thread, before OnDisconnect
    // frees the connecter: while it holds the channel no attempt touches it.
    void TakeLostChannelLine(CChannel* channel, const std::string& reason, CConsoleLines* lines);
    // The first connecter in list order that has a channel, null when none.
    CAPISessionConnecter* GetConnectedServiceName();
    int GetConnecterCount() const { return static_cast<int>(m_Connecters.size()); }
    CAPISessionConnecter* GetConnecter(int index) const { return m_Connecters[index]; }

    // A non-blocking stream socket with its connect started to the name (or to its
    // proxy); -1 on failure, with the reason in *failure (StartServiceConnect's, or the
    // socket's own), nothing printed but StartServiceConnect's fixed lines and the perror
    // line of a socket that cannot be made non-blocking.
    int Try_Connect(CServiceName* name, std::string* failure);
    int Try_Connect(CServiceName* name);
    // One pass of an attempt over the fronts with or without a proxy; wanted is
    // decreased by the channels handed over. True when it reached 0.
    bool Connect_Server(unsigned int& wanted, bool proxyPass);
    // The pass without proxies, then the one with proxies for what is left.
    bool Connect_Server(unsigned int wanted);

    // EV_CONNECT_FRONTS: an attempt; EV_CONNECT_FAILED(0) is sent to the handler when
    // the list is empty or the attempt fell short. Other ids are ignored.
    int HandleEvent(int id, unsigned int param, void* data) override;

    // Deadline of one attempt's wait, 5000 ms.
    static int GetAttemptTimeoutMs();

private:
    // Test seam, reached through CAPIConnecterManagerTestAccess (tests/support): tests
    // shorten the deadline.
    friend struct CAPIConnecterManagerTestAccess;
    static void SetAttemptTimeoutMs(int milliseconds);

    CEventHandler* m_pHandler;
    const char* m_pRole;
    std::vector<CAPISessionConnecter*> m_Connecters;
    std::minstd_rand m_Random;
};

#endif
