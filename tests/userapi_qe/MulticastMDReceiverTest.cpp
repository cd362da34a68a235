// The multicast market-data receiver on the loopback interface: the first datagram from the
// announced source only readies the feed, later records are delivered by the subscriptions,
// datagrams from elsewhere and heartbeats are dropped, a lost front session clears the
// subscriptions; the join order over the candidate interfaces and its timers. The delivery
// tests use the program's own group (OwnGroup), so that a receiver that never joins it gets
// nothing even where other processes are members of other groups, and skip only where the
// test's own sockets find no multicast on the loopback interface (LoopbackMulticastProbe.h);
// where they find it, a receiver that delivers nothing fails. The draw of the group is
// tested against a membership, the probe with a port that another socket holds.
#include <gtest/gtest.h>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/tcpnetwork/TcpChannel.h"
#include "ftdfield/FTDFields.h"
#include "support/ChannelHolder.h"
#include "support/DeathTestChild.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

std::string Depth(const char* instrument, const char* exchange, const char* last)
{
    return std::string("`1^") + instrument + "^" + last +
           "^0^0^0^0^0^0^1^0^0^0^0^09:30:00^0^0^0^0^0^" + exchange + "^0^0^0^0^20261213^~";
}

// A delivered depth record as the feed's record it came from, in the filter's terms: its
// instrument, its exchange and its last price (which tells the test's records apart).
std::string Delivery(const CVemraFtdcDepthMarketDataField& d)
{
    std::ostringstream text;
    text << d.InstrumentID << " of " << d.ExchangeID << ", last " << d.LastPrice;
    return text.str();
}

class MulticastMDReceiver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MakeLoopbackChannel());
        m_prefix = MakeTempPrefix();
        m_api = static_cast<CVemraFtdcUserApiImplBase*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), true, true));
        m_api->RegisterSpi(&m_spi);
        // The first front registered makes the receiver; the front itself never answers.
        char front[] = "tcp://127.0.0.1:1";
        m_api->RegisterFront(front);
        m_receiver = CUserApiImplTestAccess::GetMulticastMDUserApiForTest(m_api);
        ASSERT_NE(nullptr, m_receiver);
    }
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        m_channel.reset();
        if (!m_prefix.empty()) {
            std::string command = "rm -rf '" + m_prefix + "'";
            EXPECT_EQ(0, system(command.c_str()));
        }
    }
    // A channel whose socket's local address is 127.0.0.1 (a datagram socket connected there).
    void MakeLoopbackChannel()
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_LE(0, fd) << "socket() for the front's channel failed: " << strerror(errno);
        m_channel.reset(new CTcpChannel(fd));
        sockaddr_in peer = CLoopbackUdp::Address("127.0.0.1", 9);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)))
            << "connect of the front's datagram socket to 127.0.0.1:9 failed: " << strerror(errno);
    }
    // Waits (the test's deadline) until the receiver has taken a datagram of the source, which
    // sends to the group on port, as the start of its feed.
    ::testing::AssertionResult FeedReady(int port)
    {
        if (WaitFor(
                [&] { return CMarketDataReceiverTestAccess::IsChannelReadyForTest(m_receiver); })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "the receiver was to join " << OwnGroup() << ":" << port
               << " on 127.0.0.1 (a group of the program's own: only a member hears it), where the "
                  "test's own sockets carry multicast, and the source 127.0.0.1:"
               << port << " sent to it, but the receiver never took a datagram as the start "
               << "of its feed";
    }
    // Waits until count depth records have reached the application.
    ::testing::AssertionResult Delivered(size_t count)
    {
        if (m_spi.WaitDepth(count)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << m_spi.DepthCount() << " of " << count << " depth records reached the application";
    }
    void Announce(int port)
    {
        CFTDMulticastGroupInfoField group;
        memset(&group, 0, sizeof(group));
        strcpy(group.GroupIP, OwnGroup());
        group.GroupPort = port;
        strcpy(group.SourceIP, "127.0.0.1");
        m_receiver->NotifyGroupStatus(&group, m_channel.get());
    }
    size_t Attempts()
    {
        return CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(m_receiver).size();
    }

    std::string m_prefix;
    CMdRecordingSpi m_spi;
    CVemraFtdcUserApiImplBase* m_api = nullptr;
    CMulticastMDUserApiImplBase* m_receiver = nullptr;
    TChannelHolder m_channel;
};

TEST_F(MulticastMDReceiver, DeliversSubscribedRecordsOnceTheFeedIsReady)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {"127.0.0.1"});
    m_api->Init();
    CGroupSender source;
    ASSERT_TRUE(source.Ready());
    int port = source.Port();
    CGroupSender other(port);
    ASSERT_TRUE(other.Ready());
    Announce(port);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 1; }));
    EXPECT_EQ("127.0.0.1", CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(m_receiver)[0]);
    CMarketDataReceiverTestAccess::IsChannelReadyForTest(m_receiver);  // the join has been handled

    char if1[] = "IF1";
    char* instruments[] = {if1};
    m_api->SubscribeMarketData(instruments, 1);
    // The first datagram from the source, a subscribed record, only readies the feed.
    ASSERT_TRUE(source.Send(Depth("IF1", "CFX", "1")));
    ASSERT_TRUE(FeedReady(port));
    // Another port of the source's address, and a heartbeat: dropped.
    ASSERT_TRUE(other.Send(Depth("IF1", "CFX", "2")));
    ASSERT_TRUE(source.Send("ab"));
    ASSERT_TRUE(source.Send(Depth("IF1", "CFX", "3")));
    ASSERT_TRUE(Delivered(1));
    EXPECT_EQ("IF1 of CFX, last 3", Delivery(m_spi.Depth()[0]))
        << "the first record delivered: IF1 is subscribed; the source's first datagram (last 1) "
           "only readies the feed, another port's (last 2) and a heartbeat are dropped";

    // Not subscribed, its exchange neither: stored, not delivered (the next record of IF1 is).
    ASSERT_TRUE(source.Send(Depth("IH9", "SSE", "4")));
    ASSERT_TRUE(source.Send(Depth("IF1", "CFX", "4.5")));
    ASSERT_TRUE(Delivered(2));
    EXPECT_EQ("IF1 of CFX, last 4.5", Delivery(m_spi.Depth()[1]))
        << "neither IH9 nor its exchange SSE is subscribed: its record (last 4) is not delivered";
    // Its exchange subscribed: delivered, the empty exchange completed from the store.
    CVemraFtdcExchangeField sse;
    memset(&sse, 0, sizeof(sse));
    strcpy(sse.ExchangeID, "SSE");
    m_api->SubscribeMarketDataByExchange(&sse, 1);
    ASSERT_TRUE(source.Send(Depth("IH9", "", "5")));
    ASSERT_TRUE(Delivered(3));
    EXPECT_EQ("IH9 of SSE, last 5", Delivery(m_spi.Depth()[2]))
        << "SSE is subscribed by exchange: IH9's record is delivered, its empty exchange "
           "completed from the store";

    // Unsubscribed, and never subscribed, instruments are not delivered.
    char ih1[] = "IH1";
    char* never[] = {ih1};
    m_api->UnSubscribeMarketData(instruments, 1);
    m_api->UnSubscribeMarketData(never, 1);
    ASSERT_TRUE(source.Send(Depth("IF1", "CFX", "6")));
    ASSERT_TRUE(source.Send(Depth("IH1", "CFX", "7")));
    ASSERT_TRUE(source.Send(Depth("IH9", "SSE", "8")));
    ASSERT_TRUE(Delivered(4));
    EXPECT_EQ("IH9 of SSE, last 8", Delivery(m_spi.Depth()[3]))
        << "IF1 is unsubscribed (last 6) and IH1 never subscribed (last 7): only SSE's record, "
           "subscribed by exchange, is delivered";

    // The front session lost and the group announced again: nothing is delivered until the
    // application subscribes again.
    m_receiver->NotifyGroupStatus(nullptr, nullptr);
    Announce(port);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 2; }));
    CMarketDataReceiverTestAccess::IsChannelReadyForTest(m_receiver);
    ASSERT_TRUE(source.Send("x"));
    ASSERT_TRUE(FeedReady(port));
    ASSERT_TRUE(source.Send(Depth("IH9", "SSE", "9")));
    m_api->SubscribeMarketData(instruments, 1);
    ASSERT_TRUE(source.Send(Depth("IF1", "CFX", "10")));
    ASSERT_TRUE(Delivered(5));
    EXPECT_EQ("IF1 of CFX, last 10", Delivery(m_spi.Depth()[4]))
        << "the lost front session cleared every subscription, by instrument and by exchange: "
           "SSE's record (last 9) came before any subscription again; IF1, subscribed again, "
           "is delivered";
    EXPECT_EQ(5u, m_spi.Depth().size());
}

TEST_F(MulticastMDReceiver, QuotesPassTheSameFilterAndDepthTakesTheStoredBandingAndLevels)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    CFTDDepthMarketDataField stored;
    memset(&stored, 0, sizeof(stored));
    strcpy(stored.InstrumentID, "IF1");
    strcpy(stored.ExchangeID, "CFX");
    strcpy(stored.TradingDay, "20261212");
    stored.BandingUpperPrice = 4100.5;
    stored.BandingLowerPrice = 3900.25;
    stored.BidPrice1 = 3999.1;
    stored.BidVolume1 = 11;
    stored.AskPrice1 = 4000.1;
    stored.AskVolume1 = 51;
    SetLevelsTwoToFive(&stored, kStoredLevels);
    m_api->OnRtnDepthMarketData(&stored, 0);

    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {"127.0.0.1"});
    m_api->Init();
    CGroupSender source;
    ASSERT_TRUE(source.Ready());
    int port = source.Port();
    Announce(port);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 1; }));
    CMarketDataReceiverTestAccess::IsChannelReadyForTest(m_receiver);
    char if1[] = "IF1";
    char* instruments[] = {if1};
    m_api->SubscribeMarketData(instruments, 1);
    ASSERT_TRUE(source.Send("x"));
    ASSERT_TRUE(FeedReady(port));

    // Neither instrument nor exchange subscribed: dropped; the subscribed instrument: delivered.
    ASSERT_TRUE(source.Send("#20261213^IH9^Q0^09:00:00^20261213^SSE^~"));
    ASSERT_TRUE(source.Send("#20261213^IF1^Q1^09:00:01^20261213^CFX^~"));
    ASSERT_TRUE(m_spi.WaitQuotes(1))
        << "the subscribed instrument's quote never reached the application";
    // Its exchange subscribed: delivered.
    CVemraFtdcExchangeField sse;
    memset(&sse, 0, sizeof(sse));
    strcpy(sse.ExchangeID, "SSE");
    m_api->SubscribeMarketDataByExchange(&sse, 1);
    ASSERT_TRUE(source.Send("#20261213^IH9^Q2^09:00:02^20261213^SSE^~"));
    ASSERT_TRUE(source.Send(Depth("IF1", "CFX", "3")));
    ASSERT_TRUE(Delivered(1));
    std::vector<CVemraFtdcForQuoteRspField> q = m_spi.Quotes();
    ASSERT_EQ(2u, q.size());
    EXPECT_STREQ("Q1", q[0].ForQuoteSysID);
    EXPECT_STREQ("Q2", q[1].ForQuoteSysID);
    EXPECT_STREQ("IH9", q[1].InstrumentID);

    CVemraFtdcDepthMarketDataField d = m_spi.Depth()[0];
    EXPECT_EQ(3.0, d.LastPrice);
    EXPECT_STREQ("20261212", d.TradingDay);
    EXPECT_EQ(4100.5, d.BandingUpperPrice);
    EXPECT_EQ(3900.25, d.BandingLowerPrice);
    // Level 1 is the datagram's (all zero), levels 2 to 5 the stored record's.
    EXPECT_EQ(0.0, d.BidPrice1);
    EXPECT_EQ(0, d.BidVolume1);
    EXPECT_EQ(0.0, d.AskPrice1);
    EXPECT_EQ(0, d.AskVolume1);
    ExpectLevelsTwoToFive(kStoredLevels, d);
}

// Four exchanges subscribed in one call and three of them (the first, a middle one and the
// last) unsubscribed in another: each exchange's records are delivered, or not, as its own
// subscription says. The instruments of the four exchanges are never subscribed by
// instrument; M9, subscribed by instrument alone, marks the end of each round: its record is
// sent last, and the group keeps the order of one source's datagrams, so once it is delivered
// every record sent before it has been delivered or dropped.
TEST_F(MulticastMDReceiver, EachExchangeOfACallIsFilteredAsItsOwnSubscriptionSays)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {"127.0.0.1"});
    m_api->Init();
    CGroupSender source;
    ASSERT_TRUE(source.Ready());
    const int port = source.Port();
    Announce(port);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 1; }));
    CMarketDataReceiverTestAccess::IsChannelReadyForTest(m_receiver);
    ASSERT_TRUE(source.Send("x"));
    ASSERT_TRUE(FeedReady(port));

    char m9[] = "M9";
    char* marker[] = {m9};
    m_api->SubscribeMarketData(marker, 1);
    std::vector<CVemraFtdcExchangeField> exchanges(4);
    const char* ids[] = {"CFX", "SSE", "DCE", "SHF"};
    for (size_t i = 0; i < exchanges.size(); ++i) {
        memset(&exchanges[i], 0, sizeof(exchanges[i]));
        strcpy(exchanges[i].ExchangeID, ids[i]);
    }
    // The records of one round: an instrument of each exchange, then the marker's; the
    // instruments delivered, in order, until the marker's record.
    size_t taken = 0;
    auto round = [&](int number, std::vector<std::string>* delivered) {
        const std::string last = std::to_string(number);
        const bool sent = source.Send(Depth("A1", "CFX", last.c_str())) &&
                          source.Send(Depth("B1", "SSE", last.c_str())) &&
                          source.Send(Depth("C1", "DCE", last.c_str())) &&
                          source.Send(Depth("D1", "SHF", last.c_str())) &&
                          source.Send(Depth("M9", "ZZZ", last.c_str()));
        delivered->clear();
        bool marked = false;
        const bool done = sent && WaitFor([&] {
                              const std::vector<CVemraFtdcDepthMarketDataField> depth =
                                  m_spi.Depth();
                              for (; taken < depth.size(); ++taken) {
                                  delivered->push_back(depth[taken].InstrumentID);
                                  marked = marked || delivered->back() == "M9";
                              }
                              return marked;
                          });
        return done;
    };
    std::vector<std::string> delivered;
    m_api->SubscribeMarketDataByExchange(exchanges.data(), 4);
    ASSERT_TRUE(round(1, &delivered))
        << "the source could not send the first round's records, or the record of M9, "
           "subscribed by instrument, was never delivered";
    EXPECT_EQ((std::vector<std::string>{"A1", "B1", "C1", "D1", "M9"}), delivered)
        << "the records delivered once CFX, SSE, DCE and SHF were subscribed by exchange in one "
           "call: A1 of CFX, B1 of SSE, C1 of DCE and D1 of SHF, each by its own exchange, then "
           "the marker M9";

    CVemraFtdcExchangeField unsubscribed[] = {exchanges[0], exchanges[2], exchanges[3]};
    m_api->UnSubscribeMarketDataByExchange(unsubscribed, 3);
    ASSERT_TRUE(round(2, &delivered))
        << "the source could not send the second round's records, or the record of M9, "
           "subscribed by instrument, was never delivered";
    EXPECT_EQ((std::vector<std::string>{"B1", "M9"}), delivered)
        << "the records delivered once CFX, DCE and SHF were unsubscribed by exchange in one "
           "call: only SSE stays subscribed (B1), then the marker M9";
}

// A sender that is not the announced source: the source's address with another port, or the
// source's port on another address. Its datagrams to the group are dropped, a subscribed
// instrument's record included, and the source's next record is delivered.
struct TStrangerRow
{
    const char* name;
    const char* ip;    // the stranger's address
    bool sourcesPort;  // the stranger sends from the source's port; else from one of its own
};

void PrintTo(const TStrangerRow& row, std::ostream* out)
{
    *out << row.name;
}

const TStrangerRow kStrangerRows[] = {
    {"AnotherPortOfTheSourcesAddress", "127.0.0.1", false},
    {"TheSourcesPortOnAnotherAddress", "127.0.0.2", true},
};

class MulticastStranger : public MulticastMDReceiver,
                          public ::testing::WithParamInterface<TStrangerRow>
{
};

TEST_P(MulticastStranger, DatagramOfASenderThatIsNotTheSourceIsDropped)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    const TStrangerRow& row = GetParam();
    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {"127.0.0.1"});
    m_api->Init();
    CGroupSender source;
    ASSERT_TRUE(source.Ready());
    const int port = source.Port();
    CGroupSender stranger(port, row.ip, row.sourcesPort ? port : 0);
    ASSERT_TRUE(stranger.Ready());
    Announce(port);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 1; }));
    CMarketDataReceiverTestAccess::IsChannelReadyForTest(m_receiver);
    char if1[] = "IF1";
    char* instruments[] = {if1};
    m_api->SubscribeMarketData(instruments, 1);
    ASSERT_TRUE(source.Send("x"));
    ASSERT_TRUE(FeedReady(port));

    ASSERT_TRUE(stranger.Send(Depth("IF1", "CFX", "1")));
    ASSERT_TRUE(source.Send(Depth("IF1", "CFX", "2")));
    ASSERT_TRUE(Delivered(1));
    EXPECT_EQ("IF1 of CFX, last 2", Delivery(m_spi.Depth()[0]))
        << "the first record delivered: the source 127.0.0.1:" << port
        << "'s; the record of IF1 (last 1) that " << row.ip << " sent from "
        << (row.sourcesPort ? "the source's port" : "another port")
        << " is not the announced source's and is dropped";
}

INSTANTIATE_TEST_SUITE_P(Senders, MulticastStranger, ::testing::ValuesIn(kStrangerRows),
                         [](const ::testing::TestParamInfo<TStrangerRow>& info) {
                             return std::string(info.param.name);
                         });

// The receive buffer holds 2,048 bytes: a datagram of exactly that is a record; one a byte
// longer, or far longer, is dropped whole (cut at the buffer, the rest of its record would be
// lost), and the feed goes on.
TEST_F(MulticastMDReceiver, DatagramLongerThanTheBufferIsDroppedWhole)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {"127.0.0.1"});
    m_api->Init();
    CGroupSender source;
    ASSERT_TRUE(source.Ready());
    int port = source.Port();
    Announce(port);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 1; }))
        << "the receiver never tried to join the announced group";
    char if1[] = "IF1";
    char* instruments[] = {if1};
    m_api->SubscribeMarketData(instruments, 1);
    ASSERT_TRUE(source.Send("x")) << "the feed's first datagram could not be sent";
    ASSERT_TRUE(FeedReady(port));
    struct Row
    {
        size_t length;
        bool delivered;
    };
    // Each row's record (last price 1, 2, 3), its update time padded to the length, then a
    // record of last price 10 times that, which the feed delivers after it.
    const Row rows[] = {{2048, true}, {2049, false}, {2200, false}};
    size_t taken = 0;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("a datagram of " + std::to_string(row.length) + " bytes");
        const std::string last = std::to_string(i + 1);
        std::string record = Depth("IF1", "CFX", last.c_str());
        const size_t at = record.find("09:30:00") + 8;
        record.insert(at, row.length - record.size(), 'x');
        ASSERT_EQ(row.length, record.size()) << "the padded record";
        ASSERT_TRUE(source.Send(record)) << "the padded record could not be sent";
        const double after = (i + 1) * 10.0;
        ASSERT_TRUE(source.Send(Depth("IF1", "CFX", std::to_string((i + 1) * 10).c_str())))
            << "the record after it could not be sent";
        // The records delivered since the last row, up to the one sent after the padded one.
        std::vector<double> lasts;
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<CVemraFtdcDepthMarketDataField> depth = m_spi.Depth();
            for (; taken < depth.size(); ++taken) {
                lasts.push_back(depth[taken].LastPrice);
                if (depth[taken].LastPrice == after) {
                    ++taken;
                    return true;
                }
            }
            return false;
        })) << "the record sent after the padded one never reached the application";
        const std::vector<double> wanted =
            row.delivered ? std::vector<double>{i + 1.0, after} : std::vector<double>{after};
        EXPECT_EQ(wanted, lasts) << "the last prices delivered: the padded record's, " << i + 1
                                 << ", "
                                 << (row.delivered
                                         ? "is to come (it fills the buffer exactly)"
                                         : "is not to come (it is longer than the buffer)")
                                 << ", then the next record's";
    }
}

TEST_F(MulticastMDReceiver, NoJoinAfterTheFrontSessionIsLost)
{
    // Announced and lost before the receiver's thread runs: the join that the announcement
    // posts comes after the loss and is not made.
    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {"127.0.0.1"});
    CLoopbackUdp group;
    ASSERT_TRUE(group.Bound());
    Announce(group.Port());
    m_receiver->NotifyGroupStatus(nullptr, nullptr);
    m_api->Init();
    ASSERT_TRUE(m_receiver->GetReactor()->WaitForPasses(3, TestTimeLeftMs()))
        << "the receiver's reactor made no pass after Init";
    CMonotonicClockTestAccess::AdvanceForTest(10000);
    ASSERT_TRUE(m_receiver->GetReactor()->WaitForPasses(3, TestTimeLeftMs()))
        << "the receiver's reactor made no pass after the clock moved 10 s";
    EXPECT_TRUE(CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(m_receiver).empty());
    // A new announcement joins again.
    Announce(group.Port());
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 1; }));
    EXPECT_EQ("127.0.0.1", CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(m_receiver)[0]);
}

TEST_F(MulticastMDReceiver, CandidatesAreTriedFrontInterfaceFirstThenInSystemOrder)
{
    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver,
                                                        {"192.0.2.1", "127.0.0.1", "192.0.2.7"});
    m_api->Init();
    CLoopbackUdp group;
    ASSERT_TRUE(group.Bound());
    Announce(group.Port());
    // The first join on 127.0.0.1 waits 10 s for a datagram (or fails and moves on); the
    // documentation addresses exist nowhere, so their joins fail at once; after the last
    // candidate the receiver pauses 5 s, then starts again with the first.
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 1; }));
    CMonotonicClockTestAccess::AdvanceForTest(10000);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 3; }));
    CMonotonicClockTestAccess::AdvanceForTest(5000);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 4; }));
    std::vector<std::string> attempts =
        CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(m_receiver);
    attempts.resize(4);
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "192.0.2.1", "192.0.2.7", "127.0.0.1"}),
              attempts);
}

// On a clock only the test moves (held before the receiver's thread runs), the watch timer
// of a join that hears nothing moves on at 10 s, not at 9999 ms, and the pause after the last
// candidate ends at 5 s, not at 4999 ms.
TEST_F(MulticastMDReceiver, SilentJoinIsLeftAtTenSecondsAndTheRoundPausesFiveSeconds)
{
    CMonotonicClockTestAccess::CHold hold;
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {"192.0.2.1"});
    m_api->Init();
    CLoopbackUdp group;
    ASSERT_TRUE(group.Bound());
    // ms on the test's clock, then two passes of the receiver's reactor: the second begins
    // after the step and fires what came due.
    auto step = [&](unsigned int ms) {
        CMonotonicClockTestAccess::AdvanceForTest(ms);
        return m_receiver->GetReactor()->WaitForPasses(2, TestTimeLeftMs());
    };
    Announce(group.Port());
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 1; })) << "no join after the announcement";
    ASSERT_TRUE(step(9999)) << "the receiver's reactor made no pass after 9999 ms";
    EXPECT_EQ(1u, Attempts()) << "the join on 127.0.0.1 was left before its 10 s";
    ASSERT_TRUE(step(1)) << "the receiver's reactor made no pass after 10 s";
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 2; }))
        << "the join on 127.0.0.1, silent, was not left at 10 s";
    ASSERT_TRUE(step(4999)) << "the receiver's reactor made no pass after 4999 ms more";
    EXPECT_EQ(2u, Attempts()) << "the round began again before its 5 s pause ended";
    ASSERT_TRUE(step(1)) << "the receiver's reactor made no pass after 5 s more";
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 3; }))
        << "the round did not begin again when its 5 s pause ended";
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "192.0.2.1", "127.0.0.1"}),
              CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(m_receiver))
        << "the candidates, front interface first, then again after the pause";
}

TEST_F(MulticastMDReceiver, WithoutTheFrontAddressAnyInterfaceIsTriedFirst)
{
    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {"192.0.2.1"});
    m_api->Init();
    CFTDMulticastGroupInfoField group;
    memset(&group, 0, sizeof(group));
    strcpy(group.GroupIP, OwnGroup());
    group.GroupPort = 0;
    strcpy(group.SourceIP, "127.0.0.1");
    m_receiver->NotifyGroupStatus(&group, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 1; }));
    EXPECT_EQ("0.0.0.0", CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(m_receiver)[0]);
}

TEST_F(MulticastMDReceiver, GroupThatCannotBeBoundMovesOnToTheNextCandidate)
{
    CMarketDataReceiverTestAccess::SetInterfacesForTest(m_receiver, {"192.0.2.1"});
    m_api->Init();
    CFTDMulticastGroupInfoField group;
    memset(&group, 0, sizeof(group));
    strcpy(group.GroupIP, "192.0.2.200");  // no local address: bind refuses it
    group.GroupPort = 1;
    strcpy(group.SourceIP, "127.0.0.1");
    m_receiver->NotifyGroupStatus(&group, m_channel.get());
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 2; }));
    CMonotonicClockTestAccess::AdvanceForTest(5000);
    ASSERT_TRUE(WaitFor([&] { return Attempts() >= 3; }));
    std::vector<std::string> attempts =
        CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(m_receiver);
    EXPECT_EQ("127.0.0.1", attempts[0]);
    EXPECT_EQ("192.0.2.1", attempts[1]);
    EXPECT_EQ("127.0.0.1", attempts[2]);
}

// The draw of a group of the program's own reads the host's memberships: a group that a
// socket has joined on 127.0.0.1 has a member, and none once that socket has left it.
TEST(OwnGroup, MembershipOfTheHostIsSeen)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    const std::string group = DrawOwnGroup();
    in_addr address;
    ASSERT_EQ(1, inet_pton(AF_INET, group.c_str(), &address)) << group;
    EXPECT_FALSE(GroupHasMember(address.s_addr)) << group << ", just drawn, has a member";
    int member = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_LE(0, member) << "socket() for the member failed: " << strerror(errno);
    ip_mreq membership;
    memset(&membership, 0, sizeof(membership));
    membership.imr_multiaddr = address;
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    const int joined =
        setsockopt(member, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership));
    const int error = errno;
    const bool seen = GroupHasMember(address.s_addr);
    close(member);
    ASSERT_EQ(0, joined) << "IP_ADD_MEMBERSHIP of " << group
                         << " on 127.0.0.1 failed: " << strerror(error);
    EXPECT_TRUE(seen) << group << ", joined on 127.0.0.1, has no member";
    EXPECT_FALSE(GroupHasMember(address.s_addr)) << group << ", left, still has a member";
}

// The probe's receiver finds the group's port held by another socket, alone or shared as
// the library's receivers share it: that shows nothing of multicast, so the probe does not
// answer "missing" (which would skip every multicast test) but tries another group and port.
TEST(LoopbackMulticastProbe, PortHeldByAnotherSocketIsNoReasonToSkip)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    const struct
    {
        int option;
        const char* name;
    } cases[] = {{0, "held alone"}, {SO_REUSEADDR, "held with SO_REUSEADDR"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int holder = -1;
        std::string heldBy;
        CLoopbackMulticastProbe::TResult result =
            CLoopbackMulticastProbe::Run([&](const std::string& group, int port) {
                if (holder >= 0) {
                    return;
                }
                holder = socket(AF_INET, SOCK_DGRAM, 0);
                int on = 1;
                sockaddr_in address = CLoopbackUdp::Address(group.c_str(), port);
                if (holder < 0 ||
                    (c.option != 0 &&
                     setsockopt(holder, SOL_SOCKET, c.option, &on, sizeof(on)) != 0) ||
                    bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                    heldBy = std::string("the holder of ") + group + ":" + std::to_string(port) +
                             " could not take it: " + strerror(errno);
                }
            });
        if (holder >= 0) {
            close(holder);
        }
        ASSERT_TRUE(heldBy.empty()) << heldBy;
        ASSERT_LE(0, holder) << "the probe never reached its receiver's bind";
        EXPECT_EQ(CLoopbackMulticastProbe::WORKS, result.outcome) << result.text;
    }
}

// Without a descriptor left for the socket the join is a fatal runtime error.
void JoinWithoutDescriptors(const std::string& prefix)
{
    dup2(2, 1);
    auto* api = static_cast<CVemraFtdcUserApiImplBase*>(
        CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), true, true));
    char front[] = "tcp://127.0.0.1:1";
    api->RegisterFront(front);
    CMulticastMDUserApiImplBase* receiver =
        CUserApiImplTestAccess::GetMulticastMDUserApiForTest(api);
    CMarketDataReceiverTestAccess::SetInterfacesForTest(receiver, {"127.0.0.1"});
    receiver->Init();
    rlimit none = {0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    CFTDMulticastGroupInfoField group;
    memset(&group, 0, sizeof(group));
    strcpy(group.GroupIP, OwnGroup());
    strcpy(group.SourceIP, "127.0.0.1");
    receiver->NotifyGroupStatus(&group, nullptr);
    // The receiver's thread ends the process.
    WaitFor("the receiver's fatal error", [] { return false; });
    EndChild(1,
             "the receiver's thread never ended the process: no fatal error for the socket "
             "that could not be made, by the deadline");
}

TEST(MulticastMDReceiverDeathTest, SocketThatCannotBeMadeIsFatal)
{
    EXPECT_DEATH(JoinWithoutDescriptors(MakeTempPrefix()),
                 "RuntimeError:Create Socket Failed in line [0-9]+ of file "
                 ".*userapi_qe/MulticastMDUserApiImplBase");
}

}  // namespace
