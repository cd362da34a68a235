/*
 * Checks that a direct TCP connect and a SOCKS5 connect still complete when their sockets get
 * descriptor numbers above 1024. The fixture raises the soft open-file limit to 1200. It then
 * duplicates one /dev/null descriptor until the table reaches 1100, so later sockets land high.
 * TearDown closes every filler and puts the saved limit back. The test connects once to a stub
 * server and once through a scripted stub proxy, and checks each channel's select id.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "comm/network/Channel.h"
#include "comm/network/ServiceName.h"
#include "comm/socksnetwork/SocksClient.h"
#include "comm/tcpnetwork/TcpClient.h"
#include "support/ScriptedStubServer.h"

namespace {

// Fills the descriptor table so every new socket lands above 1024, where a select()
// based wait would write outside its descriptor set.
class HighDescriptorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before anything changes so that TearDown can restore the limit exactly.
        getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit raised = m_saved;
        // A finite hard limit under 1200 would make the setrlimit below fail, so the test is
        // skipped instead.
        if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max < 1200) {
            GTEST_SKIP() << "descriptor limit too low";
        }
        raised.rlim_cur = 1200;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
        int fd = open("/dev/null", O_RDONLY);
        // dup takes the lowest free number, so each call fills the next slot: with 0 to 2 open,
        // open gives 3 and the dups give 4, 5 and so on up to 1100. The loop also stops if a call
        // fails with -1.
        while (fd >= 0 && fd < 1100) {
            m_fillers.push_back(fd);
            fd = dup(fd);
        }
        // The first descriptor at or past 1100 is kept too, so TearDown closes it with the rest.
        if (fd >= 0) {
            m_fillers.push_back(fd);
        }
    }
    void TearDown() override
    {
        for (int fd : m_fillers) {
            close(fd);
        }
        // Restored only after the fillers are closed, so no open descriptor sits above the
        // restored limit.
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }

    struct rlimit m_saved;
    std::vector<int> m_fillers;
};

TEST_F(HighDescriptorTest, ConnectAndSocksHandshakeWaitWithPoll)
{
    CScriptedStubServer front;
    front.HoldOpen(2000);
    front.Start();
    CServiceName direct(("tcp://" + front.GetAddress()).c_str());
    CTcpClient tcp;
    std::unique_ptr<CChannel> channel(tcp.Connect(&direct));
    ASSERT_NE(nullptr, channel);
    EXPECT_GE(channel->GetSelectId(), 1024);
    channel->Disconnect();

    CScriptedStubServer proxy;
    proxy.Expect(3).Send({5, 0}).Expect(16).Send({5, 0, 0, 1, 127, 0, 0, 1, 0, 80});
    proxy.Start();
    CServiceName viaProxy(("socks5://127.0.0.1:80/" + proxy.GetAddress()).c_str());
    CSocksClient socks;
    std::unique_ptr<CChannel> proxied(socks.Connect(&viaProxy));
    ASSERT_NE(nullptr, proxied) << socks.GetLastFailure();
    EXPECT_GE(proxied->GetSelectId(), 1024);
    proxied->Disconnect();
}

}  // namespace
