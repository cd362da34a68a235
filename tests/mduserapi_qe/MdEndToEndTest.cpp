// The market-data library, loaded from its shared object, against the loopback front: with
// the UDP flag the login answer's session id logs in to the UDP front at the front's host
// and port, UDP records reach the application on the receiver's thread, and a lost front
// session moves the UDP feed to a new session that logs in with the next session id; the
// port of the UDP feed is its own, no other socket can bind it; with both flags the
// announced group, the program's own (OwnGroup, so that only a receiver that joins it
// receives), is joined, the front hears that the feed has started and subscribed records
// are delivered (skipped only where the test's own sockets find no multicast on the
// loopback interface, LoopbackMulticastProbe.h). Several instruments subscribed in one call
// and some of them unsubscribed in another: each goes on the wire in the call's package,
// and each instrument's depth records and requests for quote are delivered, or not, as its
// own subscription says, over the front, over UDP and over multicast.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MdBuildSettings.h"
#include "VemraFtdcMdApi.h"
#include "ftdfield/FTDFields.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"

namespace {

class CMdSpi : public CVemraFtdcMdSpi
{
public:
    void OnFrontConnected() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connected++;
        m_apiThread = std::this_thread::get_id();
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField*, int, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logins++;
    }
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_depth.push_back(*record);
        m_depthOnApiThread = m_depthOnApiThread || std::this_thread::get_id() == m_apiThread;
    }
    void OnRtnForQuoteRsp(CVemraFtdcForQuoteRspField* record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quotes.push_back(*record);
    }
    int Connected()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connected;
    }
    int Logins()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_logins;
    }
    std::vector<CVemraFtdcDepthMarketDataField> Depth()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_depth;
    }
    size_t DepthCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_depth.size();
    }
    bool DepthOnApiThread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_depthOnApiThread;
    }
    std::vector<CVemraFtdcForQuoteRspField> Quotes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_quotes;
    }

private:
    std::mutex m_mutex;
    int m_connected = 0;
    int m_logins = 0;
    std::thread::id m_apiThread;
    bool m_depthOnApiThread = false;
    std::vector<CVemraFtdcDepthMarketDataField> m_depth;
    std::vector<CVemraFtdcForQuoteRspField> m_quotes;
};

typedef CVemraFtdcMdApi* (*TCreateFtdcMdApi)(const char*, bool, bool);

std::string Depth(const char* instrument, const char* last)
{
    return std::string("`1^") + instrument + "^" + last +
           "^0^0^0^0^0^0^1^0^0^0^0^09:30:00^0^0^0^0^0^CFX^0^0^0^0^20261213^~";
}

class MdEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_library = dlopen(VEMRA_MD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, m_library) << dlerror();
        m_create = reinterpret_cast<TCreateFtdcMdApi>(
            dlsym(m_library, "_ZN15CVemraFtdcMdApi15CreateFtdcMdApiEPKcbb"));
        ASSERT_NE(nullptr, m_create);
        m_prefix = MakeTempPrefix();
        m_fronts = MakeFrontPair();
        ASSERT_TRUE(m_fronts.udp->Bound());
        m_script.reset(new CTraderFrontScript(Front()));
        m_script->SetTradingDay("20261213");
        m_script->Start();
    }
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        if (m_script != nullptr) {
            m_script->Stop();
        }
        if (m_library != nullptr) {
            dlclose(m_library);
        }
        std::string command = "rm -rf '" + m_prefix + "'";
        EXPECT_EQ(0, system(command.c_str()));
    }
    void Start(bool udp, bool multicast)
    {
        m_api = m_create(m_prefix.c_str(), udp, multicast);
        m_api->RegisterSpi(&m_spi);
        std::string address = Front().Address();
        m_api->RegisterFront(const_cast<char*>(address.c_str()));
        m_api->Init();
    }
    // Logs in on connection count (from 1) once it is connected. It ASSERTs: callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    void LogIn(int count)
    {
        ASSERT_TRUE(WaitFor([&] { return m_spi.Connected() >= count; }))
            << "OnFrontConnected came " << m_spi.Connected() << " times, not " << count;
        CVemraFtdcReqUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "md01");
        ASSERT_EQ(0, m_api->ReqUserLogin(&login, count));
        ASSERT_TRUE(WaitFor([&] { return m_spi.Logins() >= count; }))
            << "OnRspUserLogin came " << m_spi.Logins() << " times, not " << count;
    }
    CUserApiFront& Front() { return *m_fronts.front; }
    // The UDP front: 127.0.0.1 and the front's port number.
    CLoopbackUdp& UdpFront() { return *m_fronts.udp; }
    // Logs in to the UDP front: takes the receiver's login datagram, answers it and gives
    // the receiver's address. It ASSERTs: callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void LogInToTheUdpFront(sockaddr_in* receiver)
    {
        // The script's session ids are 1000 + the connection number.
        ASSERT_EQ("`0x000030001001~", UdpFront().Await(receiver))
            << "the UDP receiver's login with the front session id never reached the UDP front";
        ASSERT_TRUE(UdpFront().SendTo("`0x000030011001~", *receiver));
    }

    // Announces the program's own group, its port source's own and its source 127.0.0.1, sets
    // source to send to it through the loopback interface, and sends until the front hears
    // that the feed has started: that notice into ready. It ASSERTs: callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void StartGroupFeed(CLoopbackUdp& source, TFrontPackage* ready)
    {
        const int port = source.Port();
        CFTDMulticastGroupInfoField group;
        memset(&group, 0, sizeof(group));
        strcpy(group.GroupIP, OwnGroup());
        group.GroupPort = port;
        strcpy(group.SourceIP, "127.0.0.1");
        ASSERT_TRUE(Front().SendPackage(
            0x3012, 0, 0, 0,
            CTraderFrontScript::FieldBytes(CFTDMulticastGroupInfoField::m_Describe, &group)));

        in_addr loopback;
        loopback.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0,
                  setsockopt(source.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)))
            << "IP_MULTICAST_IF 127.0.0.1 on the source: " << strerror(errno);
        unsigned char on = 1;
        ASSERT_EQ(0, setsockopt(source.Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on)))
            << "IP_MULTICAST_LOOP on the source: " << strerror(errno);
        sockaddr_in to = CLoopbackUdp::Address(OwnGroup(), port);
        // The join happens on the receiver's thread: send until the front hears of the feed,
        // reading each package the front receives once.
        size_t next = 0;
        ASSERT_TRUE(WaitFor([&] {
            source.SendTo("x", to);
            for (TFrontPackage& p : Front().PackagesFrom(&next)) {
                if (p.message.tid == 0x3013) {
                    *ready = p;
                    return true;
                }
            }
            return false;
        })) << "the front never heard that the feed of "
            << OwnGroup() << ":" << port
            << " started (0x3013), a group of the program's own that only a member hears, while "
               "the test's own sockets carry multicast on the loopback interface and the source "
               "127.0.0.1:"
            << port << " kept sending to the group";
    }

    void* m_library = nullptr;
    TCreateFtdcMdApi m_create = nullptr;
    std::string m_prefix;
    TFrontPair m_fronts;
    std::unique_ptr<CTraderFrontScript> m_script;
    CMdSpi m_spi;
    CVemraFtdcMdApi* m_api = nullptr;
};

TEST_F(MdEndToEnd, UdpFeedFollowsTheFrontSession)
{
    CLoopbackUdp& udpFront = UdpFront();
    Start(true, false);
    ASSERT_NO_FATAL_FAILURE(LogIn(1));
    sockaddr_in client;
    ASSERT_NO_FATAL_FAILURE(LogInToTheUdpFront(&client));
    ASSERT_TRUE(udpFront.SendTo(Depth("IF1", "12.5"), client));
    ASSERT_TRUE(WaitFor([&] { return m_spi.DepthCount() >= 1; }))
        << "the UDP record never reached the application";
    ASSERT_EQ(1u, m_spi.DepthCount());
    EXPECT_STREQ("IF1", m_spi.Depth()[0].InstrumentID);
    EXPECT_EQ(12.5, m_spi.Depth()[0].LastPrice);
    EXPECT_FALSE(m_spi.DepthOnApiThread());

    Front().DropConnection();
    ASSERT_NO_FATAL_FAILURE(LogIn(2));
    sockaddr_in second;
    auto end = WaitEnd();
    ASSERT_TRUE(WaitFor([&] { return udpFront.ReceiveBefore(end, &second) == "`0x000030001002~"; }))
        << "no UDP login with the second front session's id";
    EXPECT_NE(client.sin_port, second.sin_port);
}

// The port the system gives the UDP feed's socket is the feed's alone: no other socket can
// bind it, whatever its options, and so none can take the records sent to the feed.
TEST_F(MdEndToEnd, NoOtherSocketCanTakeTheUdpFeedsPort)
{
    Start(true, false);
    ASSERT_NO_FATAL_FAILURE(LogIn(1));
    sockaddr_in receiver;
    ASSERT_NO_FATAL_FAILURE(LogInToTheUdpFront(&receiver));
    const int port = ntohs(receiver.sin_port);

    // Each would-be taker stays open while the records are sent.
    std::vector<int> takers;
    struct TClose
    {
        std::vector<int>& fds;
        ~TClose()
        {
            for (int fd : fds) {
                close(fd);
            }
        }
    } closeTakers{takers};
    const int on = 1;
    for (const char* ip : {"127.0.0.1", "0.0.0.0"}) {
        for (int option : {0, SO_REUSEADDR, SO_REUSEPORT}) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            ASSERT_LE(0, fd);
            takers.push_back(fd);
            if (option != 0) {
                ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, option, &on, sizeof(on)));
            }
            sockaddr_in address = CLoopbackUdp::Address(ip, port);
            EXPECT_NE(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)))
                << "a socket bound " << ip << ":" << port << " with option " << option;
        }
    }

    const int kRecords = 10;
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(UdpFront().SendTo(Depth("IF1", std::to_string(i + 1).c_str()), receiver));
    }
    ASSERT_TRUE(WaitFor([&] { return m_spi.DepthCount() >= kRecords; }))
        << m_spi.DepthCount() << " of " << kRecords << " records reached the application";
    std::vector<CVemraFtdcDepthMarketDataField> depth = m_spi.Depth();
    ASSERT_EQ(static_cast<size_t>(kRecords), depth.size());
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_EQ(i + 1.0, depth[i].LastPrice) << "record " << i;
    }
}

// The UDP feed takes the datagrams of the UDP front alone: a record sent to the receiver's
// port by another port of the front's address, or from the front's port on another address,
// is dropped, and the front's next record is delivered.
TEST_F(MdEndToEnd, UdpFeedDropsTheRecordsOfEverySenderButTheUdpFront)
{
    Start(true, false);
    ASSERT_NO_FATAL_FAILURE(LogIn(1));
    sockaddr_in receiver;
    ASSERT_NO_FATAL_FAILURE(LogInToTheUdpFront(&receiver));
    const struct
    {
        const char* name;
        const char* ip;
        bool frontsPort;  // sends from the UDP front's port; else from a port of its own
    } strangers[] = {
        {"another port of the UDP front's address", "127.0.0.1", false},
        {"the UDP front's port on another address", "127.0.0.2", true},
    };
    size_t seen = 0;
    int number = 0;
    for (const auto& row : strangers) {
        SCOPED_TRACE(row.name);
        CLoopbackUdp stranger(row.ip, row.frontsPort ? UdpFront().Port() : 0);
        ASSERT_TRUE(stranger.Bound());
        const std::string strangerLast = std::to_string(++number);
        const std::string frontLast = std::to_string(++number);
        ASSERT_TRUE(stranger.SendTo(Depth("IF1", strangerLast.c_str()), receiver));
        ASSERT_TRUE(UdpFront().SendTo(Depth("IF1", frontLast.c_str()), receiver));
        ASSERT_TRUE(WaitFor([&] { return m_spi.DepthCount() > seen; }))
            << "the UDP front's record (last " << frontLast << ") never reached the application";
        const std::vector<CVemraFtdcDepthMarketDataField> depth = m_spi.Depth();
        EXPECT_EQ(std::stod(frontLast), depth[seen].LastPrice)
            << "the first record delivered: the UDP front's (last " << frontLast
            << "); the one (last " << strangerLast << ") that " << row.ip << " sent from "
            << (row.frontsPort ? "the UDP front's port" : "another port")
            << " is not the UDP front's and is dropped";
        seen = depth.size();
    }
}

TEST_F(MdEndToEnd, MulticastGroupIsJoinedAndReported)
{
    VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    // The group's source: 127.0.0.1 and the group's port, a port of its own.
    CLoopbackUdp source;
    ASSERT_TRUE(source.Bound());
    int port = source.Port();
    Start(true, true);
    ASSERT_NO_FATAL_FAILURE(LogIn(1));
    char if1[] = "IF1";
    char* instruments[] = {if1};
    ASSERT_EQ(0, m_api->SubscribeMarketData(instruments, 1));

    TFrontPackage ready;
    ASSERT_NO_FATAL_FAILURE(StartGroupFeed(source, &ready));
    sockaddr_in to = CLoopbackUdp::Address(OwnGroup(), port);
    CFTDMulticastGroupInfoField echoed;
    ASSERT_TRUE(CTraderFrontScript::ReadField(ready.message.body,
                                              CFTDMulticastGroupInfoField::m_Describe, &echoed));
    EXPECT_STREQ(OwnGroup(), echoed.GroupIP);
    EXPECT_EQ(port, echoed.GroupPort);
    EXPECT_STREQ("127.0.0.1", echoed.SourceIP);
    ASSERT_TRUE(source.SendTo(Depth("IH9", "1"), to));
    ASSERT_TRUE(source.SendTo(Depth("IF1", "2"), to));
    ASSERT_TRUE(WaitFor([&] { return m_spi.DepthCount() >= 1; }))
        << "the subscribed record from the group never reached the application";
    EXPECT_EQ(2.0, m_spi.Depth()[0].LastPrice);
}

// ---- several instruments in one call ----

// Where a row's records come from.
enum TFeedPath
{
    FRONT_PATH,     // packages of the front session (neither flag)
    UDP_PATH,       // datagrams of the UDP front (the UDP flag)
    MULTICAST_PATH  // datagrams of the group (both flags)
};

typedef int (CVemraFtdcMdApi::*TInstrumentCall)(char* ppInstrumentID[], int nCount);

struct TInstrumentCallRow
{
    TInstrumentCall call;
    const char* name;
    uint32_t tid;  // of its package
};

const TInstrumentCallRow kSubscribeMarketData = {&CVemraFtdcMdApi::SubscribeMarketData,
                                                 "SubscribeMarketData", 0x4401};
const TInstrumentCallRow kUnSubscribeMarketData = {&CVemraFtdcMdApi::UnSubscribeMarketData,
                                                   "UnSubscribeMarketData", 0x4403};
const TInstrumentCallRow kSubscribeForQuoteRsp = {&CVemraFtdcMdApi::SubscribeForQuoteRsp,
                                                  "SubscribeForQuoteRsp", 0x4409};
const TInstrumentCallRow kUnSubscribeForQuoteRsp = {&CVemraFtdcMdApi::UnSubscribeForQuoteRsp,
                                                    "UnSubscribeForQuoteRsp", 0x440B};

struct TSubscriptionRow
{
    const char* name;
    TFeedPath path;
    bool quotes;  // requests for quote; else depth records
    // The calls whose subscriptions decide which of the row's records are delivered.
    TInstrumentCallRow subscribe;
    TInstrumentCallRow unsubscribe;
    // A subscription that must deliver nothing of the row's records on its path (null: none).
    const TInstrumentCallRow* feedsNothing;
};

void PrintTo(const TSubscriptionRow& row, std::ostream* out)
{
    *out << row.name;
}

// A group's requests for quote pass the market-data subscriptions: SubscribeForQuoteRsp goes
// to the front alone, never to the multicast receiver, and delivers nothing of a group.
const TSubscriptionRow kSubscriptionRows[] = {
    {"FrontDepth", FRONT_PATH, false, kSubscribeMarketData, kUnSubscribeMarketData, nullptr},
    {"FrontQuotes", FRONT_PATH, true, kSubscribeForQuoteRsp, kUnSubscribeForQuoteRsp, nullptr},
    {"UdpDepth", UDP_PATH, false, kSubscribeMarketData, kUnSubscribeMarketData, nullptr},
    {"UdpQuotes", UDP_PATH, true, kSubscribeForQuoteRsp, kUnSubscribeForQuoteRsp, nullptr},
    {"MulticastDepth", MULTICAST_PATH, false, kSubscribeMarketData, kUnSubscribeMarketData,
     &kSubscribeForQuoteRsp},
    {"MulticastQuotes", MULTICAST_PATH, true, kSubscribeMarketData, kUnSubscribeMarketData,
     &kSubscribeForQuoteRsp},
};

const char* PathName(TFeedPath path)
{
    return path == FRONT_PATH ? "front" : path == UDP_PATH ? "UDP" : "multicast";
}

std::string Listed(const std::vector<std::string>& ids)
{
    std::string text;
    for (const std::string& id : ids) {
        text += (text.empty() ? "" : ", ") + id;
    }
    return "{" + text + "}";
}

// One instrument field as it goes on the wire: FID 0x2441, length 112 (0x0070), then
// OldInstrumentID (31 bytes, empty) and InstrumentID (81 bytes: the id, then zeros).
const size_t kInstrumentFieldBytes = 4 + 31 + 81;
TFrontBytes InstrumentField(const std::string& id)
{
    TFrontBytes field = {0x24, 0x41, 0x00, 0x70};
    field.insert(field.end(), 31, 0);
    field.insert(field.end(), id.begin(), id.end());
    field.insert(field.end(), 81 - id.size(), 0);
    return field;
}

// The InstrumentID of each whole instrument field of a package body, in order.
std::vector<std::string> InstrumentsOf(const TFrontBytes& body)
{
    std::vector<std::string> ids;
    for (size_t at = 0; at + kInstrumentFieldBytes <= body.size(); at += kInstrumentFieldBytes) {
        const char* id = reinterpret_cast<const char*>(&body[at + 4 + 31]);
        ids.emplace_back(id, strnlen(id, 81));
    }
    return ids;
}

// A record as the tests name it: its instrument and its number.
std::string Label(const std::string& instrument, int number)
{
    return instrument + ":" + std::to_string(number);
}

// IF1, IF2, IF3 and IF4 are subscribed in one call and IF1, IF3 and IF4 (the first, a middle
// and the last entry) unsubscribed in another; on a group they are first subscribed by a call
// that feeds no filter there, and nothing of them is delivered. IF9, subscribed alone before
// them, marks the end of each round: its record is published last, and a path keeps the order
// of its records, so once it is delivered every record published before it has been delivered
// or dropped. Over the front and over UDP the front sends what the packages it received
// subscribed to; a group carries every instrument, and the receiver delivers by the
// application's subscriptions.
class MdSubscriptions : public MdEndToEnd, public ::testing::WithParamInterface<TSubscriptionRow>
{
protected:
    // The object made for the row's path, logged in, its feed started. It ASSERTs.
    void StartPath()
    {
        const TFeedPath path = GetParam().path;
        Start(path != FRONT_PATH, path == MULTICAST_PATH);
        ASSERT_NO_FATAL_FAILURE(LogIn(1));
        if (path == UDP_PATH) {
            ASSERT_NO_FATAL_FAILURE(LogInToTheUdpFront(&m_udpReceiver));
        } else if (path == MULTICAST_PATH) {
            ASSERT_TRUE(m_source.Bound());
            TFrontPackage ready;
            ASSERT_NO_FATAL_FAILURE(StartGroupFeed(m_source, &ready));
        }
    }

    // Makes the call with ids, all in one call, and takes its package from the front: it
    // carries one instrument field per id, in order, each with the bytes worked out by hand.
    // The front's table takes the instruments the package carries. It ASSERTs.
    void CallAndCheck(const TInstrumentCallRow& row, std::vector<std::string> ids)
    {
        std::vector<char*> pointers;
        for (std::string& id : ids) {
            pointers.push_back(&id[0]);
        }
        const std::string call = std::string(row.name) + " of " + Listed(ids) + " in one call";
        ASSERT_EQ(0, (m_api->*row.call)(pointers.data(), static_cast<int>(pointers.size())))
            << call;
        TFrontPackage package;
        ASSERT_TRUE(Front().WaitForPackage(row.tid, &package))
            << "the front never received the package (TID 0x" << std::hex << row.tid << ") of "
            << call;
        const TFrontBytes& body = package.message.body;
        const std::vector<std::string> carried = InstrumentsOf(body);
        for (const std::string& id : carried) {
            if (row.tid == GetParam().subscribe.tid) {
                m_frontTable.insert(id);
            } else if (row.tid == GetParam().unsubscribe.tid) {
                m_frontTable.erase(id);
            }
        }
        ASSERT_EQ(ids, carried) << "the InstrumentIDs of the package (TID 0x" << std::hex << row.tid
                                << ") of " << call;
        EXPECT_EQ(ids.size(), package.message.fieldCount)
            << "the field count in the header of the package of " << call;
        ASSERT_EQ(ids.size() * kInstrumentFieldBytes, body.size())
            << "the bytes of the package of " << call;
        for (size_t i = 0; i < ids.size(); ++i) {
            const TFrontBytes field(body.begin() + i * kInstrumentFieldBytes,
                                    body.begin() + (i + 1) * kInstrumentFieldBytes);
            EXPECT_EQ(InstrumentField(ids[i]), field)
                << "instrument field " << i + 1 << " (InstrumentID " << ids[i]
                << ") of the package of " << call;
        }
    }

    // One record of instrument, numbered number (its LastPrice, or its ForQuoteSysID
    // "Q<number>"), on the row's path. It ASSERTs.
    void Publish(const std::string& instrument, int number)
    {
        const TSubscriptionRow& row = GetParam();
        const std::string text = std::to_string(number);
        if (row.path == FRONT_PATH) {
            if (m_frontTable.count(instrument) == 0) {
                return;
            }
            if (row.quotes) {
                CFTDForQuoteRspField quote;
                memset(&quote, 0, sizeof(quote));
                strcpy(quote.TradingDay, "20261213");
                strcpy(quote.ForQuoteSysID, ("Q" + text).c_str());
                strcpy(quote.ForQuoteTime, "09:00:00");
                strcpy(quote.ActionDay, "20261213");
                strcpy(quote.ExchangeID, "CFX");
                strcpy(quote.InstrumentID, instrument.c_str());
                ASSERT_TRUE(Front().SendPackage(
                    0xF018, 0, 0, 0,
                    CTraderFrontScript::FieldBytes(CFTDForQuoteRspField::m_Describe, &quote)));
            } else {
                CFTDDepthMarketDataField depth;
                memset(&depth, 0, sizeof(depth));
                strcpy(depth.TradingDay, "20261213");
                strcpy(depth.InstrumentID, instrument.c_str());
                strcpy(depth.ExchangeID, "CFX");
                depth.LastPrice = number;
                ASSERT_TRUE(Front().SendPackage(
                    0xF101, 0, 0, 0,
                    CTraderFrontScript::FieldBytes(CFTDDepthMarketDataField::m_Describe, &depth)));
            }
            return;
        }
        const std::string datagram =
            row.quotes ? "#20261213^" + instrument + "^Q" + text + "^09:00:00^20261213^CFX^~"
                       : Depth(instrument.c_str(), text.c_str());
        if (row.path == UDP_PATH) {
            if (m_frontTable.count(instrument) != 0) {
                ASSERT_TRUE(UdpFront().SendTo(datagram, m_udpReceiver));
            }
        } else {
            ASSERT_TRUE(
                m_source.SendTo(datagram, CLoopbackUdp::Address(OwnGroup(), m_source.Port())));
        }
    }

    // Publishes a record of IF1, IF2, IF3, IF4 and then IF9, numbered round * 10 + the digit of
    // the instrument, waits until IF9's is delivered, and gives every record of the row's kind
    // delivered since the last round. It ASSERTs.
    void Round(int round, std::vector<std::string>* delivered)
    {
        for (const char* instrument : {"IF1", "IF2", "IF3", "IF4", "IF9"}) {
            ASSERT_NO_FATAL_FAILURE(Publish(instrument, round * 10 + (instrument[2] - '0')));
        }
        delivered->clear();
        const std::string marker = Label("IF9", round * 10 + 9);
        ASSERT_TRUE(WaitFor([&] {
            TakeDelivered(delivered);
            return std::find(delivered->begin(), delivered->end(), marker) != delivered->end();
        })) << "the record "
            << marker << " of IF9, subscribed alone, never delivered on the "
            << PathName(GetParam().path) << " path; delivered: " << Listed(*delivered);
    }

    // Appends the records of the row's kind delivered since the last look.
    void TakeDelivered(std::vector<std::string>* delivered)
    {
        if (GetParam().quotes) {
            const std::vector<CVemraFtdcForQuoteRspField> quotes = m_spi.Quotes();
            for (; m_taken < quotes.size(); ++m_taken) {
                delivered->push_back(
                    Label(quotes[m_taken].InstrumentID, atoi(quotes[m_taken].ForQuoteSysID + 1)));
            }
        } else {
            const std::vector<CVemraFtdcDepthMarketDataField> depth = m_spi.Depth();
            for (; m_taken < depth.size(); ++m_taken) {
                delivered->push_back(
                    Label(depth[m_taken].InstrumentID, static_cast<int>(depth[m_taken].LastPrice)));
            }
        }
    }

    sockaddr_in m_udpReceiver = {};
    // The group's source: 127.0.0.1 and the group's port, a port of its own.
    CLoopbackUdp m_source;
    // The instruments the front's received packages subscribe to.
    std::set<std::string> m_frontTable;
    size_t m_taken = 0;  // records of the row's kind delivered and read
};

TEST_P(MdSubscriptions, EachInstrumentOfACallIsDeliveredAsItsOwnSubscriptionSays)
{
    const TSubscriptionRow& row = GetParam();
    if (row.path == MULTICAST_PATH) {
        VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    }
    ASSERT_NO_FATAL_FAILURE(StartPath());
    ASSERT_NO_FATAL_FAILURE(CallAndCheck(row.subscribe, {"IF9"}));
    std::vector<std::string> delivered;
    if (row.feedsNothing != nullptr) {
        ASSERT_NO_FATAL_FAILURE(CallAndCheck(*row.feedsNothing, {"IF1", "IF2", "IF3", "IF4"}));
        ASSERT_NO_FATAL_FAILURE(Round(0, &delivered));
        EXPECT_EQ((std::vector<std::string>{"IF9:9"}), delivered)
            << "the records delivered on the " << PathName(row.path) << " path once "
            << row.feedsNothing->name << " took IF1, IF2, IF3 and IF4 in one call: only IF9, "
            << "subscribed by " << row.subscribe.name;
    }
    ASSERT_NO_FATAL_FAILURE(CallAndCheck(row.subscribe, {"IF1", "IF2", "IF3", "IF4"}));
    ASSERT_NO_FATAL_FAILURE(Round(1, &delivered));
    EXPECT_EQ((std::vector<std::string>{"IF1:11", "IF2:12", "IF3:13", "IF4:14", "IF9:19"}),
              delivered)
        << "the records delivered on the " << PathName(row.path) << " path once "
        << row.subscribe.name << " took IF1, IF2, IF3 and IF4 in one call (and IF9 in one "
        << "before)";

    ASSERT_NO_FATAL_FAILURE(CallAndCheck(row.unsubscribe, {"IF1", "IF3", "IF4"}));
    ASSERT_NO_FATAL_FAILURE(Round(2, &delivered));
    EXPECT_EQ((std::vector<std::string>{"IF2:22", "IF9:29"}), delivered)
        << "the records delivered on the " << PathName(row.path) << " path once "
        << row.unsubscribe.name << " took IF1, IF3 and IF4 in one call: IF2 and IF9 alone stay "
        << "subscribed";
}

INSTANTIATE_TEST_SUITE_P(Paths, MdSubscriptions, ::testing::ValuesIn(kSubscriptionRows),
                         [](const ::testing::TestParamInfo<TSubscriptionRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
