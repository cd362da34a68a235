// The UDP market-data receiver against a loopback datagram front: the login with the
// front session id (repeated until answered, replaced by a new id, held back after the
// front session is lost), and depth records completed from the store.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "comm/network/Channel.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionFactory.h"
#include "foundation/event/SelectReactor.h"
#include "ftdfield/FTDFields.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

// A depth record of 26 fields: numeric fields "0", texts as given, some fields replaced.
std::string DepthRecord(const char* instrument, const std::map<int, std::string>& fields)
{
    std::string record = "`";
    for (int i = 1; i <= 26; i++) {
        std::string value = "0";
        if (i == 2) {
            value = instrument;
        } else if (i == 15) {
            value = "09:30:00";
        } else if (i == 21) {
            value = "";
        } else if (i == 26) {
            value = "20261213";
        }
        auto found = fields.find(i);
        record += (found != fields.end() ? found->second : value) + "^";
    }
    return record + "~";
}

class UdpMDReceiver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_front.Bound());
        m_prefix = MakeTempPrefix();
        m_api = static_cast<CVemraFtdcUserApiImplBase*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), true, false));
        m_api->RegisterSpi(&m_spi);
        m_receiver = new CUdpMDUserApiImplBase(new CSelectReactor());
        std::string address = "udpp://127.0.0.1:" + std::to_string(m_front.Port());
        m_receiver->RegisterFront(const_cast<char*>(address.c_str()));
        m_receiver->RegFtdcTcpUserApiImpl(m_api);
        m_receiver->Init();
        ASSERT_TRUE(WaitFor([&] {
            return CMarketDataReceiverTestAccess::GetSessionIDForTest(m_receiver) != 0;
        })) << "the receiver never made its UDP session with the front 127.0.0.1:"
            << m_front.Port();
    }
    void TearDown() override
    {
        if (m_receiver != nullptr) {
            m_receiver->Release();
        }
        if (m_api != nullptr) {
            m_api->Release();
        }
        if (!m_prefix.empty()) {
            std::string command = "rm -rf '" + m_prefix + "'";
            EXPECT_EQ(0, system(command.c_str()));
        }
    }
    // Lets the receiver's login timer see at least two more seconds pass.
    void LetTwoSecondsPass()
    {
        CMonotonicClockTestAccess::AdvanceForTest(2100);
        ASSERT_TRUE(m_receiver->GetReactor()->WaitForPasses(3, TestTimeLeftMs()))
            << "the receiver's thread made no more passes of its loop";
    }
    // The next datagram to the front before the test's deadline (empty when none came), with
    // its sender.
    std::string NextLogin(sockaddr_in* from = nullptr) { return m_front.Await(from); }
    // Takes datagrams until the login want comes (true), or the test's deadline.
    bool AwaitLogin(const std::string& want)
    {
        auto end = WaitEnd();
        return WaitFor([&] { return m_front.ReceiveBefore(end) == want; });
    }

    std::string m_prefix;
    CMdRecordingSpi m_spi;
    CVemraFtdcUserApiImplBase* m_api = nullptr;
    CUdpMDUserApiImplBase* m_receiver = nullptr;
    CLoopbackUdp m_front;
};

// The same receiver on a clock that only the test moves, from before the receiver's reactor
// is made: its timers come due at the millisecond the test steps the clock to.
class UdpMDReceiverHeldClock : public UdpMDReceiver
{
protected:
    // ms on the test's clock, then two passes of the receiver's reactor: the second begins
    // after the step and fires what came due.
    void Step(unsigned int ms)
    {
        CMonotonicClockTestAccess::AdvanceForTest(ms);
        ASSERT_TRUE(m_receiver->GetReactor()->WaitForPasses(2, TestTimeLeftMs()))
            << "the receiver's thread made no whole pass after the clock moved " << ms << " ms";
    }

    CMonotonicClockTestAccess::CHold m_hold;
};

TEST_F(UdpMDReceiver, LoginGoesOutWithTheFrontSessionIdUntilAnswered)
{
    // A session but no front login yet: nothing is sent.
    ASSERT_NO_FATAL_FAILURE(LetTwoSecondsPass());
    EXPECT_EQ("", m_front.Receive(20));

    m_receiver->ReqUdpUserLogin(77);
    sockaddr_in client;
    ASSERT_EQ("`0x0000300077~", NextLogin(&client)) << "the login with the front session id";
    ASSERT_NO_FATAL_FAILURE(LetTwoSecondsPass());
    ASSERT_EQ("`0x0000300077~", NextLogin()) << "the login repeated after two seconds";

    // A new front login replaces the id at once.
    m_receiver->ReqUdpUserLogin(78);
    ASSERT_TRUE(AwaitLogin("`0x0000300078~")) << "no login with the new front session id 78";

    // Records are taken before the answer; after the answer no login is repeated.
    ASSERT_TRUE(m_front.SendTo(DepthRecord("IF1", {}), client));
    ASSERT_TRUE(m_spi.WaitDepth(1)) << "the record before the login's answer";
    ASSERT_TRUE(m_front.SendTo("`0x0000300178~", client));
    ASSERT_TRUE(m_front.SendTo(DepthRecord("IF1", {}), client));
    ASSERT_TRUE(m_spi.WaitDepth(2)) << "the record after the login's answer";
    // Drains what came before the answer: no login follows it.
    ASSERT_TRUE(WaitFor([&] { return m_front.Receive(20).empty(); }))
        << "the receiver kept sending until the deadline after the login's answer";
    ASSERT_NO_FATAL_FAILURE(LetTwoSecondsPass());
    EXPECT_EQ("", m_front.Receive(20));

    // The front session is lost: the UDP session is dropped, a new one is made on a new
    // channel, and no login goes out until the next front login.
    unsigned int first = CMarketDataReceiverTestAccess::GetSessionIDForTest(m_receiver);
    m_receiver->forceSessionDisconnected();
    EXPECT_EQ(0u, CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(m_receiver));
    ASSERT_TRUE(WaitFor([&] {
        CMonotonicClockTestAccess::AdvanceForTest(100);
        unsigned int now = CMarketDataReceiverTestAccess::GetSessionIDForTest(m_receiver);
        return now != 0 && now != first;
    })) << "no new UDP session after the front session was lost";
    EXPECT_EQ(1, m_receiver->GetSessionCount());
    ASSERT_NO_FATAL_FAILURE(LetTwoSecondsPass());
    EXPECT_EQ("", m_front.Receive(20));
    m_receiver->ReqUdpUserLogin(79);
    sockaddr_in second;
    ASSERT_EQ("`0x0000300079~", NextLogin(&second)) << "the new session's login";
    EXPECT_NE(client.sin_port, second.sin_port);
}

TEST_F(UdpMDReceiver, DepthRecordsAreCompletedFromTheStore)
{
    CFTDDepthMarketDataField stored;
    memset(&stored, 0, sizeof(stored));
    strcpy(stored.InstrumentID, "IF1");
    strcpy(stored.TradingDay, "20261212");
    strcpy(stored.ExchangeID, "CFX");
    stored.UpperLimitPrice = 4000;
    stored.PreSettlementPrice = 3900;
    stored.LastPrice = 1;
    stored.Volume = 100;
    stored.BidPrice2 = 10;
    stored.BidVolume2 = 3;
    stored.AskPrice5 = 11;
    stored.BandingUpperPrice = 5;
    m_api->OnRtnDepthMarketData(&stored, 0);

    m_receiver->ReqUdpUserLogin(5);
    sockaddr_in client;
    ASSERT_EQ("`0x000030005~", NextLogin(&client)) << "the login with the front session id";
    // Upper limit without value, previous settlement zero (absent), exchange empty.
    ASSERT_TRUE(m_front.SendTo(DepthRecord("IF1", {{3, "2.5"}, {4, "0"}, {10, "7"}, {22, "\xFF"}}),
                               client));
    // Upper limit given: delivered and learnt.
    ASSERT_TRUE(m_front.SendTo(DepthRecord("IF1", {{22, "4123.5"}, {21, "CFX"}}), client));
    ASSERT_TRUE(m_front.SendTo(DepthRecord("IF1", {{22, "\xFF"}}), client));
    // A new instrument: delivered as read and stored.
    ASSERT_TRUE(m_front.SendTo(DepthRecord("IH9", {{21, "SSE"}, {3, "0.0000000001"}}), client));
    ASSERT_TRUE(m_front.SendTo(DepthRecord("IH9", {}), client));
    ASSERT_TRUE(m_front.SendTo("#20261213^IF1^Q1^09:00:01^20261213^CFX^~", client));
    // A heartbeat and a record of no known kind are dropped.
    ASSERT_TRUE(m_front.SendTo("ab", client));
    ASSERT_TRUE(m_front.SendTo("x1^~", client));
    // The quote comes last, after the five depth records, on the receiver's one thread.
    ASSERT_TRUE(m_spi.WaitQuotes(1)) << m_spi.DepthCount() << " depth records and no quote "
                                     << "reached the application";
    std::vector<CVemraFtdcDepthMarketDataField> d = m_spi.Depth();
    ASSERT_EQ(5u, d.size());

    EXPECT_STREQ("20261212", d[0].TradingDay);
    EXPECT_STREQ("CFX", d[0].ExchangeID);
    EXPECT_EQ(4000.0, d[0].UpperLimitPrice);
    EXPECT_EQ(3900.0, d[0].PreSettlementPrice);
    EXPECT_EQ(2.5, d[0].LastPrice);
    EXPECT_EQ(7, d[0].Volume);
    EXPECT_EQ(10.0, d[0].BidPrice2);
    EXPECT_EQ(3, d[0].BidVolume2);
    EXPECT_EQ(11.0, d[0].AskPrice5);
    EXPECT_EQ(0.0, d[0].BandingUpperPrice);
    EXPECT_EQ(4123.5, d[1].UpperLimitPrice);
    EXPECT_EQ(4123.5, d[2].UpperLimitPrice);
    EXPECT_STREQ("", d[3].TradingDay);
    EXPECT_STREQ("SSE", d[3].ExchangeID);
    EXPECT_EQ(0.0, d[3].LastPrice);
    EXPECT_EQ(0.0, d[3].BidPrice2);
    EXPECT_STREQ("SSE", d[4].ExchangeID);

    std::vector<CVemraFtdcForQuoteRspField> q = m_spi.Quotes();
    EXPECT_STREQ("IF1", q[0].InstrumentID);
    EXPECT_STREQ("Q1", q[0].ForQuoteSysID);
    EXPECT_STREQ("CFX", q[0].ExchangeID);
}

// UDP has no end of stream: empty datagrams from the feed's address, alone or in a row,
// are dropped. The session stays, every record around them is delivered, and no login
// goes out again (a lost session would log in anew from a new port).
TEST_F(UdpMDReceiver, EmptyDatagramsAreDroppedAndTheFeedGoesOn)
{
    m_receiver->ReqUdpUserLogin(5);
    sockaddr_in client;
    ASSERT_EQ("`0x000030005~", NextLogin(&client)) << "the login with the front session id";
    ASSERT_TRUE(m_front.SendTo("`0x000030015~", client));
    const unsigned int session = CMarketDataReceiverTestAccess::GetSessionIDForTest(m_receiver);
    // Empty datagrams before the first record, one between records, two in a row.
    const int emptyBefore[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    for (int i = 0; i < 20; ++i) {
        for (int e = 0; e < emptyBefore[i]; ++e) {
            ASSERT_TRUE(m_front.SendTo("", client));
        }
        ASSERT_TRUE(m_front.SendTo(DepthRecord("IF1", {{3, std::to_string(i + 1)}}), client));
    }
    ASSERT_TRUE(m_spi.WaitDepth(20)) << m_spi.DepthCount() << " of 20 records";
    std::vector<CVemraFtdcDepthMarketDataField> d = m_spi.Depth();
    ASSERT_EQ(20u, d.size());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(i + 1.0, d[i].LastPrice) << "record " << i;
    }
    EXPECT_EQ(session, CMarketDataReceiverTestAccess::GetSessionIDForTest(m_receiver));
    ASSERT_NO_FATAL_FAILURE(LetTwoSecondsPass());
    EXPECT_EQ("", m_front.Receive(20));
    EXPECT_EQ(session, CMarketDataReceiverTestAccess::GetSessionIDForTest(m_receiver));
}

// Level 1 is the datagram's own; levels 2 to 5, both sides, come member by member from
// the record stored at the moment, also after the store has changed.
TEST_F(UdpMDReceiver, LevelsTwoToFiveComeFromTheStoreEachInItsPlace)
{
    const TDepthLevels changed = {{
        {3988.2, 22, 4011.2, 62},
        {3987.3, 23, 4012.3, 63},
        {3986.4, 24, 4013.4, 64},
        {3985.5, 25, 4014.5, 65},
    }};
    m_receiver->ReqUdpUserLogin(5);
    sockaddr_in client;
    ASSERT_EQ("`0x000030005~", NextLogin(&client)) << "the login with the front session id";
    size_t delivered = 0;
    for (const TDepthLevels* levels : {&kStoredLevels, &changed}) {
        CFTDDepthMarketDataField stored;
        memset(&stored, 0, sizeof(stored));
        strcpy(stored.InstrumentID, "IF1");
        strcpy(stored.TradingDay, "20261212");
        stored.BidPrice1 = 3999.1;
        stored.BidVolume1 = 11;
        stored.AskPrice1 = 4000.1;
        stored.AskVolume1 = 51;
        SetLevelsTwoToFive(&stored, *levels);
        m_api->OnRtnDepthMarketData(&stored, 0);

        // Fields 17 to 20: BidPrice1, BidVolume1, AskPrice1, AskVolume1.
        ASSERT_TRUE(m_front.SendTo(
            DepthRecord("IF1", {{17, "3999.6"}, {18, "7"}, {19, "4000.6"}, {20, "9"}}), client));
        ASSERT_TRUE(m_spi.WaitDepth(++delivered))
            << m_spi.DepthCount() << " of " << delivered << " records reached the application";
        const CVemraFtdcDepthMarketDataField d = m_spi.Depth().back();
        EXPECT_STREQ("IF1", d.InstrumentID);
        EXPECT_EQ(3999.6, d.BidPrice1);
        EXPECT_EQ(7, d.BidVolume1);
        EXPECT_EQ(4000.6, d.AskPrice1);
        EXPECT_EQ(9, d.AskVolume1);
        ExpectLevelsTwoToFive(*levels, d);
    }
}

// A datagram channel that records each write with the thread that made it.
class CRecordingChannel : public CChannel
{
public:
    explicit CRecordingChannel(int fd) : CChannel(CT_PTOPUDP, fd) {}
    std::vector<std::pair<std::string, std::thread::id>> Writes()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writes;
    }

protected:
    int ReadImp(int, char*) override { return 0; }
    int WriteImp(int length, char* data) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writes.emplace_back(std::string(data, static_cast<size_t>(length)),
                              std::this_thread::get_id());
        return length;
    }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::thread::id>> m_writes;
};

TEST(UdpMDReceiverThreads, LoginIsWrittenOnTheReceiversThreadOnly)
{
    // The receiver's thread closes its sessions' channels: the API thread's login must not
    // write to one beside it.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    auto* receiver = new CUdpMDUserApiImplBase(new CSelectReactor());
    CReleaseAtExit<CUdpMDUserApiImplBase> releaseAtExit(receiver);
    auto* channel = new CRecordingChannel(fd);
    // Before Init the channel is handed over inline: the session exists at once.
    receiver->SendEvent(EV_PTOP_CHANNEL_READY, 0, channel);
    ASSERT_NE(0u, CMarketDataReceiverTestAccess::GetSessionIDForTest(receiver));

    receiver->ReqUdpUserLogin(77);
    EXPECT_EQ(77u, CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(receiver));
    EXPECT_TRUE(channel->Writes().empty());

    receiver->Init();
    ASSERT_TRUE(WaitFor([&] { return !channel->Writes().empty(); }))
        << "the receiver's thread never wrote the login";
    auto first = channel->Writes()[0];
    EXPECT_EQ("`0x0000300077~", first.first);
    EXPECT_NE(std::this_thread::get_id(), first.second);
    releaseAtExit.ReleaseNow();
    close(fd);
}

TEST(UdpMDReceiverMaking, OneReceiverPerObjectAndOnlyInUdpMode)
{
    std::string prefix = MakeTempPrefix();
    char first[] = "tcp://127.0.0.1:1";
    char second[] = "tcp://127.0.0.1:2";
    struct
    {
        bool udp;
        bool multicast;
        bool udpReceiver;
        bool multicastReceiver;
    } cases[] = {{true, false, true, false},
                 {true, true, false, true},
                 {false, true, false, false},
                 {false, false, false, false}};
    for (const auto& c : cases) {
        auto* api = static_cast<CVemraFtdcUserApiImplBase*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), c.udp, c.multicast));
        api->RegisterFront(first);
        CUdpMDUserApiImplBase* udp = CUserApiImplTestAccess::GetUdpMDUserApiForTest(api);
        CMulticastMDUserApiImplBase* multicast =
            CUserApiImplTestAccess::GetMulticastMDUserApiForTest(api);
        api->RegisterFront(second);
        EXPECT_EQ(c.udpReceiver, udp != nullptr);
        EXPECT_EQ(c.multicastReceiver, multicast != nullptr);
        EXPECT_EQ(udp, CUserApiImplTestAccess::GetUdpMDUserApiForTest(api));
        EXPECT_EQ(multicast, CUserApiImplTestAccess::GetMulticastMDUserApiForTest(api));
        if (c.udpReceiver) {
            EXPECT_STREQ("udpp://127.0.0.1:2", api->GetUdpFrontAddress());
        }
        api->Release();
    }
    std::string command = "rm -rf '" + prefix + "'";
    EXPECT_EQ(0, system(command.c_str()));
}

}  // namespace

// Unanswered, the login goes out again each second, on the receiver's own timer: a whole
// second after the receiver was made, and every second from then, never sooner.
TEST_F(UdpMDReceiverHeldClock, UnansweredLoginIsRepeatedEverySecond)
{
    m_receiver->ReqUdpUserLogin(77);
    ASSERT_EQ("`0x0000300077~", NextLogin()) << "the login with the front session id";
    for (int second = 1; second <= 3; ++second) {
        ASSERT_NO_FATAL_FAILURE(Step(999));
        EXPECT_EQ("", m_front.Receive(0))
            << "a login repeated 999 ms into second " << second << ", before its second ended";
        ASSERT_NO_FATAL_FAILURE(Step(1));
        ASSERT_EQ("`0x0000300077~", NextLogin())
            << "the login was not repeated when second " << second << " ended";
    }
}
