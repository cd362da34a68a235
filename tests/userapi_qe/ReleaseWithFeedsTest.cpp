// Release of a market-data object whose feed keeps delivering: the receiver's thread calls
// OnRtnDepthMarketData, and each callback makes a request of the object (a logout, a
// multicast instrument query, an unsubscription), while the application thread releases
// it. Release stops the receivers' threads before it tears anything down, so no callback
// meets an object half destroyed, and none runs once Release has returned; a hook in
// Release checks that order at the point where the teardown begins. In both feed
// modes (UDP, multicast), five cycles each; run under the address and thread sanitizers
// too. The multicast mode uses the program's own group (OwnGroup) and skips only where the
// test's own sockets find no multicast on the loopback interface (LoopbackMulticastProbe.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "ftdfield/FTDFields.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "support/ScriptedStubServer.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

std::string Depth(const char* instrument)
{
    return std::string("`1^") + instrument +
           "^1^0^0^0^0^0^0^1^0^0^0^0^09:30:00^0^0^0^0^0^CFX^0^0^0^0^20261213^~";
}

// Each feed callback makes one of three requests, in turn; a callback that begins after
// Release has returned is counted as late.
class CRequestingSpi : public CVemraFtdcUserSpi
{
public:
    void OnFrontConnected() override { connected = true; }
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField*) override
    {
        if (released.load()) {
            ++late;
        }
        int n = delivered++;
        CVemraFtdcUserLogoutField logout = {};
        CVemraFtdcQryMulticastInstrumentField query = {};
        char other[] = "IH9";
        char* instruments[] = {other};
        switch (n % 3) {
        case 0:
            api->ReqUserLogout(&logout, n);
            break;
        case 1:
            api->ReqQryMulticastInstrument(&query, n);
            break;
        default:
            // Another instrument than the feed's: the multicast filter keeps passing it.
            api->UnSubscribeMarketData(instruments, 1);
            break;
        }
    }

    CVemraFtdcUserApi* api = nullptr;
    std::atomic<bool> connected{false};
    std::atomic<bool> released{false};
    std::atomic<int> delivered{0};
    std::atomic<int> late{0};
};

// Sends datagrams back to back until stopped (or a bound is reached), so the receiver
// always has one waiting.
class CFeed
{
public:
    explicit CFeed(std::function<void()> send) : m_send(std::move(send)) {}
    ~CFeed() { Stop(); }
    void Start()
    {
        m_thread = std::thread([this] {
            for (int i = 0; i < 500000 && !m_stop.load(); ++i) {
                m_send();
            }
        });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    std::function<void()> m_send;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

enum TMode
{
    UDP_FEED,
    MULTICAST_FEED
};

class ReleaseWithFeeds : public ::testing::TestWithParam<TMode>
{
};

TEST_P(ReleaseWithFeeds, CallbacksMakingRequestsEndBeforeTheObjectGoes)
{
    const bool multicast = GetParam() == MULTICAST_FEED;
    if (multicast) {
        VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    }
    const int kCycles = 5;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::string prefix = MakeTempPrefix();
        // A front whose port number no other datagram socket holds, so that the UDP feed's
        // datagrams reach this test alone.
        TFrontPair pair = MakeFrontPair();
        ASSERT_TRUE(pair.udp->Bound());
        CUserApiFront& front = *pair.front;
        CLoopbackUdp& udpFront = *pair.udp;
        std::string address = front.Address();
        CRequestingSpi spi;
        CGroupSender source;
        ASSERT_TRUE(source.Ready());
        auto* api = static_cast<CVemraFtdcUserApiImplBase*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), true, multicast));
        // Released by the test below; on an early return, before the sockets and the
        // callback object it uses go.
        CReleaseAtExit<CVemraFtdcUserApiImplBase> releaseAtExit(api);
        spi.api = api;
        api->RegisterSpi(&spi);
        api->RegisterFront(&address[0]);
        if (multicast) {
            CMarketDataReceiverTestAccess::SetInterfacesForTest(
                CUserApiImplTestAccess::GetMulticastMDUserApiForTest(api), {"127.0.0.1"});
        }
        api->Init();
        ASSERT_TRUE(WaitFor([&] { return spi.connected.load(); }))
            << "the API never called OnFrontConnected";

        std::function<void()> send;
        if (multicast) {
            CFTDMulticastGroupInfoField group;
            memset(&group, 0, sizeof(group));
            strcpy(group.GroupIP, OwnGroup());
            group.GroupPort = source.Port();
            strcpy(group.SourceIP, "127.0.0.1");
            ASSERT_TRUE(front.SendPackage(
                0x3012, 0, 0, 0,
                CTraderFrontScript::FieldBytes(CFTDMulticastGroupInfoField::m_Describe, &group)));
            CMulticastMDUserApiImplBase* receiver =
                CUserApiImplTestAccess::GetMulticastMDUserApiForTest(api);
            ASSERT_TRUE(WaitFor([&] {
                return !CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(receiver).empty();
            }));
            char if1[] = "IF1";
            char* instruments[] = {if1};
            api->SubscribeMarketData(instruments, 1);
            // The join is made on the receiver's thread: the source sends until the feed is
            // ready.
            ASSERT_TRUE(WaitFor([&] {
                source.Send(Depth("IF1"));
                return CMarketDataReceiverTestAccess::IsChannelReadyForTest(receiver);
            })) << "the receiver was to join "
                << OwnGroup() << ":" << source.Port()
                << " on 127.0.0.1 (a group of the program's own: only a member hears it), where "
                   "the "
                   "test's own sockets carry multicast, and the source "
                   "sent to it, but the receiver never took a datagram as the start of its feed";
            send = [&] { source.Send(Depth("IF1")); };
        } else {
            CUdpMDUserApiImplBase* receiver = CUserApiImplTestAccess::GetUdpMDUserApiForTest(api);
            ASSERT_TRUE(WaitFor([&] {
                return CMarketDataReceiverTestAccess::GetSessionIDForTest(receiver) != 0;
            })) << "the UDP receiver never made its session";
            receiver->ReqUdpUserLogin(5);
            sockaddr_in client;
            ASSERT_EQ("`0x000030005~", udpFront.Await(&client))
                << "the UDP receiver's login never reached the UDP front";
            send = [&udpFront, client] { udpFront.SendTo(Depth("IF1"), client); };
        }

        // Between the API thread's join and the sessions' deletion the receivers' threads
        // have ended, so no callback can come from then on; the hook looks there, whatever
        // the timing of the feed.
        bool hooked = false;
        bool receiverRunning = false;
        int deliveredAtHook = 0;
        CUserApiImplTestAccess::CHook hook([&](CVemraFtdcUserApiImplBase* released) {
            hooked = true;
            CUdpMDUserApiImplBase* udp = CUserApiImplTestAccess::GetUdpMDUserApiForTest(released);
            CMulticastMDUserApiImplBase* group =
                CUserApiImplTestAccess::GetMulticastMDUserApiForTest(released);
            receiverRunning =
                (udp != nullptr && CMarketDataReceiverTestAccess::IsThreadStartedForTest(udp)) ||
                (group != nullptr && CMarketDataReceiverTestAccess::IsThreadStartedForTest(group));
            deliveredAtHook = spi.delivered.load();
        });
        CFeed feed(send);
        feed.Start();
        ASSERT_TRUE(WaitFor([&] { return spi.delivered.load() >= 30; }))
            << spi.delivered.load() << " of 30 records reached the application";
        releaseAtExit.ReleaseNow();
        spi.released = true;
        int delivered = spi.delivered.load();
        EXPECT_TRUE(hooked);
        EXPECT_FALSE(receiverRunning);
        EXPECT_EQ(deliveredAtHook, delivered);
        // The feed goes on; nothing reaches the callback object any more.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        feed.Stop();
        EXPECT_EQ(delivered, spi.delivered.load());
        EXPECT_EQ(0, spi.late.load());
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, ReleaseWithFeeds, ::testing::Values(UDP_FEED, MULTICAST_FEED),
                         [](const ::testing::TestParamInfo<TMode>& info) {
                             return info.param == UDP_FEED ? std::string("Udp")
                                                           : std::string("Multicast");
                         });

// In name-server mode the API thread makes the market-data receiver when the name server's
// reply registers the front, and starts it at once, while the application may release the
// object. Here Release follows the front's accept: the receiver was made and started
// before the connect, but nothing a sanitizer can see orders that before Release (the
// accept is seen through the front's thread), so Release and the API thread must agree on
// the receiver by themselves. Run under the thread sanitizer, which reports any race. The
// UDP flag alone makes the UDP receiver, both flags the multicast one; each is checked made,
// started and, once Release has stopped the receivers, stopped.
TEST(ReleaseInNameServerMode, ReceiverMadeByTheApiThreadIsStoppedWithoutARace)
{
    for (bool multicast : {false, true}) {
        SCOPED_TRACE(multicast ? "multicast" : "udp");
        CScriptedStubServer front;
        front.HoldOpen(5000);
        front.Start();
        const int port = front.GetPort();
        CScriptedStubServer ns;
        ns.Expect(28)
            .Send({0x01, 0x01, 127, 0, 0, 1, static_cast<uint8_t>(port & 0xFF),
                   static_cast<uint8_t>(port >> 8)})
            .HoldOpen(5000);
        ns.Start();
        // The API thread starts the receiver; Release's hook, after the receivers' threads
        // have been stopped, looks at the one made.
        std::atomic<bool> starting{false};
        CUserApiImplTestAccess::CHook started([&](CVemraFtdcUserApiImplBase*) { starting = true; },
                                              CUserApiImplTestAccess::RECEIVER_STARTING);
        bool hooked = false;
        bool madeWanted = false;
        bool madeOther = true;
        bool running = true;
        CUserApiImplTestAccess::CHook stopped(
            [&](CVemraFtdcUserApiImplBase* released) {
                hooked = true;
                CUdpMDUserApiImplBase* udp =
                    CUserApiImplTestAccess::GetUdpMDUserApiForTest(released);
                CMulticastMDUserApiImplBase* group =
                    CUserApiImplTestAccess::GetMulticastMDUserApiForTest(released);
                madeWanted = multicast ? group != nullptr : udp != nullptr;
                madeOther = multicast ? udp != nullptr : group != nullptr;
                running = (udp != nullptr &&
                           CMarketDataReceiverTestAccess::IsThreadStartedForTest(udp)) ||
                          (group != nullptr &&
                           CMarketDataReceiverTestAccess::IsThreadStartedForTest(group));
            },
            CUserApiImplTestAccess::RECEIVERS_STOPPED);
        std::string prefix = MakeTempPrefix();
        CVemraFtdcUserApi* api =
            CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), true, multicast);
        CReleaseAtExit<CVemraFtdcUserApi> releaseAtExit(api);
        std::string nsAddress = "tcp://" + ns.GetAddress();
        api->RegisterNameServer(&nsAddress[0]);
        CVemraFtdcFensUserInfoField info = {};
        api->RegisterFensUserInfo(&info);
        api->Init();
        ASSERT_TRUE(WaitFor([&] { return front.GetAccepted() == 1; }))
            << "the front the name server named never accepted the API's connection";
        releaseAtExit.ReleaseNow();
        EXPECT_TRUE(starting.load()) << "no receiver was started";
        ASSERT_TRUE(hooked) << "Release never reached the point where the receivers are stopped";
        EXPECT_TRUE(madeWanted) << "the name server's front made no "
                                << (multicast ? "multicast" : "UDP") << " receiver";
        EXPECT_FALSE(madeOther) << "the name server's front made the other mode's receiver";
        EXPECT_FALSE(running) << "a receiver's thread still ran once Release had stopped them";
    }
}

}  // namespace
