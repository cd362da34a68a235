// What the user API tells its market-data receivers: every successful login answer logs in
// to the UDP receiver with the answer's session id, a refused or incomplete one does not, a
// lost front session without a UDP session keeps the id; a group notice with its field
// reaches the multicast receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ftdfield/FTDFields.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "support/ReactorCall.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/TestPackage.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

class MarketDataReceiverHook : public ::testing::Test
{
protected:
    void Make(bool multicast)
    {
        m_prefix = MakeTempPrefix();
        m_api = static_cast<CVemraFtdcUserApiImplBase*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), true, multicast));
        char front[] = "tcp://127.0.0.1:1";
        m_api->RegisterFront(front);
    }
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        if (!m_prefix.empty()) {
            std::string command = "rm -rf '" + m_prefix + "'";
            EXPECT_EQ(0, system(command.c_str()));
        }
    }
    static TTestPackage LoginAnswer(int sessionId, int errorId, bool withInfo = true)
    {
        TTestPackage p = MakeTestPackage(0x3001, 'L', 1);
        AddTestField<CFTDRspUserLoginField>(p.get(), [&](CFTDRspUserLoginField& f) {
            strcpy(f.TradingDay, "20261213");
            f.SessionID = sessionId;
        });
        if (withInfo) {
            AddTestField<CFTDRspInfoField>(p.get(),
                                           [&](CFTDRspInfoField& f) { f.ErrorID = errorId; });
        }
        return p;
    }

    std::string m_prefix;
    CVemraFtdcUserApiImplBase* m_api = nullptr;
};

TEST_F(MarketDataReceiverHook, LoginAnswersLogInToTheUdpReceiver)
{
    Make(false);
    CUdpMDUserApiImplBase* udp = CUserApiImplTestAccess::GetUdpMDUserApiForTest(m_api);
    ASSERT_NE(nullptr, udp);
    m_api->HandlePackage(LoginAnswer(77, 0).get(), nullptr);
    EXPECT_EQ(77u, CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(udp));
    // The same trading day again: still a new login.
    m_api->HandlePackage(LoginAnswer(78, 0).get(), nullptr);
    EXPECT_EQ(78u, CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(udp));
    m_api->HandlePackage(LoginAnswer(80, 3).get(), nullptr);
    m_api->HandlePackage(LoginAnswer(81, 0, false).get(), nullptr);
    EXPECT_EQ(78u, CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(udp));
    // No UDP session: a lost front session changes nothing.
    m_api->OnFrontLostMarketData();
    EXPECT_EQ(78u, CMarketDataReceiverTestAccess::GetLoginSessionIDForTest(udp));
}

TEST_F(MarketDataReceiverHook, GroupNoticeReachesTheMulticastReceiver)
{
    Make(true);
    CMulticastMDUserApiImplBase* multicast =
        CUserApiImplTestAccess::GetMulticastMDUserApiForTest(m_api);
    ASSERT_NE(nullptr, multicast);
    CMarketDataReceiverTestAccess::SetInterfacesForTest(multicast, {"192.0.2.1"});
    m_api->Init();
    // Without its field the notice is dropped; with it the receiver joins (no session: any
    // interface first). Packages reach the running API on its reactor's thread.
    RunOnReactorThread(m_api->GetReactor(),
                       [&] { m_api->HandlePackage(MakeTestPackage(0x3012).get(), nullptr); });
    TTestPackage notice = MakeTestPackage(0x3012);
    AddTestField<CFTDMulticastGroupInfoField>(notice.get(), [](CFTDMulticastGroupInfoField& f) {
        strcpy(f.GroupIP, OwnGroup());
        f.GroupPort = 0;
        strcpy(f.SourceIP, "127.0.0.1");
    });
    RunOnReactorThread(m_api->GetReactor(), [&] { m_api->HandlePackage(notice.get(), nullptr); });
    ASSERT_TRUE(WaitFor([&] {
        return CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(multicast).size() >= 1;
    }));
    EXPECT_EQ("0.0.0.0", CMarketDataReceiverTestAccess::GetJoinAttemptsForTest(multicast)[0]);
}

// A front registered after Init (as the name-server client does) makes a running receiver.
TEST(MarketDataReceiverMadeLate, StartsAtOnce)
{
    CLoopbackUdp udpFront;
    ASSERT_TRUE(udpFront.Bound());
    std::string prefix = MakeTempPrefix();
    auto* api = static_cast<CVemraFtdcUserApiImplBase*>(
        CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), true, false));
    CReleaseAtExit<CVemraFtdcUserApiImplBase> releaseAtExit(api);
    api->Init();
    // What RegisterFront does for the name-server client's front on the connect thread.
    std::string address = "udpp://127.0.0.1:" + std::to_string(udpFront.Port());
    api->RegisterMarketDataFront(address.c_str());
    CUdpMDUserApiImplBase* udp = CUserApiImplTestAccess::GetUdpMDUserApiForTest(api);
    ASSERT_NE(nullptr, udp);
    ASSERT_TRUE(WaitFor([&] {
        return CMarketDataReceiverTestAccess::GetSessionIDForTest(udp) != 0;
    })) << "the receiver made after Init never made its UDP session";
    udp->ReqUdpUserLogin(9);
    EXPECT_EQ("`0x000030009~", udpFront.Await()) << "the login never reached the UDP front";
    releaseAtExit.ReleaseNow();
    std::string command = "rm -rf '" + prefix + "'";
    EXPECT_EQ(0, system(command.c_str()));
}

}  // namespace
