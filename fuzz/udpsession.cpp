// The session side of the UDP market-data feed: a receiver (CUdpMDUserApiImplBase, new for
// each input) and its datagram sessions, played from the input as its reactor thread would
// see them: a channel ready from the connecter, datagrams the front sends (records, login
// answers, heartbeats and what is none of these), the login the user API asks for, the
// login timer, the forced disconnection when the front session is lost, a socket that
// fails and the events the session's layers raise (a bad package among them).
//
// The target keeps what the receiver promises and aborts when it breaks: at most one
// session; every datagram it writes is the login "`0x00003000<id>~" for the id last asked
// for; a login goes out at once when asked on a session, and again at each timer pass
// until a login answer arrives (none after it, none without a session or an id); a
// forced disconnection drops the session and the id; a failed read drops the session; the
// layers' heartbeat and bad-package events leave it be. With VEMRA_FUZZ_CALLBACKS_FILE set,
// the name of every road of udpsession.paths taken is appended to that file once (the
// corpus replay checks them).
//
// Input: records {op, ...}; numbers big-endian.
//   op 0   the connecter's channel is ready: a new session (when there is none)
//   op 1   datagram: length u16, bytes (read as a datagram socket reads: what is beyond the
//          session's receive size is lost)
//   op 2   login answer for id u32 (a datagram "`0x00003001<id>~")
//   op 3   the user API logs in on the front: front session id u32
//   op 4   clock: seconds u16: the monotonic clock moves on, due timers fire
//   op 5   the front session is lost: forced disconnection
//   op 6   the socket: flags u8 (bit 0 reads fail from now on, bit 1 writes fail)
//   op 7   an event of the session's layers: which u8 (0 heartbeat timeout, 1 heartbeat
//          failed, 2 bad package of the heartbeat layer, 3 bad package of the record
//          layer, 4 read failure, 5 write failure, other: an unknown id)
//   other  nothing
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "VemraFtdcUserApi.h"
#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSession.h"
#include "comm/ptopudpheartbeatprotocol/PTOPUdpHeartBeatProtocol.h"
#include "foundation/event/EventDispatcher.h"
#include "foundation/event/SelectReactor.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "support/MonotonicClockTestAccess.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/udpmdprotocol/UdpMDProtocol.h"

namespace {

volatile unsigned g_sink;

class CRecordsSpi : public CVemraFtdcUserSpi
{
public:
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* record) override
    {
        FUZZ_CHECK(strnlen(record->InstrumentID, sizeof(record->InstrumentID)) <
                   sizeof(record->InstrumentID));
        g_sink = g_sink + static_cast<unsigned>(record->Volume);
        RecordReached("DepthDelivered");
    }
    void OnRtnForQuoteRsp(CVemraFtdcForQuoteRspField* record) override
    {
        FUZZ_CHECK(strnlen(record->InstrumentID, sizeof(record->InstrumentID)) <
                   sizeof(record->InstrumentID));
        RecordReached("ForQuoteDelivered");
    }
};

// The user API object whose depth store the records complete, shared by every input.
CVemraFtdcUserApiImpl* UserApi()
{
    static CRecordsSpi spi;
    static CVemraFtdcUserApiImpl* api = [] {
        CVemraFtdcUserApiImpl* made = static_cast<CVemraFtdcUserApiImpl*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(ScratchDirectory().c_str(), false, false));
        made->RegisterSpi(&spi);
        return made;
    }();
    return api;
}

// The receiver's socket (a datagram channel): every write that goes is kept.
class CDatagramChannel : public CFuzzChannel
{
public:
    CDatagramChannel() : CFuzzChannel(CT_PTOPUDP) {}
    std::vector<std::string> writes;

protected:
    int WriteImp(int length, char* data) override
    {
        const int written = CFuzzChannel::WriteImp(length, data);
        if (written > 0) {
            writes.emplace_back(data, static_cast<size_t>(written));
        }
        return written;
    }
};

std::string LoginText(unsigned int id)
{
    return "`0x00003000" + std::to_string(static_cast<int>(id)) + "~";
}

class CFeedPlay
{
public:
    CFeedPlay() : m_receiver(new CUdpMDUserApiImplBase(new CSelectReactor()))
    {
        m_receiver->RegFtdcTcpUserApiImpl(UserApi());
    }
    ~CFeedPlay()
    {
        Drain();
        m_receiver->Release();
    }

    void Connect()
    {
        if (m_receiver->GetSessionCount() > 0) {
            return;
        }
        m_channel = new CDatagramChannel();
        m_receiver->HandleEvent(EV_PTOP_CHANNEL_READY, 0, m_channel);
        Drain();
        FUZZ_CHECK(m_receiver->GetSessionCount() == 1);
        m_answered = false;
        m_writesFail = false;
    }

    void Datagram(const Bytes& bytes)
    {
        CPTOPUdpSession* session = Session();
        if (session == nullptr || bytes.empty()) {
            return;
        }
        const std::string answerTag = "`0x00003001";
        if (bytes.size() != 2 && bytes.size() >= answerTag.size() &&
            memcmp(bytes.data(), answerTag.data(), answerTag.size()) == 0) {
            m_answered = true;
        }
        m_channel->AddInput(bytes.data(), bytes.size());
        session->HandleInput();
        Drain();
        // A datagram never ends the session.
        FUZZ_CHECK(Session() != nullptr);
    }

    void Login(unsigned int id)
    {
        m_loginId = id;
        m_receiver->ReqUdpUserLogin(id);
        Drain();
        FUZZ_CHECK(CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(m_receiver) == id);
        ExpectLogins(Session() != nullptr && !m_writesFail ? 1 : 0);
        if (Session() != nullptr) {
            RecordReached("LoginSent");
        }
    }

    void Clock(unsigned seconds)
    {
        const bool due = seconds > 0 && Session() != nullptr && m_loginId != 0;
        CMonotonicClockTestAccess::AdvanceForTest(static_cast<uint64_t>(seconds) * 1000);
        CReactor* reactor = m_receiver->GetReactor();
        reactor->SyncTime();
        reactor->CheckTimer();
        Drain();
        ExpectLogins(due && !m_answered && !m_writesFail ? 1 : 0);
        if (due) {
            RecordReached(m_answered ? "AnsweredNoLogin" : "LoginResent");
        }
    }

    void ForceDisconnect()
    {
        const bool had = Session() != nullptr;
        m_receiver->forceSessionDisconnected();
        Drain();
        FUZZ_CHECK(Session() == nullptr);
        if (had) {
            m_loginId = 0;
            RecordReached("ForcedDisconnect");
        }
        FUZZ_CHECK(CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(m_receiver) ==
                   m_loginId);
        m_channel = nullptr;
    }

    void SocketFails(bool reads, bool writes)
    {
        CPTOPUdpSession* session = Session();
        if (session == nullptr) {
            return;
        }
        m_channel->ClosePeer(reads, writes);
        m_writesFail = m_writesFail || writes;
        if (reads) {
            session->HandleInput();
            Drain();
            FUZZ_CHECK(Session() == nullptr);
            RecordReached("ReadFailed");
            LeftSession();
        }
    }

    void LayerEvent(uint8_t which)
    {
        static const int kEvents[] = {EV_PTOP_HEARTBEAT_TIMEOUT, EV_PTOP_HEARTBEAT_FAILED,
                                      EV_PTOP_BAD_PACKAGE,       EV_UDPMD_BAD_PACKAGE,
                                      EV_CHANNEL_READ_ERROR,     EV_CHANNEL_WRITE_ERROR};
        CPTOPUdpSession* session = Session();
        if (session == nullptr) {
            return;
        }
        const int count = static_cast<int>(sizeof(kEvents) / sizeof(kEvents[0]));
        const int id = which < count ? kEvents[which] : 0x5000 + which;
        const bool ends = id == EV_CHANNEL_READ_ERROR || id == EV_CHANNEL_WRITE_ERROR;
        session->HandleEvent(id, 0, nullptr);
        Drain();
        FUZZ_CHECK((Session() == nullptr) == ends);
        if (ends) {
            LeftSession();
        } else if (id == EV_PTOP_BAD_PACKAGE || id == EV_UDPMD_BAD_PACKAGE) {
            RecordReached("BadPackageKept");
        }
    }

    // Nothing is written but what the model expects.
    void Check()
    {
        ExpectLogins(0);
        FUZZ_CHECK(m_receiver->GetSessionCount() <= 1);
    }

private:
    // The receiver's current session, null when it has none.
    CPTOPUdpSession* Session()
    {
        const unsigned int id = CMarketDataReceiverTestAccess::GetSessionIDForTest(m_receiver);
        if (id == 0) {
            FUZZ_CHECK(m_receiver->GetSessionCount() == 0);
            return nullptr;
        }
        return m_receiver->GetSession(id);
    }

    // The session ended: its channel is gone with it, a new one starts unanswered.
    void LeftSession()
    {
        if (Session() == nullptr) {
            m_channel = nullptr;
            m_answered = false;
            m_writesFail = false;
        }
    }

    void ExpectLogins(size_t count)
    {
        if (m_channel == nullptr) {
            return;
        }
        FUZZ_CHECK(m_channel->writes.size() == count);
        for (const std::string& write : m_channel->writes) {
            FUZZ_CHECK(write == LoginText(m_loginId));
        }
        m_channel->writes.clear();
    }

    // The events the receiver's reactor would deliver next (posted logins and forced
    // disconnections).
    void Drain()
    {
        for (int pass = 0; pass < 4; pass++) {
            static_cast<CEventDispatcher*>(m_receiver->GetReactor())->DispatchEvents();
        }
    }

    CUdpMDUserApiImplBase* m_receiver;
    CDatagramChannel* m_channel = nullptr;  // owned by the session
    unsigned int m_loginId = 0;
    bool m_answered = false;
    bool m_writesFail = false;
};

uint32_t U32(CFuzzReader& input)
{
    const uint32_t high = input.U16();
    return (high << 16) | input.U16();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Timers fire only when an input moves the clock.
    static CMonotonicClockTestAccess::CHold hold;
    if (size > 65536) {
        return -1;
    }
    UserApi();
    CFuzzReader input(data, size);
    CFeedPlay play;
    while (input.Left() > 0) {
        switch (input.U8()) {
        case 0:
            play.Connect();
            break;
        case 1:
            play.Datagram(input.Take(input.U16()));
            break;
        case 2: {
            const std::string answer =
                "`0x00003001" + std::to_string(static_cast<int>(U32(input))) + "~";
            play.Datagram(Bytes(answer.begin(), answer.end()));
            break;
        }
        case 3:
            play.Login(U32(input));
            break;
        case 4:
            play.Clock(input.U16());
            break;
        case 5:
            play.ForceDisconnect();
            break;
        case 6: {
            const uint8_t flags = input.U8();
            play.SocketFails((flags & 1) != 0, (flags & 2) != 0);
            break;
        }
        case 7:
            play.LayerEvent(input.U8());
            break;
        default:
            break;
        }
        play.Check();
    }
    return 0;
}
