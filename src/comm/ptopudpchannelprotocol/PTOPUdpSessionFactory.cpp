/*
 * Links the owner's thread, the connect thread and the factory's reactor. Registrations are posted
 * to the connect manager; new channels come back through a synchronous SendEvent and become
 * sessions in the id map; each lost session posts its channel back so its connecter retries. The
 * session count is an atomic copy of the map's size, refreshed at every insert and erase, because
 * connecters and listeners read it from the connect thread. Stop tears down in a fixed order:
 * connect thread, then sessions, then manager.
 */
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionFactory.h"

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/network/ServerBase.h"
#include "comm/network/ServiceName.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpConnecterManager.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSession.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionConnecter.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionListener.h"
#include "comm/ptopudpnetwork/PTOPUdpNetworkFactory.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

// Referring to the datagram transport keeps it (and its place at the head of the
// factory chain) in every program that makes datagram sessions, even when the
// libraries are linked from static archives.
CNetworkFactory* g_pPTOPUdpSessionTransport = &CPTOPUdpNetworkFactory::m_instance;

CPTOPUdpSessionFactory::CPTOPUdpSessionFactory(CReactor* reactor, int maxSessions)
    : CEventHandler(reactor),
      m_pConnecterManager(nullptr),
      m_nMaxSession(maxSessions),
      m_bConnectEnabled(true),
      m_bListenEnabled(true),
      m_mapSession(53),
      m_nSessionCount(0)
{
    m_pConnecterManager = new CPTOPUdpConnecterManager();
    m_pConnecterManager->PostEvent(nullptr, EV_PTOP_CHECK_CONNECTERS, 0, nullptr);
}

CPTOPUdpSessionFactory::~CPTOPUdpSessionFactory()
{
    // In the base destructor the deriving part is already destroyed, so virtual calls made during
    // Stop resolve to this class's versions.
    Stop();
}

void CPTOPUdpSessionFactory::Start()
{
    // Start after Stop does nothing, since Stop nulls the manager pointer.
    if (m_pConnecterManager != nullptr && !m_pConnecterManager->IsStarted()) {
        m_pConnecterManager->Create();
    }
}

void CPTOPUdpSessionFactory::Stop()
{
    if (m_pConnecterManager != nullptr) {
        if (m_pConnecterManager->IsStarted()) {
            // Joined before draining, so no connecter still reads the session count or sends
            // channels.
            m_pConnecterManager->Stop(0);
            m_pConnecterManager->Join();
        }
        // Once drained, the manager owns every connecter and listener still queued, so deleting it
        // below frees them too.
        m_pConnecterManager->DrainForClose();
    }
    // The sessions belong to the factory's reactor thread (inline when it does not run).
    // They go before the manager: a listener's server must outlive its channels.
    SendEvent(EV_PTOP_DISCONNECT_ALL, 0, nullptr);
    if (m_pConnecterManager != nullptr) {
        CPTOPUdpConnecterManager* manager = m_pConnecterManager;
        // Cleared before the delete, so later calls such as Start, RegisterConnecter or
        // OnSessionDisconnected see no manager.
        m_pConnecterManager = nullptr;
        delete manager;
    }
}

void CPTOPUdpSessionFactory::DisconnectAll(int reason)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    // Rescanned from bucket 0 after each disconnect, because Disconnect erases the session through
    // OnSessionDisconnected and no position is kept across that change.
    while (m_mapSession.GetCount() > 0) {
        CPTOPUdpSession* session = nullptr;
        unsigned int id = 0;
        for (int i = 0; i < m_mapSession.GetBucketCount() && session == nullptr; ++i) {
            if (m_mapSession.GetBucketHead(i) != nullptr) {
                session = m_mapSession.GetBucketHead(i)->value;
                id = m_mapSession.GetBucketHead(i)->key;
            }
        }
        // The id was read before this call because the session may be deleted inside it.
        session->Disconnect(reason);
        // A session that was already ending does not call back; never loop on it.
        if (m_mapSession.Erase(id) != nullptr) {
            m_nSessionCount.store(m_mapSession.GetCount());
        }
    }
}

bool CPTOPUdpSessionFactory::RegisterConnecter(const char* location)
{
    if (m_pConnecterManager == nullptr) {
        return false;
    }
    CPTOPUdpSessionConnecter* connecter =
        new CPTOPUdpSessionConnecter(m_pConnecterManager, this, location);
    // An unparsable location is refused on the caller's thread, before the connecter reaches the
    // manager.
    if (!connecter->GetServiceName()->IsValid()) {
        delete connecter;
        return false;
    }
    // A failed post leaves the connecter with this call, so it is deleted here; after a successful
    // post the manager owns it once the event is handled.
    if (!m_pConnecterManager->PostEvent(nullptr, EV_PTOP_ADD_CONNECTER, 0, connecter)) {
        delete connecter;
        return false;
    }
    return true;
}

void CPTOPUdpSessionFactory::RegisterListener(const char* location)
{
    if (m_pConnecterManager == nullptr) {
        return;
    }
    // On the heap because the listener takes the name over and deletes it after the server made on
    // it.
    CServiceName* name = new CServiceName(location);
    if (!name->IsValid()) {
        delete name;
        return;
    }
    CServerBase* server = CNetworkFactory::GetInstance()->CreateServer(name);
    if (server == nullptr) {
        // With no server, the name still belongs to this call.
        delete name;
        return;
    }
    CPTOPUdpSessionListener* listener =
        new CPTOPUdpSessionListener(m_pConnecterManager, this, server, name);
    if (!m_pConnecterManager->PostEvent(nullptr, EV_PTOP_ADD_LISTENER, 0, listener)) {
        // The listener owns the server and the name, so deleting it frees both.
        delete listener;
    }
}

void CPTOPUdpSessionFactory::EnableConnecter(bool enable)
{
    m_bConnectEnabled.store(enable);
    if (m_pConnecterManager != nullptr) {
        // Every connecter's timer is re-armed, and any without a channel tries at once.
        m_pConnecterManager->PostEvent(nullptr, EV_PTOP_CHECK_CONNECTERS, 0, nullptr);
    }
}

CPTOPUdpSession* CPTOPUdpSessionFactory::GetSession(unsigned int id)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    CPTOPUdpSession** found = m_mapSession.Find(id);
    return found != nullptr ? *found : nullptr;
}

int CPTOPUdpSessionFactory::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    switch (id) {
    case EV_PTOP_CHANNEL_READY: {
        CChannel* channel = static_cast<CChannel*>(data);
        // param 1 marks a channel from a listener.
        CPTOPUdpSession* session = CreateSession(channel, param != 0);
        if (session == nullptr) {
            // Nobody took the channel: it ends here and its maker counts a failure.
            channel->Disconnect();
            delete channel;
            return -1;
        }
        // Registered for I/O before it is announced; the callback makes its Disconnect reach this
        // factory.
        m_reactor->RegisterIO(session);
        session->SetCallback(this);
        OnSessionConnected(session);
        return 0;
    }
    case EV_PTOP_DISCONNECT_ALL:
        DisconnectAll(static_cast<int>(param));
        return 0;
    default:
        return 0;
    }
}

void CPTOPUdpSessionFactory::OnSessionConnected(CPTOPUdpSession* session)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    m_mapSession.Insert(session->GetSessionID(), session);
    m_nSessionCount.store(m_mapSession.GetCount());
}

void CPTOPUdpSessionFactory::OnSessionDisconnected(CPTOPUdpSession* session, int /*reason*/)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    m_mapSession.Erase(session->GetSessionID());
    m_nSessionCount.store(m_mapSession.GetCount());
    if (m_pConnecterManager != nullptr) {
        // Posted while the channel still exists; the session deletes it right after this call
        // returns, so connecters only compare the pointer.
        m_pConnecterManager->PostEvent(nullptr, EV_PTOP_CHECK_CONNECTERS, 0, session->GetChannel());
    }
}

void CPTOPUdpSessionFactory::OnSessionWarning(CPTOPUdpSession* /*session*/, int /*event*/,
                                              int /*param*/)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
}
