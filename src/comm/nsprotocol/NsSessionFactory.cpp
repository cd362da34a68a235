/*
 * Drives the name-server side of the API session factory. In name-server mode the connect check
 * opens a name-server session instead of the fronts, sends the stored user information, and parses
 * the reply as 2-byte group headers, each followed by 6-byte IPv4 or 18-byte IPv6 entries. Each
 * entry becomes a front text passed to RegisterFront, after the reply's first header has cleared
 * the fronts registered before. A 3000 ms timer bounds the wait for each piece; when it fires, or
 * the reply is complete, the session is torn down and, once any reply header has been read,
 * name-server mode is left. Front connect failures counted outside that mode bring it back every
 * third time.
 */
#include "comm/nsprotocol/NsSessionFactory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstdio>
#include <cstring>

#include "comm/network/Channel.h"
#include "comm/network/ServiceName.h"
#include "comm/nsprotocol/APISessionConnecter.h"
#include "comm/nsprotocol/NsPackage.h"
#include "comm/nsprotocol/NsSession.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

namespace {

// Bounds the stored request; the send in HandleEvent copies it into one package of this size.
const int kMaxUserInfo = 4096;

int EntrySize(int groupType)
{
    // An IPv4 entry is 4 address bytes plus a 2-byte port, and an IPv6 entry is 16 plus 2. Group
    // types below 3, negative ones included, are IPv4.
    return groupType < 3 ? 6 : 18;
}

}  // namespace

CNsSessionFactory::CNsSessionFactory(CReactor* apiReactor, int maxSessions)
    : CAPISessionFactory(apiReactor, maxSessions),
      m_pNsManager(nullptr),
      m_pNsSession(nullptr),
      m_pNsChannel(nullptr),
      m_bNameServerMode(false),
      m_bNameServerRegistered(false),
      m_nFailCount(0),
      m_bReplyPending(true),
      m_nGroupType(1),
      m_nCarried(0),
      m_nEntriesLeft(0),
      m_nReplyFronts(0),
      m_pNsConnecter(nullptr),
      m_bRegisteringReplyFront(false)
{
    m_pNsManager = new CAPIConnecterManager(&m_ConnectReactor, this, "Name server");
}

CNsSessionFactory::~CNsSessionFactory()
{
    // The connect thread may be running an attempt of the name-server manager.
    Stop();
    if (m_pNsSession != nullptr) {
        CNsSession* session = m_pNsSession;
        m_pNsSession = nullptr;
        // Detaching first keeps Disconnect from calling back into this factory while it is being
        // destroyed.
        session->RegisterHandler(nullptr);
        session->Disconnect(0);
        // No loop left to deliver the session's own deletion (see DisconnectAll).
        if (!m_reactor->IsRunning()) {
            delete session;
        }
    }
    delete m_pNsManager;
}

void CNsSessionFactory::RegisterNameServer(const char* location)
{
    CAPISessionConnecter* connecter = new CAPISessionConnecter(location);
    // A non-empty refusal text marks a location that cannot be used.
    if (connecter->GetRefusal()[0] != '\0') {
        connecter->ReportRefusal("Name server");
        delete connecter;
        return;
    }
    m_pNsManager->AppendConnecter(connecter);
    // Registering starts in name-server mode, so the first connect check goes to the name server
    // rather than to the fronts.
    m_bNameServerMode = true;
    m_bNameServerRegistered = true;
}

void CNsSessionFactory::RegisterFensUserInfo(const char* data, int length)
{
    // Length 0 with null data is accepted and empties the request, so nothing is sent on connect.
    if (length < 0 || length > kMaxUserInfo || (length > 0 && data == nullptr)) {
        return;
    }
    m_UserInfo.assign(data, data + length);
}

void CNsSessionFactory::OnNsSessionDisconnected(int reason)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    (void)reason;
    m_pNsSession = nullptr;
}

void CNsSessionFactory::OnTimer(int id)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    if (id == TIMER_NS_REPLY) {
        KillTimer(TIMER_NS_REPLY);
        // The exchange ends: the manager forgets the channel and the session is dropped before the
        // mode is decided.
        m_pNsManager->OnDisconnect(m_pNsChannel);
        m_pNsChannel = nullptr;
        if (m_pNsSession != nullptr) {
            CNsSession* session = m_pNsSession;
            m_pNsSession = nullptr;
            session->Disconnect(0);
        }
        // Only once a reply has started does the factory switch to the fronts; a silent name
        // server leaves it in name-server mode for the next check.
        if (!m_bReplyPending) {
            m_bNameServerMode = false;
        }
        return;
    }
    // In name-server mode this check is taken over: it tries a name server only when none is
    // connected and does not reach the base check.
    if (id == TIMER_CONNECT_CHECK && m_bNameServerMode) {
        KillTimer(TIMER_CONNECT_CHECK);
        if (m_pNsSession == nullptr) {
            m_pNsManager->Connect(1);
        }
        return;
    }
    CAPISessionFactory::OnTimer(id);
}

int CNsSessionFactory::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    // A connected channel counts as a name-server channel only while in name-server mode;
    // otherwise the base factory takes it.
    if (id == EV_CHANNEL_CONNECTED && m_bNameServerRegistered && m_bNameServerMode) {
        m_pNsChannel = static_cast<CChannel*>(data);
        CNsSession* session = new CNsSession(m_reactor, m_pNsChannel);
        m_pNsSession = session;
        m_reactor->RegisterIO(session);
        session->RegisterHandler(this);
        // The request is at most 4096 bytes (RegisterFensUserInfo), so it fits the package
        // allocated here.
        if (!m_UserInfo.empty()) {
            CNsPackage* package = new CNsPackage();
            package->ConstructAllocate(kMaxUserInfo, 0);
            char* body = package->AllocateMax();
            memcpy(body, m_UserInfo.data(), m_UserInfo.size());
            package->Truncate(static_cast<int>(m_UserInfo.size()));
            session->Send(package);
            package->Release();
        }
        // Arms the reply wait and resets the parse state, so a fresh reply starts with its header
        // and may again register up to NS_REPLY_MAX_FRONTS fronts.
        SetTimer(TIMER_NS_REPLY, 3000);
        m_bReplyPending = true;
        m_nCarried = 0;
        m_nEntriesLeft = 0;
        m_nReplyFronts = 0;
        return 0;
    }
    if (id == EV_CONNECT_FAILED && m_bNameServerRegistered) {
        // A failure while in name-server mode resets the count and retries the check in 5000 ms.
        if (m_bNameServerMode) {
            m_nFailCount = 0;
            SetTimer(TIMER_CONNECT_CHECK, 5000);
            return 0;
        }
        // Outside that mode every third failure (counts 3, 6, 9) switches to the name server at
        // once; counts 1 and 2 go on to the base factory.
        ++m_nFailCount;
        if (m_nFailCount % 3 == 0) {
            m_bNameServerMode = true;
            OnTimer(TIMER_CONNECT_CHECK);
            return 0;
        }
    }
    return CAPISessionFactory::HandleEvent(id, param, data);
}

void CNsSessionFactory::RegisterEntry(const unsigned char* entry)
{
    char address[INET6_ADDRSTRLEN];
    int port;
    const char* scheme;
    if (m_nGroupType < 3) {
        inet_ntop(AF_INET, entry, address, sizeof(address));
        // Port bytes are little-endian: 0x50 then 0x1F give 0x1F50, which is 8016.
        port = entry[4] | (entry[5] << 8);
        // Type 0 gives udp, 2 ssl, and any other below 3 tcp; on the IPv6 side 4 gives ssl6 and
        // any other value tcp6.
        scheme = m_nGroupType == 0 ? "udp" : (m_nGroupType == 2 ? "ssl" : "tcp");
    } else {
        inet_ntop(AF_INET6, entry, address, sizeof(address));
        port = entry[16] | (entry[17] << 8);
        scheme = m_nGroupType == 4 ? "ssl6" : "tcp6";
    }
    CServiceName* via = m_pNsConnecter != nullptr ? m_pNsConnecter->GetServiceName() : nullptr;
    std::vector<char> text;
    // When the name server was reached through a proxy, the front is written to go through the
    // same proxy with its credentials, and the proxy type takes the place of the group's scheme.
    if (via != nullptr && via->IsProxy()) {
        const char* format = "%s://%s:%d/%s:%s@%s:%d";
        // The first snprintf only measures; the buffer gets one more byte for the terminator.
        int length =
            snprintf(nullptr, 0, format, via->GetProxyType(), address, port, via->GetUser(),
                     via->GetPassword(), via->GetProxyHost(), via->GetProxyPort());
        text.resize(static_cast<size_t>(length) + 1);
        snprintf(text.data(), text.size(), format, via->GetProxyType(), address, port,
                 via->GetUser(), via->GetPassword(), via->GetProxyHost(), via->GetProxyPort());
    } else {
        const char* format = "%s://%s:%d";
        int length = snprintf(nullptr, 0, format, scheme, address, port);
        text.resize(static_cast<size_t>(length) + 1);
        snprintf(text.data(), text.size(), format, scheme, address, port);
    }
    // The flag is raised only around this call, so a deriving RegisterFront can tell reply fronts
    // from other registrations.
    m_bRegisteringReplyFront = true;
    RegisterFront(text.data());
    m_bRegisteringReplyFront = false;
}

int CNsSessionFactory::HandlePackage(CNsPackage* package, CNsSession* session)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    // Bytes still handed up by a session whose exchange has ended are not a reply.
    if (session != m_pNsSession) {
        return 0;
    }
    // A piece has arrived, so the reply timer stops; it is rearmed at the end unless the reply is
    // complete.
    KillTimer(TIMER_NS_REPLY);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(package->Address());
    int left = package->Length();
    for (;;) {
        // This test comes before the empty-piece test, so a reply that reaches 512 fronts with
        // entries still owed is cut even when this piece ends exactly there.
        if (!m_bReplyPending && m_nEntriesLeft > 0 && m_nReplyFronts >= NS_REPLY_MAX_FRONTS) {
            // A further entry of a reply that has given all it may: cut it here.
            fprintf(stderr, "name server reply cut at %d fronts\n", NS_REPLY_MAX_FRONTS);
            OnTimer(TIMER_NS_REPLY);
            return 0;
        }
        if (left <= 0) {
            break;
        }
        // A header is due at the start of a reply and after a group's last entry.
        bool header = m_bReplyPending || m_nEntriesLeft <= 0;
        int need = header ? 2 : EntrySize(m_nGroupType);
        // Only the bytes still missing from the unit are taken: with 3 bytes of a 6-byte entry
        // carried, 3 more are taken.
        int take = need - m_nCarried;
        if (take > left) {
            take = left;
        }
        memcpy(m_Unit + m_nCarried, bytes, static_cast<size_t>(take));
        m_nCarried += take;
        bytes += take;
        left -= take;
        // A piece that ends inside a unit leaves the partial bytes in m_Unit for the next piece.
        if (m_nCarried < need) {
            break;
        }
        m_nCarried = 0;
        if (!header) {
            RegisterEntry(m_Unit);
            ++m_nReplyFronts;
            --m_nEntriesLeft;
            continue;
        }
        if (m_bReplyPending) {
            // The first bytes of a reply: it replaces every front registered before.
            m_bReplyPending = false;
            m_pConnecterManager->Clear_Connecters();
            // Remembers the connected name server so RegisterEntry can route fronts through its
            // proxy.
            m_pNsConnecter = m_pNsManager->GetConnectedServiceName();
        }
        // Both header bytes are read as signed: a count byte of 0x80 gives -128 and so no entries,
        // and the next unit is again a header.
        m_nGroupType = static_cast<signed char>(m_Unit[0]);
        m_nEntriesLeft = static_cast<signed char>(m_Unit[1]);
    }
    // Complete means this piece ended on a unit boundary, after a header has been read, with no
    // entries still owed.
    if (!m_bReplyPending && m_nEntriesLeft <= 0 && m_nCarried == 0) {
        OnTimer(TIMER_NS_REPLY);  // complete: the exchange ends, front mode begins
    } else {
        SetTimer(TIMER_NS_REPLY, 3000);
    }
    return 0;
}
