/*
 * Receives market data from a multicast group announced by the TCP front, on this receiver's own
 * reactor thread. The API thread hands over the group and the front connection's local address
 * through NotifyGroupStatus as a posted event. HandleEvent puts that address first in the
 * interface list, and JoinNext tries each interface in turn; a watch timer moves on when no
 * datagram arrives. The first datagram from the announced source marks the channel ready. Later
 * datagrams are decoded, merged into the TCP API's depth storage and passed to its callback object
 * when subscribed.
 */
#include "userapi_qe/MulticastMDUserApiImplBase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "comm/network/Channel.h"
#include "foundation/base/FatalError.h"
#include "foundation/event/SelectReactor.h"
#include "foundation/event/ThreadCheck.h"
#include "userapi_qe/UdpMDRecordMerge.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

// Passed to IP_ADD_MEMBERSHIP, the any-address lets the system choose the interface; it is used
// when the front connection's own address cannot be read.
const char kAnyInterface[] = "0.0.0.0";
// The SIOCGIFCONF answer must fit in this many bytes; interfaces listed beyond it are not found.
const int kInterfaceConfigBytes = 1024;

// The group announced and the local address of the front connection that announced it,
// read on the API reactor thread while the channel is alive; owned by the event.
struct TGroupAnnouncement
{
    CFTDMulticastGroupInfoField group;
    CChannel* channel;
    // Dotted IPv4 text; 33 bytes leave room over INET_ADDRSTRLEN.
    char localAddress[33];
};

// Copies at most size-1 characters and always ends with a NUL, so size must be at least 1.
// Example: size 16 keeps 15 characters of a longer text.
void CopyAddressText(char* to, size_t size, const char* from)
{
    size_t length = strnlen(from, size - 1);
    memcpy(to, from, length);
    to[length] = '\0';
}

}  // namespace

CMulticastMDUserApiImplBase::CMulticastMDUserApiImplBase(CSelectReactor* reactor,
                                                         CVemraFtdcUserApiImplBase* userApi)
    : CEventHandler(reactor),
      m_pReactor(reactor),
      m_pTcpUserApi(userApi),
      m_socket(-1),
      m_source{},
      m_recvBuffer{},
      m_groupInfo{},
      m_pTcpChannel(nullptr),
      m_bChannelReady(false),
      m_bGroupAnnounced(false),
      m_bInterfacesGiven(false)
{
    // No interface is current until a group is announced; PrepareInterface then sets the first
    // one.
    m_pCurrentInterface = m_interfaces.end();
    // The package reads each datagram in place in m_recvBuffer (lent bytes).
    CPackageBuffer* buffer = new CPackageBuffer(m_recvBuffer, MC_RECV_BUFFER_SIZE);
    m_package.AttachBuffer(buffer);
    buffer->Release();
}

CMulticastMDUserApiImplBase::~CMulticastMDUserApiImplBase()
{
    // Release stops this thread before the API thread, which may post an announcement
    // meanwhile: what is still queued is freed unhandled (the reactor is this receiver's).
    CEvent event;
    // Loops until the queue yields no more events; only this receiver's announcements carry heap
    // data that must be freed.
    while (m_pReactor->GetEventQueue()->PeekEvent(event)) {
        if (event.handler == this && event.id == EV_MC_GROUP_INFO) {
            delete static_cast<TGroupAnnouncement*>(event.data);
        }
    }
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
}

// Replaces interface discovery with a fixed list, so Init skips GetInterfaceInfo; the list has no
// lock, so this belongs before Init.
void CMulticastMDUserApiImplBase::SetInterfacesForTest(const std::vector<std::string>& interfaces)
{
    m_interfaces.clear();
    for (const std::string& address : interfaces) {
        m_interfaces.emplace_back(address.c_str());
    }
    m_pCurrentInterface = m_interfaces.end();
    m_bInterfacesGiven = true;
}

std::vector<std::string> CMulticastMDUserApiImplBase::GetJoinAttemptsForTest()
{
    // m_joinAttempts is appended on the reactor thread, so the copy is taken under the same mutex.
    std::lock_guard<std::mutex> guard(m_testMutex);
    return m_joinAttempts;
}

bool CMulticastMDUserApiImplBase::IsChannelReadyForTest()
{
    // Event 0 is handled on the reactor thread and its answer returned, so m_bChannelReady is read
    // on the thread that writes it.
    return SendEvent(0, 0, nullptr) == 1;
}

void CMulticastMDUserApiImplBase::Init()
{
    // Discovery runs on the caller's thread before the reactor starts, so the list needs no lock
    // yet.
    if (!m_bInterfacesGiven) {
        GetInterfaceInfo();
    }
    // Registered before the thread starts: the I/O list belongs to the reactor's thread.
    m_pReactor->RegisterIO(this);
    m_pReactor->Create();
}

int CMulticastMDUserApiImplBase::Join()
{
    return m_pReactor->Join() ? 1 : 0;
}

bool CMulticastMDUserApiImplBase::IsOwnThread() const
{
    return m_pReactor->IsCurrentThread();
}

bool CMulticastMDUserApiImplBase::IsThreadStartedForTest() const
{
    return m_pReactor->IsStarted();
}

void CMulticastMDUserApiImplBase::StopThread()
{
    // Only a started reactor is stopped and joined, so Release also works before Init.
    if (m_pReactor->IsStarted()) {
        m_pReactor->Stop(255);
        m_pReactor->Join();
    }
}

void CMulticastMDUserApiImplBase::Release()
{
    // The reactor is saved first because this object is deleted before it; the destructor still
    // drains the reactor's queue, so the reactor is deleted last.
    CSelectReactor* reactor = m_pReactor;
    StopThread();
    delete this;
    delete reactor;
}

void CMulticastMDUserApiImplBase::GetInterfaceInfo()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        return;
    }
    char buffer[kInterfaceConfigBytes];
    ifconf config;
    memset(&config, 0, sizeof(config));
    config.ifc_len = sizeof(buffer);
    config.ifc_buf = buffer;
    // ifc_len comes back as the bytes filled; entries are read as fixed-size ifreq records.
    // Example: with 40-byte entries, 160 bytes gives count 4.
    if (ioctl(s, SIOCGIFCONF, &config) == 0 && config.ifc_len >= static_cast<int>(sizeof(ifreq))) {
        int count = config.ifc_len / static_cast<int>(sizeof(ifreq));
        for (int i = 0; i < count; i++) {
            ifreq entry;
            // Each entry is copied out of the byte buffer before SIOCGIFADDR fills in that
            // interface's address.
            memcpy(&entry, buffer + i * sizeof(ifreq), sizeof(entry));
            // Only IPv4 entries whose address can be read are kept.
            if (entry.ifr_addr.sa_family != AF_INET || ioctl(s, SIOCGIFADDR, &entry) != 0) {
                continue;
            }
            sockaddr_in address;
            memcpy(&address, &entry.ifr_addr, sizeof(address));
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) != nullptr) {
                m_interfaces.emplace_back(text);
            }
        }
    }
    close(s);
}

void CMulticastMDUserApiImplBase::NotifyGroupStatus(CFTDMulticastGroupInfoField* group,
                                                    CChannel* channel)
{
    // A null group means the front session lost its group; on the receiver's thread this closes
    // the socket and turns every subscription flag off.
    if (group == nullptr) {
        PostEvent(EV_MC_GROUP_LOST, 0, nullptr);
        return;
    }
    // The announcement copies the group, so the caller's record need not outlive this call; the
    // event owns it until HandleEvent or the destructor deletes it.
    TGroupAnnouncement* announcement = new TGroupAnnouncement();
    memset(&announcement->group, 0, sizeof(announcement->group));
    // 16 bytes keep at most 15 characters, enough for dotted IPv4 text.
    CopyAddressText(announcement->group.GroupIP, 16, group->GroupIP);
    announcement->group.GroupPort = group->GroupPort;
    CopyAddressText(announcement->group.SourceIP, 16, group->SourceIP);
    announcement->channel = channel;
    CopyAddressText(announcement->localAddress, sizeof(announcement->localAddress), kAnyInterface);
    if (channel != nullptr) {
        sockaddr_in local;
        socklen_t length = sizeof(local);
        char text[INET_ADDRSTRLEN];
        // The TCP socket's local address names the interface that reaches the front; that
        // interface is tried first.
        if (getsockname(channel->GetSelectId(), reinterpret_cast<sockaddr*>(&local), &length) ==
                0 &&
            local.sin_family == AF_INET &&
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) != nullptr) {
            CopyAddressText(announcement->localAddress, sizeof(announcement->localAddress), text);
        }
    }
    // Freed here when the event cannot be queued, since no handler will then own it.
    if (!PostEvent(EV_MC_GROUP_INFO, 0, announcement)) {
        delete announcement;
    }
}

int CMulticastMDUserApiImplBase::HandleEvent(int id, unsigned int, void* data)
{
    switch (id) {
    case 0:
        // The test probe of the ready state, answered on this thread.
        return m_bChannelReady ? 1 : 0;
    case EV_MC_GROUP_INFO: {
        TGroupAnnouncement* announcement = static_cast<TGroupAnnouncement*>(data);
        if (announcement == nullptr) {
            return 0;
        }
        // The group and channel are taken and the announced interface moved to the front; the
        // first join is queued as its own event, so every walk starts through JoinNext.
        m_groupInfo = announcement->group;
        m_pTcpChannel = announcement->channel;
        m_bGroupAnnounced = true;
        PrepareInterface(announcement->localAddress);
        delete announcement;
        PostEvent(EV_MC_JOIN_NEXT, 0, nullptr);
        return 0;
    }
    case EV_MC_GROUP_LOST:
        // With the flag cleared, a JoinNext already queued returns without joining.
        m_bGroupAnnounced = false;
        Clear(true);
        return 0;
    case EV_MC_JOIN_NEXT:
        JoinNext();
        return 0;
    default:
        return 0;
    }
}

void CMulticastMDUserApiImplBase::PrepareInterface(const char* localAddress)
{
    // An address already listed is moved, not duplicated. Example: list [A, B, C] with local
    // address B becomes [B, A, C], and B is current.
    CUFStringType<32> name(localAddress);
    for (auto it = m_interfaces.begin(); it != m_interfaces.end(); ++it) {
        if (*it == name) {
            m_interfaces.erase(it);
            break;
        }
    }
    m_interfaces.push_front(name);
    m_pCurrentInterface = m_interfaces.begin();
}

void CMulticastMDUserApiImplBase::JoinNext()
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    // A join posted before the front session was lost is not made: the group is gone.
    if (!m_bGroupAnnounced) {
        return;
    }
    // After the last interface the walk wraps to the first and waits MC_WATCH_PAUSE_MS, so a group
    // that no interface can join is retried at that pace rather than at once.
    if (m_pCurrentInterface == m_interfaces.end()) {
        m_pCurrentInterface = m_interfaces.begin();
        m_bChannelReady = false;
        SetTimer(TIMER_MC_WATCH, MC_WATCH_PAUSE_MS);
        return;
    }
    // The iterator moves on before the attempt, so the JoinNext posted by a failed join tries the
    // next interface.
    CUFStringType<32> candidate = *m_pCurrentInterface;
    ++m_pCurrentInterface;
    JoinMulticastGroup(candidate.GetValue());
}

void CMulticastMDUserApiImplBase::JoinMulticastGroup(const char* address)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    {
        std::lock_guard<std::mutex> guard(m_testMutex);
        m_joinAttempts.emplace_back(address);
    }
    // Clear(false) closes the previous socket and stops the watch timer but keeps the subscription
    // flags.
    Clear(false);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        // A socket that cannot be made raises a runtime error, unlike a bind or membership
        // failure, which moves on to the next interface.
        RAISE_RUNTIME_ERROR("Create Socket Failed");
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    int bufferBytes = MC_RECV_BUFFER_BYTES;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    int result;
    // Retried while fcntl is interrupted; non-blocking means a read in HandleInput with nothing
    // waiting returns instead of stalling the reactor thread.
    do {
        int flags = fcntl(s, F_GETFL, 0);
        result = flags < 0 ? -1 : fcntl(s, F_SETFL, flags | O_NONBLOCK);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        RAISE_RUNTIME_ERROR("Can not set FIONBIO for socket");
    }
    sockaddr_in group;
    memset(&group, 0, sizeof(group));
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<uint16_t>(m_groupInfo.GroupPort));
    inet_pton(AF_INET, m_groupInfo.GroupIP, &group.sin_addr);
    // The group comes from the front: one that cannot be bound is a failed join like a
    // refused membership, never the end of the process.
    ip_mreq membership;
    memset(&membership, 0, sizeof(membership));
    membership.imr_multiaddr = group.sin_addr;
    inet_pton(AF_INET, address, &membership.imr_interface);
    if (bind(s, reinterpret_cast<sockaddr*>(&group), sizeof(group)) != 0 ||
        setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        close(s);
        PostEvent(EV_MC_JOIN_NEXT, 0, nullptr);
        return;
    }
    // The source address and port are kept for HandleInput's sender check.
    memset(&m_source, 0, sizeof(m_source));
    m_source.sin_family = AF_INET;
    m_source.sin_port = htons(static_cast<uint16_t>(m_groupInfo.GroupPort));
    inet_pton(AF_INET, m_groupInfo.SourceIP, &m_source.sin_addr);
    m_socket = s;
    // If no datagram marks the channel ready within MC_WATCH_JOINED_MS, OnTimer moves on to the
    // next interface.
    SetTimer(TIMER_MC_WATCH, MC_WATCH_JOINED_MS);
}

void CMulticastMDUserApiImplBase::Clear(bool all)
{
    VEMRA_ASSERT_IN_THREAD(GetReactor());
    // Readiness is reset on every clear, so the first datagram after the next join is reported
    // again.
    m_bChannelReady = false;
    KillTimer(TIMER_MC_WATCH);
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
    if (all) {
        // Flags are turned off but the entries stay in the maps; PassesFilter then drops
        // everything until the application subscribes again.
        CGuard<CMutex> guard(m_subscriptionMutex);
        for (auto& entry : m_instruments) {
            entry.second = false;
        }
        for (auto& entry : m_exchanges) {
            entry.second = false;
        }
    }
}

void CMulticastMDUserApiImplBase::OnTimer(int id)
{
    if (id != TIMER_MC_WATCH) {
        return;
    }
    // Killed when it fires; only a later join or the end of a round arms it again.
    KillTimer(TIMER_MC_WATCH);
    // When the channel is ready the watch just stops and the current socket stays.
    if (!m_bChannelReady) {
        PostEvent(EV_MC_JOIN_NEXT, 0, nullptr);
    }
}

// Read readiness is watched on m_socket, which is -1 while no group is joined.
void CMulticastMDUserApiImplBase::GetIds(int* readId, int* writeId)
{
    *readId = m_socket;
    *writeId = 0;
}

int CMulticastMDUserApiImplBase::HandleOutput()
{
    // Nothing is ever sent on the multicast socket.
    return 0;
}

int CMulticastMDUserApiImplBase::HandleInput()
{
    if (m_socket < 0) {
        return 0;
    }
    sockaddr_in sender;
    memset(&sender, 0, sizeof(sender));
    iovec part;
    part.iov_base = m_recvBuffer;
    part.iov_len = sizeof(m_recvBuffer);
    msghdr message;
    memset(&message, 0, sizeof(message));
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Reads one datagram per call; a result below 1 (nothing waiting, or an error) is ignored.
    ssize_t received = recvmsg(m_socket, &message, 0);
    if (received <= 0) {
        return 0;
    }
    // Datagrams not from the recorded source address and port are dropped, including any other
    // sender's on the same group.
    socklen_t senderLength = message.msg_namelen;
    if (senderLength < sizeof(sender) || sender.sin_family != AF_INET ||
        sender.sin_addr.s_addr != m_source.sin_addr.s_addr ||
        sender.sin_port != m_source.sin_port) {
        return 0;
    }
    // MSG_TRUNC in msg_flags tells that a datagram longer than m_recvBuffer was cut.
    return HandleDatagram(static_cast<int>(received), (message.msg_flags & MSG_TRUNC) != 0);
}

int CMulticastMDUserApiImplBase::HandleDatagram(int length, bool truncated)
{
    // The first accepted datagram after a join only marks the channel ready and is reported to the
    // TCP user API; its content is not decoded.
    if (!m_bChannelReady) {
        m_bChannelReady = true;
        m_pTcpUserApi->NotifyMulticastChannelReady(&m_groupInfo);
        return 0;
    }
    // Datagrams of exactly 2 bytes are passed over.
    if (length == 2) {
        return 0;
    }
    if (truncated || length < 0 || length > MC_RECV_BUFFER_SIZE) {
        // Longer than the buffer: the cut record would read as zero prices and empty texts.
        return 0;
    }
    // The package reads in place from m_recvBuffer, so each record is handled before the next
    // recvmsg overwrites it.
    m_package.SetData(m_recvBuffer, length);
    // Only depth market data and for-quote answers are handled; datagrams with any other TID are
    // dropped.
    switch (m_package.GetTID()) {
    case UDPMD_TID_DEPTH_MARKET_DATA:
        OnIntlRtnDepthMarketData();
        break;
    case UDPMD_TID_FOR_QUOTE_RSP:
        OnIntlRtnForQuoteRsp();
        break;
    default:
        break;
    }
    return 0;
}

bool CMulticastMDUserApiImplBase::PassesFilter(const char* exchangeId, const char* instrumentId)
{
    CGuard<CMutex> guard(m_subscriptionMutex);
    auto exchange = m_exchanges.find(CUFStringType<8>(exchangeId));
    if (exchange != m_exchanges.end() && exchange->second) {
        return true;
    }
    auto instrument = m_instruments.find(CUFStringType<80>(instrumentId));
    return instrument != m_instruments.end() && instrument->second;
}

void CMulticastMDUserApiImplBase::OnIntlRtnDepthMarketData()
{
    CFTDDepthMarketDataField record;
    // Zeroed so fields the package does not carry read as zero or empty.
    memset(&record, 0, sizeof(record));
    unsigned int sequence = 0;
    m_package.getMarketData(sequence, &record);
    // The TCP API's m_mdMutex is held over both the merge into its storage and the callback.
    CGuard<CMutex> guard(m_pTcpUserApi->m_mdMutex);
    // Merged whether or not the record passes the filter, so the storage takes every instrument
    // received.
    MergeUdpDepthRecord(&m_pTcpUserApi->m_depthMarketDataStorage, &record, true);
    if (m_pTcpUserApi->m_pSpi != nullptr && PassesFilter(record.ExchangeID, record.InstrumentID)) {
        m_pTcpUserApi->m_pSpi->OnRtnDepthMarketData(
            reinterpret_cast<CVemraFtdcDepthMarketDataField*>(&record));
    }
}

void CMulticastMDUserApiImplBase::OnIntlRtnForQuoteRsp()
{
    CFTDForQuoteRspField record;
    memset(&record, 0, sizeof(record));
    // No merge here: for-quote answers are only filtered and passed on.
    m_package.getForQuoteRsp(&record);
    CGuard<CMutex> guard(m_pTcpUserApi->m_mdMutex);
    if (m_pTcpUserApi->m_pSpi != nullptr && PassesFilter(record.ExchangeID, record.InstrumentID)) {
        m_pTcpUserApi->m_pSpi->OnRtnForQuoteRsp(
            reinterpret_cast<CVemraFtdcForQuoteRspField*>(&record));
    }
}

void CMulticastMDUserApiImplBase::SetInstruments(char* ppInstrumentID[], int nCount,
                                                 bool subscribed)
{
    // A null array or a count of 0 or less changes nothing.
    if (nCount <= 0 || ppInstrumentID == nullptr) {
        return;
    }
    CGuard<CMutex> guard(m_subscriptionMutex);
    for (int i = 0; i < nCount; i++) {
        // Setting false keeps the entry, so unsubscribing an unknown ID adds it as off.
        m_instruments[CUFStringType<80>(ppInstrumentID[i])] = subscribed;
    }
}

void CMulticastMDUserApiImplBase::SetExchanges(CVemraFtdcExchangeField* pExchange, int nCount,
                                               bool subscribed)
{
    if (nCount <= 0) {
        return;
    }
    CGuard<CMutex> guard(m_subscriptionMutex);
    for (int i = 0; i < nCount; i++) {
        CUFStringType<8> key;
        // With a null array each of the nCount steps sets the empty exchange key.
        if (pExchange != nullptr) {
            // One extra byte gives a NUL even when ExchangeID is filled to its end.
            char id[sizeof(pExchange[i].ExchangeID) + 1] = {};
            memcpy(id, pExchange[i].ExchangeID, sizeof(pExchange[i].ExchangeID));
            key.Assign(id);
        }
        m_exchanges[key] = subscribed;
    }
}

// The four subscribe calls only set the flags PassesFilter reads on the receiver's thread.
void CMulticastMDUserApiImplBase::SubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    SetInstruments(ppInstrumentID, nCount, true);
}

void CMulticastMDUserApiImplBase::UnSubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    SetInstruments(ppInstrumentID, nCount, false);
}

void CMulticastMDUserApiImplBase::SubscribeMarketDataByExchange(CVemraFtdcExchangeField* pExchange,
                                                                int nCount)
{
    SetExchanges(pExchange, nCount, true);
}

void CMulticastMDUserApiImplBase::UnSubscribeMarketDataByExchange(
    CVemraFtdcExchangeField* pExchange, int nCount)
{
    SetExchanges(pExchange, nCount, false);
}
