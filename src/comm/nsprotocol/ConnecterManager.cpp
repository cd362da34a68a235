/*
 * Runs one connect at a time over groups of session connecters keyed by priority. Connect starts
 * at the first group, and PrepareConnecter collects that group's connecters that have no channel.
 * ConnectNext posts EV_SF_CONNECT_ONE for the next candidate to this manager's connect reactor;
 * there HandleEvent makes the connection and sends the channel, or null, back to the handler with
 * EV_SF_CONNECT_RESULT. Each later ConnectNext resumes after m_nCurrent and moves on to the next
 * group once a group is used up. EV_SF_CONNECT_IDLE tells the handler that nothing is left, and
 * GoIdle resets the cursor that m_CurrentGroup, m_Candidates and m_nCurrent form.
 */
#include "comm/nsprotocol/ConnecterManager.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/network/Channel.h"
#include "comm/network/ServiceName.h"
#include "comm/nsprotocol/ServiceConnect.h"
#include "comm/nsprotocol/SessionConnecter.h"
#include "comm/tcpnetwork/SocketUtil.h"
#include "foundation/base/FatalError.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

CConnecterManager::CConnecterManager(CReactor* connectReactor, CEventHandler* handler)
    : CEventHandler(connectReactor),
      m_pHandler(handler),
      m_CurrentGroup(m_Groups.end()),
      m_nCurrent(-1)
{
}

CConnecterManager::~CConnecterManager()
{
    // The manager owns its connecters: they are deleted here with the groups.
    Clear();
}

void CConnecterManager::Clear()
{
    for (TGroups::value_type& group : m_Groups) {
        for (CSessionConnecter* connecter : group.second) {
            delete connecter;
        }
    }
    m_Groups.clear();
    m_Candidates.clear();
    // The cursor must be reset as well, because m_CurrentGroup would otherwise point into the
    // cleared container.
    GoIdle();
}

void CConnecterManager::GoIdle()
{
    m_CurrentGroup = m_Groups.end();
    m_Candidates.clear();
    m_nCurrent = -1;
}

void CConnecterManager::AppendConnecter(CSessionConnecter* connecter, unsigned int priority)
{
    // Connecters of one priority keep their insertion order until RandomConnecters rotates it.
    m_Groups[priority].push_back(connecter);
}

int CConnecterManager::GetConnecterCount() const
{
    int count = 0;
    for (const TGroups::value_type& group : m_Groups) {
        count += static_cast<int>(group.second.size());
    }
    return count;
}

int CConnecterManager::Connect(bool shuffle)
{
    // The cursor belongs to the handler's reactor thread; only HandleEvent runs on the connect
    // reactor.
    VEMRA_ASSERT_IN_THREAD(m_pHandler != nullptr ? m_pHandler->GetReactor() : nullptr);
    if (m_Groups.empty()) {
        // With no connecters the handler is told at once through SendEvent, and -1 is returned.
        GoIdle();
        m_pHandler->SendEvent(EV_SF_CONNECT_IDLE, 0, this);
        return m_nCurrent;
    }
    if (shuffle) {
        RandomConnecters();
    }
    m_CurrentGroup = m_Groups.begin();
    PrepareConnecter();
    ConnectNext();
    return m_nCurrent;
}

void CConnecterManager::RandomConnecters()
{
    for (TGroups::value_type& group : m_Groups) {
        std::vector<CSessionConnecter*>& list = group.second;
        if (list.size() < 2) {
            continue;
        }
        // Rotates right by a random count below the list size: [a,b,c,d] with places 1 becomes
        // [d,a,b,c], and places 0 leaves it unchanged, so only the starting point of the cycle
        // moves.
        const size_t places = static_cast<size_t>(rand()) % list.size();
        std::rotate(list.begin(), list.end() - static_cast<long>(places), list.end());
    }
}

void CConnecterManager::PrepareConnecter()
{
    m_nCurrent = -1;
    m_Candidates.clear();
    if (m_CurrentGroup == m_Groups.end()) {
        return;
    }
    for (CSessionConnecter* connecter : m_CurrentGroup->second) {
        // Connecters that already hold a channel are left out, so a connected front is not tried
        // again.
        if (connecter->GetChannel() == nullptr) {
            m_Candidates.push_back(connecter);
        }
    }
}

int CConnecterManager::ConnectNext()
{
    VEMRA_ASSERT_IN_THREAD(m_pHandler != nullptr ? m_pHandler->GetReactor() : nullptr);
    while (m_CurrentGroup != m_Groups.end()) {
        for (int i = m_nCurrent + 1; i < static_cast<int>(m_Candidates.size()); ++i) {
            // The channel is checked again because a candidate may have been connected since
            // PrepareConnecter built the list.
            if (m_Candidates[static_cast<size_t>(i)]->GetChannel() == nullptr) {
                m_nCurrent = i;
                // The event is posted, not sent: the connect runs later on the connect reactor,
                // and this call returns the index now being tried.
                PostEvent(EV_SF_CONNECT_ONE, 0, m_Candidates[static_cast<size_t>(i)]);
                return m_nCurrent;
            }
        }
        // Once every candidate of a group has been tried or is connected, the next group in the
        // container's order is prepared.
        ++m_CurrentGroup;
        PrepareConnecter();
    }
    GoIdle();
    m_pHandler->SendEvent(EV_SF_CONNECT_IDLE, 0, this);
    return m_nCurrent;
}

void CConnecterManager::OnConnected(CChannel* channel)
{
    VEMRA_ASSERT_IN_THREAD(m_pHandler != nullptr ? m_pHandler->GetReactor() : nullptr);
    // Only the candidate currently being tried takes the channel; after GoIdle or CancelConnect,
    // m_nCurrent is -1 and the channel goes to no connecter.
    if (m_nCurrent >= 0 && m_nCurrent < static_cast<int>(m_Candidates.size())) {
        m_Candidates[static_cast<size_t>(m_nCurrent)]->OnConnected(channel);
    }
}

void CConnecterManager::OnDiscconnected(CChannel* channel)
{
    VEMRA_ASSERT_IN_THREAD(m_pHandler != nullptr ? m_pHandler->GetReactor() : nullptr);
    ReleaseChannel(channel);
    // The event is posted after every connecter has dropped the channel, so the handler receives
    // it with no connecter still holding that channel.
    m_pHandler->PostEvent(EV_SF_CONNECT_IDLE, 0, this);
}

void CConnecterManager::ReleaseChannel(CChannel* channel)
{
    for (TGroups::value_type& group : m_Groups) {
        for (CSessionConnecter* connecter : group.second) {
            connecter->CheckChannel(channel);
        }
    }
}

void CConnecterManager::CancelConnect()
{
    VEMRA_ASSERT_IN_THREAD(m_pHandler != nullptr ? m_pHandler->GetReactor() : nullptr);
    // Only the cursor is reset; a connect already posted to the connect reactor still runs and
    // sends its result.
    GoIdle();
}

int CConnecterManager::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    (void)param;
    if (id != EV_SF_CONNECT_ONE || data == nullptr) {
        return 0;
    }
    CSessionConnecter* connecter = static_cast<CSessionConnecter*>(data);
    // Runs on the connect reactor thread; the result carries the connecter's mark, and the channel
    // is null when Connect produced none.
    CChannel* channel = connecter->Connect();
    m_pHandler->SendEvent(EV_SF_CONNECT_RESULT, connecter->GetMark(), channel);
    return 0;
}

int CConnecterManager::Try_Connect(CServiceName* name)
{
    EStreamSocketFailure failure;
    // The address family follows the service name: an IPv6 name gets an AF_INET6 socket, any other
    // name AF_INET.
    int fd = OpenStreamSocket(name->IsIPv6() ? AF_INET6 : AF_INET, true, true, &failure);
    // A socket that cannot be created or made non-blocking raises an error instead of returning
    // -1.
    if (failure == STREAM_SOCKET_CREATE_FAILED) {
        RAISE_DESIGN_ERROR("Can not create socket for tcp CClient");
    }
    if (failure == STREAM_SOCKET_NONBLOCK_FAILED) {
        RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
    }
    if (fd < 0) {
        return -1;
    }
    std::string reason;
    // StartServiceConnect gives back the descriptor with its connect started, or a negative value
    // with a reason, which is printed on standard error.
    fd = StartServiceConnect(fd, name, &reason);
    if (fd < 0) {
        fprintf(stderr, "Can not connect to %s: %s\n", name->GetDisplayLocation(), reason.c_str());
    }
    return fd;
}
