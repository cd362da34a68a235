// The market-data library, loaded from its shared object, against the loopback front: with
// the UDP flag the login answer's session id logs in to the UDP front at the front's host
// and port, UDP records reach the application on the receiver's thread, and a lost front
// session moves the UDP feed to a new session that logs in with the next session id; the
// port of the UDP feed is its own, no other socket can bind it; with both flags the
// announced group, the program's own (OwnGroup, so that only a receiver that joins it
// receives), is joined, the front hears that the feed has started and subscribed records
// are delivered (skipped only where the test's own sockets find no multicast on the
// loopback interface, LoopbackMulticastProbe.h).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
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

private:
    std::mutex m_mutex;
    int m_connected = 0;
    int m_logins = 0;
    std::thread::id m_apiThread;
    bool m_depthOnApiThread = false;
    std::vector<CVemraFtdcDepthMarketDataField> m_depth;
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
    ASSERT_EQ(0, setsockopt(source.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)))
        << "IP_MULTICAST_IF 127.0.0.1 on the source: " << strerror(errno);
    unsigned char on = 1;
    ASSERT_EQ(0, setsockopt(source.Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on)))
        << "IP_MULTICAST_LOOP on the source: " << strerror(errno);
    sockaddr_in to = CLoopbackUdp::Address(OwnGroup(), port);
    // The join happens on the receiver's thread: send until the front hears of the feed,
    // reading each package the front receives once.
    TFrontPackage ready;
    size_t next = 0;
    ASSERT_TRUE(WaitFor([&] {
        source.SendTo("x", to);
        for (TFrontPackage& p : Front().PackagesFrom(&next)) {
            if (p.message.tid == 0x3013) {
                ready = p;
                return true;
            }
        }
        return false;
    })) << "the front never heard that the feed of "
        << OwnGroup() << ":" << port
        << " started (0x3013), a group of the program's own that only a member hears, while the "
        << "test's own sockets carry multicast on the "
        << "loopback interface and the source 127.0.0.1:" << port << " kept sending to the group";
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

}  // namespace
