/*
 * Runs the generic session factory. Sessions live in a map keyed by session id, listeners and the
 * connecter manager feed it channels, and every change to that map happens on the reactor thread.
 * Other threads reach it by sending events that return after handling, so results can come back on
 * the caller's stack. Start creates the connect thread and asks for a connect check; a check
 * starts a pass while sessions are below the maximum, each connect result adopts its channel and
 * asks for the next candidate, and an idle manager arms a retry timer. Stop ends the connect
 * thread before disconnecting every session.
 */
#include "comm/nsprotocol/SessionFactory.h"

#include <sys/time.h>
#include <cstdlib>

#include "comm/channelprotocol/Session.h"
#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/network/ServerBase.h"
#include "comm/network/ServiceName.h"
#include "comm/nsprotocol/ConnecterManager.h"
#include "comm/nsprotocol/SessionConnecter.h"
#include "comm/nsprotocol/SessionListener.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"
#include "foundation/utility/MonitorIndex.h"

CSessionFactory::CSessionFactory(CReactor* reactor, int maxSessions)
    : CEventHandler(reactor),
      m_pConnecterManager(nullptr),
      m_nMaxSession(maxSessions),
      m_bConnectMode(true),
      m_bConnectEnabled(true),
      m_bListenEnabled(true),
      m_bStopping(false),
      m_mapSession(53)
{
    // Seeds the rotation of the connecter groups.
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Milliseconds since the epoch, truncated to unsigned, seed rand(), so separate processes
    // rotate their groups differently.
    srand(static_cast<unsigned int>(now.tv_sec * 1000 + now.tv_usec / 1000));
    m_pConnecterManager = new CConnecterManager(&m_ConnectReactor, this);
}

CSessionFactory::~CSessionFactory()
{
    // Stopping first means no connect result can arrive while the listeners and the manager are
    // deleted.
    Stop();
    SendEvent(EV_SF_DELETE_LISTENERS, 0, nullptr);
    delete m_pConnecterManager;
}

namespace {

struct TAdoption
{
    CChannel* channel;
    CSession* session;
};

}  // namespace

void CSessionFactory::Start()
{
    // Cleared so that sessions ending after a restart notify the manager again.
    m_bStopping = false;
    m_ConnectReactor.Create();
    SendEvent(EV_SF_CONNECT_CHECK, 0, nullptr);
}

void CSessionFactory::Stop()
{
    m_bStopping = true;
    if (m_ConnectReactor.IsStarted()) {
        // The connect thread is stopped and joined before the disconnects, so no attempt is still
        // sending a result.
        m_ConnectReactor.Stop(0);
        m_ConnectReactor.Join();
    }
    SendEvent(EV_SF_DISCONNECT_ALL, 0, nullptr);
}

void CSessionFactory::RegisterConnecter(const char* location, unsigned int priority,
                                        unsigned int mark)
{
    CSessionConnecter* connecter = new CSessionConnecter(location, mark);
    // An invalid location is dropped without a message.
    if (!connecter->IsValid()) {
        delete connecter;
        return;
    }
    m_pConnecterManager->AppendConnecter(connecter, priority);
}

CSession* CSessionFactory::RegisterSyncConnecter(const char* location)
{
    CServiceName name(location);
    if (!name.IsValid()) {
        return nullptr;
    }
    // The connect runs on the calling thread; only the adoption moves to the reactor thread, with
    // mark 0.
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name);
    if (channel == nullptr) {
        return nullptr;
    }
    channel->SetRemoteLocation(name.GetDisplayLocation());
    return AdoptChannelFromOtherThread(channel);
}

CSession* CSessionFactory::AdoptChannelFromOtherThread(CChannel* channel)
{
    TAdoption adoption;
    adoption.channel = channel;
    adoption.session = nullptr;
    // The sent event returns only after the reactor thread has filled adoption.session, which is
    // why the result can live on this stack frame.
    SendEvent(EV_SF_ADOPT_CHANNEL, 0, &adoption);
    return adoption.session;
}

CSession* CSessionFactory::RegisterSyncConnecter(const char* location, const char* proxy)
{
    CServiceName name(location);
    CServiceName proxyName(proxy);
    if (!name.IsValid() || !proxyName.IsValid()) {
        return nullptr;
    }
    CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name, &proxyName);
    if (channel == nullptr) {
        return nullptr;
    }
    return AdoptChannelFromOtherThread(channel);
}

void CSessionFactory::RegisterListener(const char* location, unsigned int mark)
{
    CServiceName* name = new CServiceName(location);
    // The listener takes the name along with the server; both are freed here when no server can be
    // made.
    CServerBase* server =
        name->IsValid() ? CNetworkFactory::GetInstance()->CreateServer(name) : nullptr;
    if (server == nullptr) {
        delete name;
        return;
    }
    CSessionListener* listener = new CSessionListener(m_reactor, this, server, mark, name);
    m_Listeners.push_back(listener);
    // The listener joins the reactor's I/O list on the reactor thread.
    SendEvent(EV_SF_ADD_LISTENER, 0, listener);
}

void CSessionFactory::EnableConnecter(bool enable)
{
    m_bConnectEnabled = enable;
    // The immediate check lets enabling start a pass without waiting for the retry timer.
    SendEvent(EV_SF_CONNECT_CHECK, 0, nullptr);
}

void CSessionFactory::EnableListener(bool enable)
{
    // Affects only channels accepted from now on; sessions already adopted stay.
    m_bListenEnabled = enable;
}

void CSessionFactory::SetConnectMode(bool shuffle)
{
    // Read at the start of each pass.
    m_bConnectMode = shuffle;
}

CSession* CSessionFactory::GetSession(unsigned int id)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    CSession** found = m_mapSession.Find(id);
    return found != nullptr ? *found : nullptr;
}

void CSessionFactory::DisconnectAll(int reason)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // Each round disconnects the session at the head of the first non-empty bucket, until the map
    // is empty.
    while (m_mapSession.GetCount() > 0) {
        CSession* session = nullptr;
        for (int i = 0; i < m_mapSession.GetBucketCount() && session == nullptr; ++i) {
            if (m_mapSession.GetBucketHead(i) != nullptr) {
                session = m_mapSession.GetBucketHead(i)->value;
            }
        }
        // The id is taken before Disconnect, whose callback erases the session from the map.
        const unsigned int id = session->GetSessionID();
        session->Disconnect(reason);
        // A session that was already ending does not call back; never loop on it.
        CSession** left = m_mapSession.Find(id);
        if (left != nullptr && *left == session) {
            m_mapSession.Erase(id);
            m_reactor->RemoveIO(session);
        }
        // Without a running reactor nothing would deliver the session's own deletion.
        if (!m_reactor->IsRunning()) {
            delete session;
        }
    }
}

void CSessionFactory::OnTimer(int id)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    if (id != TIMER_SF_CONNECT) {
        return;
    }
    KillTimer(TIMER_SF_CONNECT);
    // A pass starts only below the session limit, with connecting enabled, and when no pass is
    // already running.
    if (m_mapSession.GetCount() < m_nMaxSession && m_bConnectEnabled &&
        !m_pConnecterManager->IsConnecting()) {
        m_pConnecterManager->Connect(m_bConnectMode);
    }
}

CSession* CSessionFactory::AdoptChannel(CChannel* channel, unsigned int mark)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // CreateSession may refuse; the channel then has no owner, so it is closed and deleted here.
    CSession* session = CreateSession(channel, mark);
    if (session == nullptr) {
        channel->Disconnect();
        delete channel;
        return nullptr;
    }
    m_reactor->RegisterIO(session);
    session->SetCallback(this);
    // The session enters the map in OnSessionConnected, after it is registered and its callback is
    // set.
    OnSessionConnected(session);
    return session;
}

int CSessionFactory::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    switch (id) {
    case EV_SF_CHANNEL_ACCEPTED: {
        CChannel* channel = static_cast<CChannel*>(data);
        // A channel is refused both when the factory is full and when listening is disabled.
        if (m_mapSession.GetCount() < m_nMaxSession && m_bListenEnabled) {
            AdoptChannel(channel, param);
        } else {
            // Nothing else owns a refused channel.
            channel->Disconnect();
            delete channel;
        }
        break;
    }
    case EV_SF_CONNECT_IDLE:
        // An idle manager gets a new pass after the retry interval.
        SetTimer(TIMER_SF_CONNECT, SF_RETRY_INTERVAL_MS);
        break;
    case EV_SF_CONNECT_RESULT: {
        CChannel* channel = static_cast<CChannel*>(data);
        if (channel != nullptr) {
            // The candidate takes the channel first; if adoption then fails, the channel has
            // already been deleted and the candidate is reset.
            m_pConnecterManager->OnConnected(channel);
            if (AdoptChannel(channel, param) == nullptr) {
                // The connecter must not keep a channel that is gone.
                m_pConnecterManager->OnConnected(nullptr);
            }
        }
        // Once the limit is reached, for example maxSessions 1 after one adoption, the pass is
        // cancelled instead of going on.
        if (m_mapSession.GetCount() < m_nMaxSession && m_bConnectEnabled) {
            m_pConnecterManager->ConnectNext();
        } else {
            m_pConnecterManager->CancelConnect();
        }
        break;
    }
    case EV_SF_CONNECT_CHECK:
        OnTimer(TIMER_SF_CONNECT);
        break;
    case EV_SF_ADOPT_CHANNEL: {
        TAdoption* adoption = static_cast<TAdoption*>(data);
        // Synchronous adoptions carry mark 0.
        adoption->session = AdoptChannel(adoption->channel, 0);
        break;
    }
    case EV_SF_ADD_LISTENER:
        m_reactor->RegisterIO(static_cast<CSessionListener*>(data));
        break;
    case EV_SF_DISCONNECT_ALL:
        DisconnectAll(static_cast<int>(param));
        break;
    case EV_SF_DELETE_LISTENERS:
        // Each listener leaves the reactor's I/O list as it is deleted, which must
        // happen on the reactor's thread.
        for (CSessionListener* listener : m_Listeners) {
            delete listener;
        }
        m_Listeners.clear();
        break;
    default:
        break;
    }
    return 0;
}

void CSessionFactory::OnSessionConnected(CSession* session)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    stdEventMonitor.report(5, "Connect", "Session 0x%08x Connected, IP=%s", session->GetSessionID(),
                           session->GetChannel()->GetRemoteName());
    // Entries leave the map in OnSessionDisconnected or, for a session that does not call back, in
    // DisconnectAll.
    m_mapSession.Insert(session->GetSessionID(), session);
}

void CSessionFactory::OnSessionDisconnected(CSession* session, int reason)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    stdEventMonitor.report(5, "Connect", "Session 0x%08x Disconnected, reason = [0x%08x], IP=%s",
                           session->GetSessionID(), static_cast<unsigned int>(reason),
                           session->GetChannel()->GetRemoteName());
    m_mapSession.Erase(session->GetSessionID());
    m_reactor->RemoveIO(session);
    // While stopping, the channel is only released, so no idle event arms a new retry timer during
    // shutdown.
    if (m_bStopping) {
        m_pConnecterManager->ReleaseChannel(session->GetChannel());
    } else {
        m_pConnecterManager->OnDiscconnected(session->GetChannel());
    }
}

void CSessionFactory::OnSessionWarning(CSession* session, int reason, int param)
{
    // Warnings are accepted and ignored.
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    (void)session;
    (void)reason;
    (void)param;
}
