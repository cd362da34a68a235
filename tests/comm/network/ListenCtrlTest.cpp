/*
 * Checks that a CListenCtrl around a TCP server, once registered with a running select reactor,
 * hands a waiting client connection to OnConnected.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "comm/network/Channel.h"
#include "comm/network/ListenCtrl.h"
#include "comm/network/ServiceName.h"
#include "comm/tcpnetwork/TcpServer.h"
#include "foundation/event/SelectReactor.h"
#include "support/ProxyProcess.h"
#include "support/WaitFor.h"

namespace {

// Closes, deletes and counts each channel it receives. The counter is atomic because the reactor's
// thread writes it while the test thread polls it.
class CCountingListenCtrl : public CListenCtrl
{
public:
    using CListenCtrl::CListenCtrl;
    std::atomic<int> accepted{0};
    int OnConnected(CChannel* channel) override
    {
        channel->Disconnect();
        delete channel;
        ++accepted;
        return 0;
    }
};

TEST(ListenCtrlTest, EachWaitingConnectionReachesOnConnected)
{
    int port = PickFreeLoopbackPort();
    CServiceName name(("tcp://0.0.0.0:" + std::to_string(port)).c_str());
    CSelectReactor reactor;
    CCountingListenCtrl control(&reactor, new CTcpServer(&name));
    int readId = -5;
    int writeId = -5;
    control.GetIds(&readId, &writeId);
    EXPECT_GT(readId, 0);
    // The control waits for input only: it has a read id from the listening server and no write
    // id.
    EXPECT_EQ(0, writeId);
    EXPECT_EQ(-1, control.HandleInput());  // nothing waiting yet
    reactor.RegisterIO(&control);
    reactor.Create();
    int client = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(0, connect(client, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
    // The reactor stops whatever the wait finds.
    const bool reached = WaitFor([&] { return control.accepted.load() > 0; });
    // Stop and Join come before RemoveIO, so the handler is removed only after the reactor thread
    // has ended. They also come before the fatal assert below, so a failure leaves no thread
    // running.
    reactor.Stop(255);
    reactor.Join();
    reactor.RemoveIO(&control);
    close(client);
    ASSERT_TRUE(reached) << "the waiting connection never reached OnConnected";
    EXPECT_EQ(1, control.accepted.load());
}

}  // namespace
