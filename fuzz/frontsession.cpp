// A front, played from the input, talking to a real user API object from the first byte of
// its connection: the bytes go, cut into the reads the input chooses, through the session's
// whole receive road (channel layer, XMP, compression, FTDC, the topic subscribers with
// their sequence check and counter files, the session core's HandlePackage, the response
// dispatch) to the callbacks. The target answers the handshake with the test front's key
// (a build setting), so the input gets past key verification, the authentication challenge
// (the application has an authentication pending) and the login answer. In the multicast
// mode the object also has a multicast receiver: the front's group announcement makes it
// join the group on the loopback interface, and datagrams sent to the group there are read
// by its socket read. In the UDP mode the object has the UDP feed's receiver made from its
// front registration, given a datagram session for each front connection: the front's
// login answer passes its session id to the receiver's login, and a lost front session
// forces the receiver's session down.
//
// A spy takes every callback and aborts on what must never happen: a callback after
// Release, a record it cannot read whole, a topic count below zero, a package delivered on
// a sequence number that is not the next of its topic, or twice. The front reads what the
// client writes and aborts when an accepted login is written out of the order made, twice,
// or not at all once the socket has taken everything, or a refused one is written. With
// VEMRA_FUZZ_CALLBACKS_FILE set, the name of every callback reached is appended to that
// file the first time it is reached (the corpus replay checks the dispatch table against it),
// and so is the name of every road of frontsession.paths the target saw taken:
//   HeldDirectRequest       a direct request (login, market-data subscription) accepted
//                           while the socket held unwritten bytes: held, sent later
//   HeldBytesFull           a direct request refused because the packages held for the
//                           full socket would pass their bound
//   ForgedKeyBlockRefused   the handshake error for a key block with a flipped byte, at its
//                           right length (the signature check failed)
//   UdpLoginPassed          (UDP mode) an accepted login answer's session id became the
//                           receiver's login id, and the login went out on its session
//   UdpForcedDisconnect     (UDP mode) the front session lost: the receiver's session and
//                           login id dropped
//   FrontClosed, WriteFailed
//                           the session ended by a failed read (the front closed) or a
//                           failed write
//
// Input: one setup byte, then records {op, ...}; numbers big-endian.
//   setup  bit 0 multicast mode (the application subscribes to instruments IF1 and ih9
//          before the connection and at OnFrontConnected); bits 1-2, 3-4 the private and
//          the public topic's subscription (0 none, 1 restart, 2 resume, 3 quick); at
//          OnFrontConnected the application asks for authentication (bit 5), login (bit 6),
//          a query (bit 7)
//   op 0   reads: length u16, step u8, bytes: delivered in reads of step bytes (0: one read)
//   op 1   handshake answer: version u8, flags u8 (bit 0 declared length one too long,
//          bit 1 error id 1, bit 2 zero-run coded, bit 3 a byte flipped), key length u8,
//          key, with bit 3 the position u8 of the flipped byte: the front's answer with the
//          key under the front's private key, that byte of the block inverted, in one read
//   op 2   reconnect: reason u16: the session ends, a new connection starts
//   op 3   clock: seconds u16: the monotonic clock moves on, due timers fire
//   op 4   datagram: group IPv4 (4 bytes), port u16, flags u8 (bit 0 sent from another
//          port than the group's), length u16, bytes: sent to the group on the loopback
//          interface from 127.0.0.1, then the multicast receiver reads its socket once
//   op 5   application request: which u8 (0 authentication, 1 login, 2 query,
//          3 market-data subscription, 4 password update, 5 a subscription of 1,000
//          instruments)
//   op 6   the front's socket: room u16 (bytes it takes in all from now on, then it is full;
//          0xFFFF any number), step u8 (most bytes a write takes; 0 all); a new connection
//          starts with the same room
//   op 7   the front goes: flags u8 (bit 0 it closed: reads fail once the delivered bytes
//          are read; bit 1 writes fail)
//   op 8   requests in a row: which u8 (as op 5), count u16 (at most 1024)
//   op 9   as the first record only: the object is made in the UDP mode (not multicast)
//   other  nothing
// After each record the target does what the reactor would do next: publish what waits
// and write while the socket takes bytes.
//
// A unit's work is bounded as a whole, whatever op it repeats (CUnitWork): each record,
// each request, read, handshake, connection, datagram and write pass costs the CPU it
// takes under the sanitizers (measured), and the front's socket takes only the bytes the
// work left pays for; once something does not fit, the rest of the input is skipped. A
// unit so takes at most about 0.6 s of CPU under the sanitizers besides the start-up, and
// still fills the held bytes to their bound (143 held subscriptions of 1,000 instruments,
// 3.5 ms each).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VemraFtdcUserApi.h"
#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/compressprotocol/CompressUtil.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCSession.h"
#include "comm/nsprotocol/APIConnecterManager.h"
#include "foundation/event/EventDispatcher.h"
#include "support/FrontCodec.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/UserApiFront.h"
#include "support/UserApiImplTestAccess.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/RequestResult.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"
#include "userapi_qe/crypto/HandshakeCrypto.h"

namespace {

volatile unsigned g_sink;

// The work one unit may do, in microseconds of CPU under the sanitizers (as measured on a
// loaded machine): a unit stays within about 0.6 s, start-up apart. Once a charge does not
// fit, the work is spent and nothing more is charged or done.
class CUnitWork
{
public:
    static const long kUnit = 600000;
    // Costs of what the target does (the bytes a write takes are charged apart).
    static const long kRecord = 16;         // a record's publishing pass, checks, events
    static const long kRead = 5;            // one read of the session, bytes apart
    static const long kHandshake = 15000;   // a handshake answer, verified
    static const long kConnection = 7000;   // a session ended and a new one made
    static const long kClock = 20;          // the clock moved, timers fired
    static const long kDatagram = 100;      // a datagram sent and read
    static const long kLongList = 3000;     // a subscription of 1,000 instruments made
    static const long kLogin = 250;         // a login made
    static const long kRequest = 70;        // any other request made
    static const long kPass = 6;            // one write pass of the reactor
    static const size_t kBytesPerUnit = 4;  // bytes read, or written (compressed)

    // Charges cost; false (nothing done, the work spent) when it does not fit.
    bool Take(long cost)
    {
        if (cost > m_left) {
            m_left = 0;
            return false;
        }
        m_left -= cost;
        return true;
    }
    // How many of length bytes the work left pays for, charged; fewer spends the work.
    size_t TakeBytes(size_t length)
    {
        const size_t paid = std::min(length, static_cast<size_t>(m_left) * kBytesPerUnit);
        m_left -= static_cast<long>((paid + kBytesPerUnit - 1) / kBytesPerUnit);
        if (paid < length) {
            m_left = 0;
        }
        return paid;
    }
    bool Spent() const { return m_left == 0; }

private:
    long m_left = kUnit;
};

// The front's socket: what the client writes is read as the front reads it. Every login
// the application made that was accepted on this connection must arrive once, in the
// order made (a login written that is not the next accepted one aborts).
// It takes only the bytes the unit's work pays for (then it is full, as a socket can be).
class CFrontChannel : public CFuzzChannel
{
public:
    CFrontChannel(int selectId, CUnitWork* work) : CFuzzChannel(CT_TCP, selectId), m_work(work) {}

    // Request ids of the accepted logins not yet written, in the order made.
    std::deque<uint32_t> logins;

protected:
    int WriteImp(int length, char* data) override
    {
        if (!WritesFail() && length > 0) {
            length = static_cast<int>(m_work->TakeBytes(static_cast<size_t>(length)));
            if (length == 0) {
                return 0;
            }
        }
        const int written = CFuzzChannel::WriteImp(length, data);
        if (written > 0) {
            std::vector<TFrontMessage> messages;
            FUZZ_CHECK(m_decoder.Feed(reinterpret_cast<const uint8_t*>(data),
                                      static_cast<size_t>(written), messages));
            for (const TFrontMessage& message : messages) {
                if (!message.isControl && message.tid == kReqUserLogin) {
                    FUZZ_CHECK(!logins.empty() && logins.front() == message.requestId);
                    logins.pop_front();
                }
            }
        }
        return written;
    }

private:
    static const uint32_t kReqUserLogin = 0x3000;
    CUnitWork* m_work;
    CFrontDecoder m_decoder;
};

// The UDP receiver's socket: every datagram written is kept in writes (which outlives the
// channel, deleted with its session).
class CDatagramChannel : public CFuzzChannel
{
public:
    explicit CDatagramChannel(std::vector<std::string>* writes)
        : CFuzzChannel(CT_PTOPUDP), m_writes(writes)
    {
    }

protected:
    int WriteImp(int length, char* data) override
    {
        const int written = CFuzzChannel::WriteImp(length, data);
        if (written > 0) {
            m_writes->emplace_back(data, static_cast<size_t>(written));
        }
        return written;
    }

private:
    std::vector<std::string>* m_writes;
};

// The object's current session, when it has one that is not ending.
CFTDCSession* CurrentSession(CVemraFtdcUserApiImpl* api)
{
    const unsigned int id = CUserApiImplTestAccess::GetSessionIDForTest(api);
    CFTDCSession* session = id != 0 ? static_cast<CFTDCSession*>(api->GetSession(id)) : nullptr;
    return session != nullptr && !session->IsDisconnected() ? session : nullptr;
}

class CFrontSpy : public CVemraFtdcUserSpi
{
public:
#include "FrontSessionSpy.inc"

    void OnFrontConnected() override
    {
        Reached("OnFrontConnected");
        if (setup & 0x20) {
            Request(0);
        }
        if (setup & 0x40) {
            Request(1);
        }
        if (setup & 0x80) {
            Request(2);
        }
        if (setup & 0x01) {
            Request(3);
        }
    }
    void OnFrontDisconnected(int nReason) override
    {
        Reached("OnFrontDisconnected");
        frontLost = true;
        if (nReason == EV_CHANNEL_READ_ERROR) {
            RecordReached("FrontClosed");
        } else if (nReason == EV_CHANNEL_WRITE_ERROR) {
            RecordReached("WriteFailed");
        }
    }
    void OnHeartBeatWarning(int /*nTimeLapse*/) override
    {
        Reached("OnHeartBeatWarning");
    }

    // The requests an application makes, on the API's thread (from a callback) or its own.
    // A direct request (login, market-data subscription) made while the socket holds
    // unwritten bytes cannot go at once: accepted, it is held.
    void Request(int which)
    {
        CFTDCSession* session =
            which == 1 || which == 3 || which == 5 ? CurrentSession(impl) : nullptr;
        const bool full = session != nullptr && session->IsChannelWriteBusy();
        // A login may be written within the call: it is expected from before it, and taken
        // back when refused (then it must not have been written).
        CFrontChannel* expecting = which == 1 && session != nullptr ? channel : nullptr;
        if (expecting != nullptr) {
            expecting->logins.push_back(static_cast<uint32_t>(loginRequest + 1));
        }
        const int result = Make(which);
        if (expecting != nullptr && result != REQUEST_ACCEPTED) {
            FUZZ_CHECK(!expecting->logins.empty() &&
                       expecting->logins.back() == static_cast<uint32_t>(loginRequest));
            expecting->logins.pop_back();
        }
        if (full && result == REQUEST_ACCEPTED) {
            RecordReached("HeldDirectRequest");
        } else if (full && result == REQUEST_NOT_SENT) {
            // Refused with a ready session and a full socket: the held bytes' bound.
            RecordReached("HeldBytesFull");
        }
    }

    CVemraFtdcUserApi* api = nullptr;
    CVemraFtdcUserApiImpl* impl = nullptr;
    CFrontChannel* channel = nullptr;  // of the current connection
    uint8_t setup = 0;
    bool released = false;
    // While the front's answer carries a key block with a flipped byte (at its right
    // length, no error, a version the handshake accepts): the handshake's error is then
    // the signature check's.
    bool forgedAnswer = false;
    // A front session ended since the UDP receiver was last looked at.
    bool frontLost = false;

private:
    int loginRequest = 1000;

    int Make(int which)
    {
        switch (which) {
        case 0: {
            CVemraFtdcReqAuthenticateField auth = {};
            strcpy(auth.BrokerID, "9999");
            strcpy(auth.UserID, "u1");
            strcpy(auth.AuthCode, "0123456789ABCDEF");
            strcpy(auth.AppID, "app");
            return api->ReqAuthenticate(&auth, 11);
        }
        case 1: {
            CVemraFtdcReqUserLoginField login = {};
            strcpy(login.BrokerID, "9999");
            strcpy(login.UserID, "u1");
            strcpy(login.Password, "secret");
            return api->ReqUserLogin(&login, ++loginRequest);
        }
        case 2: {
            CVemraFtdcQryInvestorField query = {};
            strcpy(query.BrokerID, "9999");
            return api->ReqQryInvestor(&query, 13);
        }
        case 3: {
            char if1[] = "IF1";
            char ih9[] = "ih9";
            char* instruments[] = {if1, ih9};
            return api->SubscribeMarketData(instruments, 2);
        }
        case 4: {
            CVemraFtdcUserPasswordUpdateField update = {};
            strcpy(update.BrokerID, "9999");
            strcpy(update.OldPassword, "old");
            strcpy(update.NewPassword, "new");
            return api->ReqUserPasswordUpdate(&update, 14);
        }
        case 5: {
            static std::vector<std::string> names;
            static std::vector<char*> instruments;
            if (names.empty()) {
                for (int i = 0; i < 1000; i++) {
                    names.push_back("IF" + std::to_string(10000 + i));
                }
                for (std::string& name : names) {
                    instruments.push_back(&name[0]);
                }
            }
            return api->SubscribeMarketData(instruments.data(),
                                            static_cast<int>(instruments.size()));
        }
        default:
            return -1;
        }
    }

    void Reached(const char* name)
    {
        FUZZ_CHECK(!released);
        RecordReached(name);
    }
    // Reads the record whole: the address sanitizer reports a record that is not valid
    // during its call.
    template <class TRecord>
    void ReadRecord(const TRecord* record)
    {
        ReadWhole(record);
    }
    void ReadRecord(const CVemraFtdcRspInfoField* info)
    {
        ReadWhole(info);
        if (forgedAnswer && info != nullptr && info->ErrorID == HANDSHAKE_ERROR_ID) {
            RecordReached("ForgedKeyBlockRefused");
        }
    }
    template <class TRecord>
    void ReadWhole(const TRecord* record)
    {
        if (record == nullptr) {
            return;
        }
        const volatile unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
        unsigned sum = 0;
        for (size_t i = 0; i < sizeof(TRecord); i++) {
            sum += bytes[i];
        }
        g_sink = g_sink + sum;
    }
};

// The real user API object; every package it hands to the response dispatch is checked
// against the topic it came on first.
class CWatchedUserApi : public CVemraFtdcUserApiImpl
{
public:
    using CVemraFtdcUserApiImpl::CVemraFtdcUserApiImpl;

    void HandleResponse(CFTDCPackage* package, unsigned short series) override
    {
        // A package of a subscribed topic reaches the dispatch only through its subscriber,
        // on the next sequence number of the topic, and once.
        CVemraFtdcUserSubscriber* subscriber = GetSubscriber(package->GetSequenceSeries());
        if (subscriber != nullptr) {
            FUZZ_CHECK(series == package->GetSequenceSeries());
            const long long count = subscriber->GetReceivedCount();
            const long long number = package->GetSequenceNumber();
            FUZZ_CHECK(count >= 0);
            FUZZ_CHECK(number == count + 1);
            FUZZ_CHECK(m_delivered[series].insert(number).second);
        }
        CVemraFtdcUserApiImpl::HandleResponse(package, series);
    }

    // The operations that may move a topic's count back, and so make its later numbers
    // new again: a new session (dialog and query topics restart), a dissemination
    // notice, a login answer with a new trading day.
    CSession* CreateSession(CChannel* channel, bool isListener) override
    {
        CSession* session = CVemraFtdcUserApiImpl::CreateSession(channel, isListener);
        ForgetBeyondCounts();
        return session;
    }
    void OnIntlRtnDissemination(CFTDCPackage* package, unsigned short series) override
    {
        CVemraFtdcUserApiImpl::OnIntlRtnDissemination(package, series);
        ForgetBeyondCounts();
    }
    int HandlePackage(CFTDCPackage* package, CFTDCSession* session) override
    {
        const int result = CVemraFtdcUserApiImpl::HandlePackage(package, session);
        ForgetBeyondCounts();
        CheckUdpLogin(package);
        return result;
    }

    // UDP mode: the feed's receiver, and the session ids accepted login answers gave it.
    CUdpMDUserApiImplBase* udpReceiver = nullptr;
    std::set<unsigned int> udpLoginIds;

private:
    // An accepted login answer (error 0) gives its session id to the receiver's login.
    void CheckUdpLogin(CFTDCPackage* package)
    {
        CFTDRspUserLoginField login;
        CFTDRspInfoField info;
        if (udpReceiver == nullptr || package->GetTransactionId() != kRspUserLogin ||
            package->GetSingleField(&CFTDRspUserLoginField::m_Describe, &login) <= 0 ||
            package->GetSingleField(&CFTDRspInfoField::m_Describe, &info) <= 0 ||
            info.ErrorID != 0) {
            return;
        }
        const unsigned int id = static_cast<unsigned int>(login.SessionID);
        FUZZ_CHECK(CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(udpReceiver) == id);
        udpLoginIds.insert(id);
    }
    static const unsigned int kRspUserLogin = 0x3001;

    void ForgetBeyondCounts()
    {
        for (auto& entry : m_delivered) {
            CVemraFtdcUserSubscriber* subscriber = GetSubscriber(entry.first);
            const long long count = subscriber != nullptr ? subscriber->GetReceivedCount() : 0;
            entry.second.erase(entry.second.upper_bound(count), entry.second.end());
        }
    }

    std::map<unsigned short, std::set<long long>> m_delivered;
};

const VEMRA_TE_RESUME_TYPE kResumeTypes[] = {VEMRA_TERT_RESTART, VEMRA_TERT_RESUME,
                                             VEMRA_TERT_QUICK};

// A UDP socket on the loopback interface: the multicast mode's front connection uses its
// descriptor as its id, so the front's local address reads 127.0.0.1 and the receiver
// joins groups there only.
int LoopbackSocket()
{
    static const int fd = [] {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            perror("loopback socket");
            abort();
        }
        return s;
    }();
    return fd;
}

// The front's answer to the handshake: the data key under the front's private key.
TFrontBytes HandshakeBlock(const TFrontBytes& key)
{
    static std::map<TFrontBytes, TFrontBytes> made;
    auto found = made.find(key);
    if (found != made.end()) {
        return found->second;
    }
    if (made.size() >= 256) {
        made.clear();
    }
    TFrontBytes block = CUserApiFront::PrivateEncrypt(key);
    made[key] = block;
    return block;
}

// An FTDC package as the front sends it, with the version the input gives, plain or
// zero-run coded.
TFrontBytes FrontFrame(uint32_t tid, const TFrontBytes& body, uint8_t version, bool zeroRun)
{
    TFrontBytes frame = EncodeFrontPackage(tid, 0, 0, 0, body);
    // XMP header (4), compression header (2), then the FTDC header, version first.
    frame[6] = version;
    if (!zeroRun) {
        return frame;
    }
    TFrontBytes coded(2 * (frame.size() - 6) + 1);
    unsigned long codedLength = coded.size();
    CompressUtil::Zerocompress(frame.data() + 6, frame.size() - 6, coded.data(), codedLength);
    const size_t content = 2 + codedLength;
    if (content > 0xFFFF) {
        return frame;
    }
    TFrontBytes out = {
        0x02, 0x00, static_cast<uint8_t>(content >> 8), static_cast<uint8_t>(content), 0x01, 0x03};
    out.insert(out.end(), coded.begin(), coded.begin() + static_cast<long>(codedLength));
    return out;
}

class CFrontPlay
{
public:
    CFrontPlay(uint8_t setup, bool udp, const std::string& prefix)
        : m_multicast((setup & 1) != 0 && !udp),
          m_api(new CWatchedUserApi(prefix.c_str(), new CSelectReactor(), udp || m_multicast,
                                    m_multicast))
    {
        m_spy.api = m_api;
        m_spy.impl = m_api;
        m_spy.setup = setup;
        m_api->RegisterSpi(&m_spy);
        const int privateTopic = (setup >> 1) & 3;
        const int publicTopic = (setup >> 3) & 3;
        if (privateTopic != 0) {
            m_api->SubscribePrivateTopic(kResumeTypes[privateTopic - 1]);
        }
        if (publicTopic != 0) {
            m_api->SubscribePublicTopic(kResumeTypes[publicTopic - 1]);
        }
        if (m_multicast) {
            char front[] = "tcp://127.0.0.1:1";
            m_api->RegisterFront(front);
            m_receiver = CUserApiImplTestAccess::GetMulticastMDUserApiForTest(m_api);
            FUZZ_CHECK(m_receiver != nullptr);
            // Only the front connection's own interface is a candidate.
            CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {});
            m_spy.Request(3);
        }
        if (udp) {
            char front[] = "tcp://127.0.0.1:1";
            m_api->RegisterFront(front);
            m_udpReceiver = CUserApiImplTestAccess::GetUdpMDUserApiForTest(m_api);
            FUZZ_CHECK(m_udpReceiver != nullptr);
            m_api->udpReceiver = m_udpReceiver;
        }
        // The session is made here, never by a connect attempt.
        m_api->EnableConnecter(false);
        Connect();
    }

    ~CFrontPlay()
    {
        Drain();
        m_spy.released = true;
        m_api->Release();
    }

    void Reads(const Bytes& bytes, size_t step)
    {
        CFTDCSession* session = Session();
        if (session == nullptr || bytes.empty()) {
            return;
        }
        if (step == 0) {
            step = bytes.size();
        }
        const long reads = static_cast<long>((bytes.size() + step - 1) / step);
        if (!m_work.Take(reads * CUnitWork::kRead +
                         static_cast<long>(bytes.size() / CUnitWork::kBytesPerUnit))) {
            return;
        }
        for (size_t at = 0; at < bytes.size(); at += step) {
            m_channel->AddInput(bytes.data() + at, std::min(step, bytes.size() - at));
        }
        ReadAll(session);
        Drain();
    }

    // A handshake answer; forged: its key block has a flipped byte (see CFrontSpy).
    void Handshake(const Bytes& frame, bool forged)
    {
        m_spy.forgedAnswer = forged;
        Reads(frame, 0);
        m_spy.forgedAnswer = false;
    }

    // The socket's room from now on, for this connection and the next ones.
    void WriteRoom(size_t room, size_t step)
    {
        m_room = room;
        m_step = step;
        if (Session() != nullptr) {
            m_channel->SetWriteRoom(room, step);
        }
    }

    void ClosePeer(bool readsFail, bool writesFail)
    {
        CFTDCSession* session = Session();
        if (session == nullptr) {
            return;
        }
        m_channel->ClosePeer(readsFail, writesFail);
        ReadAll(session);
        Drain();
    }

    // What the reactor does between events: publish what waits when the socket is idle
    // (GetIds) and write while the socket takes bytes. When the socket takes everything,
    // nothing accepted is left behind: every login has been written.
    void Pump()
    {
        for (int pass = 0; pass < 4096; pass++) {
            CFTDCSession* session = Session();
            if (session == nullptr || !m_work.Take(CUnitWork::kPass)) {
                break;
            }
            const size_t before = m_channel->Written();
            int readId = 0;
            int writeId = 0;
            session->GetIds(&readId, &writeId);
            if (writeId != 0) {
                session->HandleOutput();
            }
            if (m_channel->Written() == before) {
                break;
            }
        }
        CFTDCSession* session = Session();
        if (session != nullptr && m_room == CFuzzChannel::kNoLimit &&
            m_step == CFuzzChannel::kNoLimit && !m_channel->WritesFail() && !m_work.Spent() &&
            !session->IsChannelWriteBusy()) {
            FUZZ_CHECK(m_channel->logins.empty());
        }
        Drain();
    }

    void Reconnect(int reason)
    {
        if (!m_work.Take(CUnitWork::kConnection)) {
            return;
        }
        CFTDCSession* session = Session();
        if (session != nullptr) {
            session->Disconnect(reason);
        }
        Drain();
        Connect();
    }

    void Clock(unsigned seconds)
    {
        if (!m_work.Take(CUnitWork::kClock)) {
            return;
        }
        CMonotonicClockTestAccess::AdvanceForTest(static_cast<uint64_t>(seconds) * 1000);
        FireTimers(m_api->GetReactor());
        if (m_receiver != nullptr) {
            FireTimers(m_receiver->GetReactor());
        }
        if (m_udpReceiver != nullptr) {
            FireTimers(m_udpReceiver->GetReactor());
        }
        Drain();
    }

    void Datagram(uint32_t group, uint16_t port, bool otherPort, const Bytes& bytes)
    {
        if (m_receiver == nullptr || !m_work.Take(CUnitWork::kDatagram)) {
            return;
        }
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0) {
            return;
        }
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in source = {};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        source.sin_port = htons(static_cast<uint16_t>(otherPort ? port + 1 : port));
        in_addr loopback = {};
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        unsigned char ttl = 0;
        sockaddr_in target = {};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(group);
        target.sin_port = htons(port);
        // Multicast only, and never off this host: loopback interface, time to live 0.
        if (IN_MULTICAST(group) &&
            bind(s, reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0 &&
            setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)) == 0 &&
            setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) == 0) {
            sendto(s, bytes.data(), bytes.size(), MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&target), sizeof(target));
        }
        close(s);
        m_receiver->HandleInput();
        Drain();
    }

    void Request(int which, int count = 1)
    {
        const long cost = which == 5   ? CUnitWork::kLongList
                          : which == 1 ? CUnitWork::kLogin
                                       : CUnitWork::kRequest;
        for (int i = 0; i < count && m_work.Take(cost); i++) {
            m_spy.Request(which);
        }
        Drain();
    }

    // Charges a record, or a handshake answer; false once the unit's work is spent.
    bool TakeRecord() { return m_work.Take(CUnitWork::kRecord); }
    bool TakeHandshake() { return m_work.Take(CUnitWork::kHandshake); }

    // What must hold between reads: no topic count below zero.
    void Check()
    {
        for (unsigned short series = 1; series <= 4; series++) {
            CVemraFtdcUserSubscriber* subscriber = m_api->GetSubscriber(series);
            if (subscriber != nullptr) {
                FUZZ_CHECK(subscriber->GetReceivedCount() >= 0);
                FUZZ_CHECK(subscriber->GetResumeSequenceNo() >= -2);
            }
        }
    }

private:
    CFTDCSession* Session() { return CurrentSession(m_api); }

    // Reads until the delivered bytes are read (and, once the front closed, the failed
    // read) or the session ends.
    void ReadAll(CFTDCSession* session)
    {
        for (int reads = 0; (m_channel->HasInput() || m_channel->ReadsFail()) &&
                            !session->IsDisconnected() && reads < 100000;
             reads++) {
            session->HandleInput();
        }
    }

    // A connected channel becomes the object's session as on its reactor thread.
    void Connect()
    {
        m_channel = new CFrontChannel(m_multicast ? LoopbackSocket() : 4000, &m_work);
        m_spy.channel = m_channel;
        m_channel->SetWriteRoom(m_room, m_step);
        m_api->HandleEvent(EV_CHANNEL_CONNECTED, 0, m_channel);
        // The receiver's connecter finds the feed while the front is connected.
        if (m_udpReceiver != nullptr &&
            CMarketDataReceiverTestAccess::GetSessionIDForTest(m_udpReceiver) == 0) {
            m_udpReceiver->HandleEvent(EV_PTOP_CHANNEL_READY, 0,
                                       new CDatagramChannel(&m_udpWrites));
        }
        Drain();
    }

    // The events the object's reactors would deliver next (a finished session's deletion,
    // the multicast receiver's group announcement and joins).
    void Drain()
    {
        for (int pass = 0; pass < 16; pass++) {
            static_cast<CEventDispatcher*>(m_api->GetReactor())->DispatchEvents();
            if (m_receiver != nullptr) {
                static_cast<CEventDispatcher*>(m_receiver->GetReactor())->DispatchEvents();
            }
            if (m_udpReceiver != nullptr) {
                static_cast<CEventDispatcher*>(m_udpReceiver->GetReactor())->DispatchEvents();
            }
        }
        CheckUdpReceiver();
    }

    // UDP mode: the receiver writes nothing but logins for ids login answers gave it, and
    // a lost front session leaves it without session and login id.
    void CheckUdpReceiver()
    {
        if (m_udpReceiver == nullptr || m_spy.released) {
            return;
        }
        for (const std::string& write : m_udpWrites) {
            bool known = false;
            for (unsigned int id : m_api->udpLoginIds) {
                known =
                    known || write == "`0x00003000" + std::to_string(static_cast<int>(id)) + "~";
            }
            FUZZ_CHECK(known);
            RecordReached("UdpLoginPassed");
        }
        m_udpWrites.clear();
        if (m_spy.frontLost) {
            m_spy.frontLost = false;
            FUZZ_CHECK(CMarketDataReceiverTestAccess::GetSessionIDForTest(m_udpReceiver) == 0);
            FUZZ_CHECK(CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(m_udpReceiver) == 0);
            RecordReached("UdpForcedDisconnect");
        }
    }

    static void FireTimers(CReactor* reactor)
    {
        reactor->SyncTime();
        reactor->CheckTimer();
    }

    bool m_multicast;
    CFrontSpy m_spy;
    CWatchedUserApi* m_api;
    CMulticastMDUserApiImplBase* m_receiver = nullptr;
    CUdpMDUserApiImplBase* m_udpReceiver = nullptr;
    std::vector<std::string> m_udpWrites;  // by the receiver's sessions, not yet checked
    CFrontChannel* m_channel = nullptr;    // owned by the session
    size_t m_room = CFuzzChannel::kNoLimit;
    size_t m_step = CFuzzChannel::kNoLimit;
    CUnitWork m_work;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Timers fire only when an input moves the clock.
    static CMonotonicClockTestAccess::CHold hold;
    if (size < 1 || size > 65536) {
        return -1;
    }
    // A fresh flow directory per input: the counter files start empty.
    const std::string prefix = ScratchDirectory() + "front/";
    std::error_code ignored;
    std::filesystem::remove_all(prefix, ignored);
    std::filesystem::create_directories(prefix, ignored);

    CFuzzReader input(data, size);
    const uint8_t setup = input.U8();
    const bool udp = size > 1 && data[1] == 9;
    if (udp) {
        input.U8();
    }
    CFrontPlay play(setup, udp, prefix);
    while (input.Left() > 0 && play.TakeRecord()) {
        switch (input.U8()) {
        case 0: {
            const size_t length = input.U16();
            const size_t step = input.U8();
            play.Reads(input.Take(length), step);
            break;
        }
        case 1: {
            const uint8_t version = input.U8();
            const uint8_t flags = input.U8();
            const Bytes key = input.Take(std::min<size_t>(input.U8(), 64));
            const bool flipped = (flags & 8) != 0;
            const size_t position = flipped ? input.U8() : 0;
            if (!play.TakeHandshake()) {
                break;
            }
            TFrontBytes block = HandshakeBlock(key);
            if (flipped && !block.empty()) {
                block[position % block.size()] ^= 0xFF;
            }
            const bool forged = flipped && (flags & 3) == 0 &&
                                version >= HANDSHAKE_MIN_FRONT_VERSION &&
                                block.size() == static_cast<size_t>(HANDSHAKE_RSA_BLOCK_SIZE);
            TFrontBytes body = CUserApiFront::RspInfo((flags & 2) ? 1 : 0, "");
            const TFrontBytes handshake = CUserApiFront::RspApiHandshake(
                block, static_cast<int32_t>(block.size() + (flags & 1)));
            body.insert(body.end(), handshake.begin(), handshake.end());
            play.Handshake(FrontFrame(0x3026, body, version, (flags & 4) != 0), forged);
            break;
        }
        case 2: {
            play.Reconnect(input.U16());
            break;
        }
        case 3:
            play.Clock(input.U16());
            break;
        case 4: {
            const uint32_t group = (static_cast<uint32_t>(input.U16()) << 16) | input.U16();
            const uint16_t port = input.U16();
            const uint8_t flags = input.U8();
            const size_t length = input.U16();
            play.Datagram(group, port, (flags & 1) != 0, input.Take(length));
            break;
        }
        case 5:
            play.Request(input.U8());
            break;
        case 6: {
            const uint16_t room = input.U16();
            const uint8_t step = input.U8();
            play.WriteRoom(room == 0xFFFF ? CFuzzChannel::kNoLimit : room,
                           step == 0 ? CFuzzChannel::kNoLimit : step);
            break;
        }
        case 7: {
            const uint8_t flags = input.U8();
            play.ClosePeer((flags & 1) != 0, (flags & 2) != 0);
            break;
        }
        case 8: {
            const uint8_t which = input.U8();
            play.Request(which, std::min<int>(input.U16(), 1024));
            break;
        }
        default:
            break;
        }
        play.Pump();
        play.Check();
    }
    return 0;
}
