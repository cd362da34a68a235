// A user API object in one of its two market-data feed modes, fed by the test on the
// loopback interface as an application gets it: the UDP mode's receiver logs in to the
// test's UDP front with a front session id of the test's; the multicast mode's receiver is
// told the program's own group (OwnGroup), joins it on 127.0.0.1 and takes the test's
// source as its feed. The front's TCP port is bound and never listens, so the object makes
// no front session and only the test drives its receiver.
//
// The test's own sockets are made by the constructor, before the object (Make), so that
// what the object opens can be told apart from them. Test thread only; the object is
// released by Release, or by the destructor before the test's sockets go.
#ifndef VEMRA_TESTS_USERAPI_QE_LOOPBACKFEED_H
#define VEMRA_TESTS_USERAPI_QE_LOOPBACKFEED_H

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "comm/tcpnetwork/TcpChannel.h"
#include "ftdfield/FTDFields.h"
#include "support/ChannelHolder.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "support/RefusingPort.h"
#include "support/TempDir.h"
#include "support/TestDeadline.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

class CLoopbackFeed
{
public:
    enum TMode
    {
        UDP_FEED,
        MULTICAST_FEED
    };

    explicit CLoopbackFeed(TMode mode) : m_mode(mode), m_prefix(MakeTempPrefix())
    {
        // A TCP port that refuses, and the UDP front on the same number, as the receiver
        // asks for the UDP front at the front's host and port.
        for (int i = 0; i < 20 && !(m_udp && m_udp->IsBound()); ++i) {
            m_udp.reset();
            m_front.reset(new CRefusingPort());
            m_udp.reset(new CLoopbackUdp(m_front->Port()));
        }
        // The announcing front connection's local address: 127.0.0.1.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd >= 0) {
            m_channel.reset(new CTcpChannel(fd));
            sockaddr_in peer = CLoopbackUdp::Address("127.0.0.1", 9);
            if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
                m_channelFailure = std::string(
                                       "connect of the announcing channel's datagram "
                                       "socket to 127.0.0.1:9 failed: ") +
                                   strerror(errno);
            }
        } else {
            m_channelFailure =
                std::string("socket() for the announcing channel failed: ") + strerror(errno);
        }
    }
    ~CLoopbackFeed()
    {
        Release();
        if (!m_prefix.empty()) {
            RemoveTempDir(m_prefix);
        }
    }
    CLoopbackFeed(const CLoopbackFeed&) = delete;
    CLoopbackFeed& operator=(const CLoopbackFeed&) = delete;

    // The test's sockets made, or which one was not and why.
    ::testing::AssertionResult Ready() const
    {
        if (m_mode == UDP_FEED && !m_udp->IsBound()) {
            return ::testing::AssertionFailure()
                   << "no UDP front on the number of a refusing TCP port in 20 tries: "
                   << m_udp->Bound().message();
        }
        if (m_mode == MULTICAST_FEED) {
            if (!m_source.Ready()) {
                return m_source.Ready();
            }
            if (!m_channelFailure.empty()) {
                return ::testing::AssertionFailure() << m_channelFailure;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Creates the object in the mode and registers spi and the front (which makes the
    // receiver).
    void Make(CVemraFtdcUserSpi* spi)
    {
        m_api = static_cast<CVemraFtdcUserApiImplBase*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), true, m_mode == MULTICAST_FEED));
        m_api->RegisterSpi(spi);
        std::string front = "tcp://" + m_front->Address();
        m_api->RegisterFront(&front[0]);
        if (m_mode == MULTICAST_FEED) {
            CMulticastMDUserApiImplBase* receiver =
                CUserApiImplTestAccess::GetMulticastMDUserApiForTest(m_api);
            if (receiver != nullptr) {
                CMarketDataReceiverTestAccess::SetInterfacesForTest(receiver, {"127.0.0.1"});
            }
        }
    }

    // Init, then the feed running: the UDP receiver's login has reached the UDP front, or
    // the multicast receiver has taken a datagram of the source as the start of its feed.
    ::testing::AssertionResult Start()
    {
        m_api->Init();
        return m_mode == UDP_FEED ? StartUdp() : StartMulticast();
    }

    // Multicast mode, after the receiver was told the group is lost: once the receiver's
    // thread has handled the loss, the group announced again and the feed running, as Start.
    // The wait comes first because the readiness probe is a synchronous event, which passes
    // every posted one: without it the probe could answer from the join the loss ends, and
    // the loss be handled after Rejoin returned.
    ::testing::AssertionResult Rejoin()
    {
        CMulticastMDUserApiImplBase* receiver =
            CUserApiImplTestAccess::GetMulticastMDUserApiForTest(m_api);
        if (receiver == nullptr) {
            return ::testing::AssertionFailure() << "the multicast mode made no multicast receiver";
        }
        // A whole pass begun after the loss was posted has delivered it.
        if (!receiver->GetReactor()->WaitForPasses(2, TestTimeLeftMs())) {
            return ::testing::AssertionFailure()
                   << "the receiver's thread never made a whole pass after the group was lost, "
                      "so the loss was never handled";
        }
        return StartMulticast();
    }

    // One datagram of the feed to the receiver.
    bool Send(const std::string& record)
    {
        return m_mode == UDP_FEED ? m_udp->SendTo(record, m_client) : m_source.Send(record);
    }

    void Release()
    {
        if (m_api != nullptr) {
            m_api->Release();
            m_api = nullptr;
        }
    }

    CVemraFtdcUserApiImplBase* Api() const { return m_api; }

private:
    ::testing::AssertionResult StartUdp()
    {
        CUdpMDUserApiImplBase* receiver = CUserApiImplTestAccess::GetUdpMDUserApiForTest(m_api);
        if (receiver == nullptr) {
            return ::testing::AssertionFailure() << "the UDP mode made no UDP receiver";
        }
        if (!WaitFor([&] {
                return CMarketDataReceiverTestAccess::GetSessionIDForTest(receiver) != 0;
            })) {
            return ::testing::AssertionFailure()
                   << "the UDP receiver never made its session with 127.0.0.1:" << m_udp->Port();
        }
        receiver->ReqUdpUserLogin(5);
        const std::string login = m_udp->Await(&m_client);
        if (login != "`0x000030005~") {
            return ::testing::AssertionFailure()
                   << "the UDP front was to get the login with front session id 5, "
                      "\"`0x000030005~\", and got \""
                   << login << "\"";
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult StartMulticast()
    {
        CMulticastMDUserApiImplBase* receiver =
            CUserApiImplTestAccess::GetMulticastMDUserApiForTest(m_api);
        if (receiver == nullptr) {
            return ::testing::AssertionFailure() << "the multicast mode made no multicast receiver";
        }
        CFTDMulticastGroupInfoField group;
        memset(&group, 0, sizeof(group));
        strcpy(group.GroupIP, OwnGroup());
        group.GroupPort = m_source.Port();
        strcpy(group.SourceIP, "127.0.0.1");
        receiver->NotifyGroupStatus(&group, m_channel.get());
        // The join is made on the receiver's thread: the source sends until the feed starts.
        if (!WaitFor([&] {
                m_source.Send("x");
                return CMarketDataReceiverTestAccess::IsChannelReadyForTest(receiver);
            })) {
            return ::testing::AssertionFailure()
                   << "the receiver was to join " << OwnGroup() << ":" << m_source.Port()
                   << " on 127.0.0.1 (a group of the program's own: only a member hears it), where "
                      "the test's own sockets carry multicast, and the source 127.0.0.1:"
                   << m_source.Port() << " sent to it, but it never took a datagram as the start "
                   << "of its feed";
        }
        return ::testing::AssertionSuccess();
    }

    const TMode m_mode;
    const std::string m_prefix;
    std::unique_ptr<CRefusingPort> m_front;
    std::unique_ptr<CLoopbackUdp> m_udp;
    sockaddr_in m_client = {};
    CGroupSender m_source;
    TChannelHolder m_channel;
    std::string m_channelFailure;
    CVemraFtdcUserApiImplBase* m_api = nullptr;
};

// A test of both modes (its parameter): the multicast one skips where multicast on loopback
// is missing, as the other multicast tests do.
class CBothFeedModes : public ::testing::TestWithParam<CLoopbackFeed::TMode>
{
protected:
    void SetUp() override
    {
        if (GetParam() == CLoopbackFeed::MULTICAST_FEED) {
            VEMRA_REQUIRE_LOOPBACK_MULTICAST();
        }
    }

public:
    static std::string ModeName(const ::testing::TestParamInfo<CLoopbackFeed::TMode>& info)
    {
        return info.param == CLoopbackFeed::UDP_FEED ? "Udp" : "Multicast";
    }
};

#define VEMRA_BOTH_FEED_MODES(suite)                                               \
    INSTANTIATE_TEST_SUITE_P(                                                      \
        BothModes, suite,                                                          \
        ::testing::Values(CLoopbackFeed::UDP_FEED, CLoopbackFeed::MULTICAST_FEED), \
        CBothFeedModes::ModeName)

#endif
