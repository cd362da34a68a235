/*
 * Drives the factory's reconnect cycle on the API reactor thread. OnTimer compares the live
 * sessions with the maximum and asks the connecter manager for the missing ones. HandleEvent turns
 * each connected channel into a session through CreateSession and schedules retries after failed
 * attempts. The session callbacks keep m_mapSession in step and free each lost session's
 * connecter. Start and Stop bracket the connect thread, and both reach the map only through events
 * handled on the API reactor thread.
 */
#include "comm/nsprotocol/APISessionFactory.h"

#include <cstdio>
#include <string>

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/channelprotocol/Session.h"
#include "comm/network/Channel.h"
#include "comm/nsprotocol/APISessionConnecter.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

namespace {

// The reason on the line of a front whose connection ended before its handshake.
std::string LostBeforeHandshake(int reason)
{
    switch (reason) {
    case EV_CHANNEL_READ_ERROR:
        return "closed before the handshake completed";
    case EV_XMP_BAD_PACKAGE:
        return "answered bytes that are not a frame before the handshake completed";
    default: {
        // The buffer is 64 bytes: about 46 fixed characters, at most eight hex digits of an
        // unsigned int, the closing parenthesis and the terminator fit, so snprintf never
        // truncates.
        char text[64];
        snprintf(text, sizeof(text), "lost before the handshake completed (reason 0x%X)",
                 static_cast<unsigned int>(reason));
        return text;
    }
    }
}

}  // namespace

CAPISessionFactory::CAPISessionFactory(CReactor* apiReactor, int maxSessions)
    : CEventHandler(apiReactor),
      m_pConnecterManager(nullptr),
      m_nMaxSession(maxSessions),
      m_bConnectEnabled(true),
      m_mapSession(53)
{
    // The manager is bound to m_ConnectReactor, so its attempts run on the connect thread once
    // Start creates that reactor; it reports to this factory and keeps the default role "Front".
    m_pConnecterManager = new CAPIConnecterManager(&m_ConnectReactor, this);
}

CAPISessionFactory::~CAPISessionFactory()
{
    // Stop comes first so the connect thread is joined before the manager it runs on is deleted.
    Stop();
    delete m_pConnecterManager;
}

bool CAPISessionFactory::RegisterConnecter(const char* location)
{
    CAPISessionConnecter* connecter = new CAPISessionConnecter(location);
    // An empty refusal means the location can be connected to; a refused connecter is reported and
    // deleted and never reaches the manager, so attempts only see usable fronts.
    if (connecter->GetRefusal()[0] != '\0') {
        connecter->ReportRefusal("Front");
        delete connecter;
        return false;
    }
    m_pConnecterManager->AppendConnecter(connecter);
    return true;
}

void CAPISessionFactory::Start()
{
    // The connect reactor must run before the first check, because that check makes the manager
    // post EV_CONNECT_FRONTS to itself on that reactor.
    m_ConnectReactor.Create();
    // On the API reactor's thread when it runs (inline before it does).
    SendEvent(EV_CONNECT_CHECK, 0, nullptr);
}

void CAPISessionFactory::Stop()
{
    if (m_ConnectReactor.IsStarted()) {
        // The connect thread is stopped and joined first, so no attempt is still running while
        // DisconnectAll empties the map.
        m_ConnectReactor.Stop(255);
        m_ConnectReactor.Join();
    }
    // The sessions and the reactor's I/O list belong to the API reactor thread.
    SendEvent(EV_DISCONNECT_ALL, 0, nullptr);
}

void CAPISessionFactory::DisconnectAll(int reason)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    while (m_mapSession.GetCount() > 0) {
        CSession* session = nullptr;
        // The first non-empty bucket's head is taken anew each round instead of iterating, because
        // Disconnect normally erases the session from the map through OnSessionDisconnected while
        // the loop runs.
        for (int i = 0; i < m_mapSession.GetBucketCount() && session == nullptr; ++i) {
            if (m_mapSession.GetBucketHead(i) != nullptr) {
                session = m_mapSession.GetBucketHead(i)->value;
            }
        }
        unsigned int id = session->GetSessionID();
        session->Disconnect(reason);
        // A session that was already ending does not call back; never loop on it.
        CSession** left = m_mapSession.Find(id);
        if (left != nullptr && *left == session) {
            m_mapSession.Erase(id);
        }
        // A session deletes itself when the API reactor delivers its deletion; once that
        // reactor's loop has ended nothing will, so it goes here (its queued deletion
        // with it).
        if (!m_reactor->IsRunning()) {
            delete session;
        }
    }
}

void CAPISessionFactory::EnableConnecter(bool enable)
{
    m_bConnectEnabled = enable;
    // Either way a check follows: after enabling it asks at once for missing sessions; after
    // disabling the check asks for nothing, and sessions already connected stay.
    SendEvent(EV_CONNECT_CHECK, 0, nullptr);
}

CSession* CAPISessionFactory::GetSession(unsigned int id)
{
    CSession** found = m_mapSession.Find(id);
    return found != nullptr ? *found : nullptr;
}

void CAPISessionFactory::OnTimer(int id)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    if (id != TIMER_CONNECT_CHECK) {
        return;
    }
    // The timer is killed as soon as it fires, so each SetTimer gives one check; the next one
    // comes only from a failed attempt, a rejected channel or a lost session.
    KillTimer(TIMER_CONNECT_CHECK);
    // Example: with maxSessions 2 and one live session, missing is 1 and one front is sought; with
    // the map full, no attempt is asked for.
    int missing = m_nMaxSession - m_mapSession.GetCount();
    if (missing > 0 && m_bConnectEnabled) {
        m_pConnecterManager->Connect(missing);
    }
}

int CAPISessionFactory::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    switch (id) {
    case EV_CHANNEL_CONNECTED: {
        CChannel* channel = static_cast<CChannel*>(data);
        CSession* session = CreateSession(channel, false);
        if (session == nullptr) {
            // Nobody took the channel: close it, free its connecter, retry later.
            m_pConnecterManager->ReleaseChannel(channel);
            channel->Disconnect();
            delete channel;
            SetTimer(TIMER_CONNECT_CHECK, 5000);
            break;
        }
        // The session is registered for I/O, given this callback and put in the map, so its later
        // disconnection reaches OnSessionDisconnected and finds it there.
        m_reactor->RegisterIO(session);
        session->SetCallback(this);
        OnSessionConnected(session);
        break;
    }
    case EV_CONNECT_FAILED:
        // Param 0 waits 5000 ms before the next check, param 1 checks at once, and any other value
        // is ignored.
        if (param == 0) {
            SetTimer(TIMER_CONNECT_CHECK, 5000);
        } else if (param == 1) {
            OnTimer(TIMER_CONNECT_CHECK);
        }
        break;
    case EV_CONNECT_CHECK:
        OnTimer(TIMER_CONNECT_CHECK);
        break;
    case EV_DISCONNECT_ALL:
        DisconnectAll(static_cast<int>(param));
        break;
    default:
        break;
    }
    return 0;
}

void CAPISessionFactory::OnSessionConnected(CSession* session)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // The entry is keyed by session id; GetSession, DisconnectAll and the missing count all rely
    // on it.
    m_mapSession.Insert(session->GetSessionID(), session);
}

void CAPISessionFactory::OnSessionDisconnected(CSession* session, int reason)
{
    ForgetSession(session, reason);
    WritePendingLines();
}

void CAPISessionFactory::ForgetSession(CSession* session, int reason)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // The session leaves the map and the I/O list before its connecter is freed, so the missing
    // count of the next check already excludes it.
    m_mapSession.Erase(session->GetSessionID());
    m_reactor->RemoveIO(session);
    bool established = IsSessionEstablished(session);
    if (!established) {
        // The line is taken while the connecter still holds the channel, because OnDisconnect then
        // makes it forget the channel and the front could no longer be found.
        m_pConnecterManager->TakeLostChannelLine(session->GetChannel(), LostBeforeHandshake(reason),
                                                 &m_PendingLines);
    }
    m_pConnecterManager->OnDisconnect(session->GetChannel(), established);
}

void CAPISessionFactory::WritePendingLines()
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_PendingLines.Write();
}

bool CAPISessionFactory::IsSessionEstablished(CSession* session)
{
    (void)session;
    // The base counts every session as established, so a lost session brings an immediate check
    // and never a line about a lost handshake.
    return true;
}

void CAPISessionFactory::OnSessionWarning(CSession* session, int event, int param)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    (void)session;
    (void)event;
    (void)param;
}
