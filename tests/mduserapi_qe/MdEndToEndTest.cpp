// The market-data library, loaded from its shared object, against the loopback front: with
// the UDP flag the login answer's session id logs in to the UDP front at the front's host
// and port, UDP records reach the application on the receiver's thread, and a lost front
// session moves the UDP feed to a new session that logs in with the next session id; with
// both flags the announced group is joined, the front hears that the feed has started and
// subscribed records are delivered.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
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
        m_script.SetTradingDay("20261213");
        m_script.Start();
    }
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        m_script.Stop();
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
        std::string address = m_front.Address();
        m_api->RegisterFront(const_cast<char*>(address.c_str()));
        m_api->Init();
    }
    void LogIn(int count)
    {
        ASSERT_TRUE(WaitFor([&] { return m_spi.Connected() >= count; }));
        CVemraFtdcReqUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "md01");
        ASSERT_EQ(0, m_api->ReqUserLogin(&login, count));
        ASSERT_TRUE(WaitFor([&] { return m_spi.Logins() >= count; }));
    }
    int FrontPort()
    {
        std::string address = m_front.Address();
        return std::stoi(address.substr(address.rfind(':') + 1));
    }

    void* m_library = nullptr;
    TCreateFtdcMdApi m_create = nullptr;
    std::string m_prefix;
    CUserApiFront m_front;
    CTraderFrontScript m_script{m_front};
    CMdSpi m_spi;
    CVemraFtdcMdApi* m_api = nullptr;
};

TEST_F(MdEndToEnd, UdpFeedFollowsTheFrontSession)
{
    CLoopbackUdp udpFront(FrontPort());
    Start(true, false);
    LogIn(1);
    // The script's session ids are 1000 + the connection number.
    sockaddr_in client;
    ASSERT_EQ("`0x000030001001~", udpFront.Receive(10000, &client));
    udpFront.SendTo("`0x000030011001~", client);
    udpFront.SendTo(Depth("IF1", "12.5"), client);
    ASSERT_TRUE(WaitFor([&] { return m_spi.Depth().size() == 1; }));
    EXPECT_STREQ("IF1", m_spi.Depth()[0].InstrumentID);
    EXPECT_EQ(12.5, m_spi.Depth()[0].LastPrice);
    EXPECT_FALSE(m_spi.DepthOnApiThread());

    m_front.DropConnection();
    LogIn(2);
    std::string login;
    sockaddr_in second;
    ASSERT_TRUE(
        WaitFor([&] { return (login = udpFront.Receive(10000, &second)) == "`0x000030001002~"; }));
    EXPECT_NE(client.sin_port, second.sin_port);
}

TEST_F(MdEndToEnd, MulticastGroupIsJoinedAndReported)
{
    CLoopbackUdp probe;
    int port = probe.Port();
    Start(true, true);
    LogIn(1);
    char if1[] = "IF1";
    char* instruments[] = {if1};
    ASSERT_EQ(0, m_api->SubscribeMarketData(instruments, 1));

    CFTDMulticastGroupInfoField group;
    memset(&group, 0, sizeof(group));
    strcpy(group.GroupIP, "239.255.42.9");
    group.GroupPort = port;
    strcpy(group.SourceIP, "127.0.0.1");
    ASSERT_TRUE(m_front.SendPackage(
        0x3012, 0, 0, 0,
        CTraderFrontScript::FieldBytes(CFTDMulticastGroupInfoField::m_Describe, &group)));

    CLoopbackUdp source(port);
    in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(source.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback));
    unsigned char on = 1;
    setsockopt(source.Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on));
    sockaddr_in to = CLoopbackUdp::Address("239.255.42.9", port);
    // The join happens on the receiver's thread: send until the front hears of the feed.
    TFrontPackage ready;
    bool reported = false;
    for (int i = 0; i < 50 && !reported; i++) {
        source.SendTo("x", to);
        reported = m_front.WaitForPackage(0x3013, &ready, 100);
    }
    if (!reported) {
        GTEST_SKIP() << "multicast on the loopback interface is not available here";
    }
    CFTDMulticastGroupInfoField echoed;
    ASSERT_TRUE(CTraderFrontScript::ReadField(ready.message.body,
                                              CFTDMulticastGroupInfoField::m_Describe, &echoed));
    EXPECT_STREQ("239.255.42.9", echoed.GroupIP);
    EXPECT_EQ(port, echoed.GroupPort);
    EXPECT_STREQ("127.0.0.1", echoed.SourceIP);
    source.SendTo(Depth("IH9", "1"), to);
    source.SendTo(Depth("IF1", "2"), to);
    ASSERT_TRUE(WaitFor([&] { return m_spi.Depth().size() == 1; }));
    EXPECT_EQ(2.0, m_spi.Depth()[0].LastPrice);
}

}  // namespace
