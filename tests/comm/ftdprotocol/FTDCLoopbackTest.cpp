#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCSession.h"
#include "comm/ftdprotocol/FTDCSessionCallback.h"
#include "comm/ftdprotocol/FTDCSubscriber.h"
#include "comm/tcpnetwork/TcpChannel.h"
#include "foundation/datastruct/CachedFlow.h"
#include "foundation/event/SelectReactor.h"
#include "support/TestFront.h"
#include "support/WaitFor.h"

namespace {

const int kMakeSession = 1;
const int kEndSession = 2;

int ConnectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The client's side as the user API sets it up, run on the reactor thread.
class CClient : public CEventHandler,
                public CFTDCSessionCallback,
                public CFTDCSubscriber,
                public CSessionCallback
{
public:
    explicit CClient(CReactor* reactor) : CEventHandler(reactor), flow(false, 10000, 10000) {}

    int HandleEvent(int id, unsigned int param, void*) override
    {
        if (id == kMakeSession) {
            session = new CFTDCSession(GetReactor(), new CTcpChannel(static_cast<int>(param)));
            session->SetCallback(this);
            session->SetHeartbeatTimeout(120);
            session->SetCompressMethod(3);
            session->Publish(&flow, 1, 0);
            session->RegisterSubscriber(this);
            session->RegisterPackageHandler(this);
            GetReactor()->RegisterIO(session);
        } else if (id == kEndSession && session != nullptr) {
            session->Disconnect(0);
        }
        return 0;
    }
    int HandlePackage(CFTDCPackage* package, CFTDCSession*) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        responses.push_back(package->GetRequestId());
        return 0;
    }
    void SetCommPhaseNo(unsigned short) override {}
    unsigned short GetSequenceSeries() override { return 2; }
    int GetReceivedCount() override { return received; }
    void HandleMessage(CFTDCPackage*) override { received++; }
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession* lost, int reason) override
    {
        GetReactor()->RemoveIO(lost);
        session = nullptr;
        disconnectReason = reason;
    }
    void OnSessionWarning(CSession*, int, int) override {}

    std::vector<unsigned int> Responses()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return responses;
    }

    CCachedFlow flow;
    CFTDCSession* session = nullptr;
    std::atomic<int> received{0};
    std::atomic<int> disconnectReason{-1};
    std::mutex mutex;
    std::vector<unsigned int> responses;
};

TFrontBytes RequestBytes(unsigned int tid, unsigned int requestId, bool withHeader,
                         CFTDCPackage* package)
{
    package->PreparePackage(tid, 'L', 0x34);
    package->SetRequestId(requestId);
    char* field = package->AllocField(0x0003, 8);
    for (int i = 0; i < 8; i++) {
        field[i] = static_cast<char>(i < 6 ? 0 : 0x41 + i);
    }
    if (withHeader) {
        package->MakePackage();
    }
    return TFrontBytes(package->Address(), package->Address() + package->Length());
}

}  // namespace

TEST(FTDCLoopbackTest, RequestsAndAnswersCrossARealConnection)
{
    CTestFront front;
    // Every request is answered on series 0 with its request id; the first one also
    // brings a private-flow return (series 2, number 1).
    front.SetResponder([](CTestFront& self, int connection, const TFrontMessage& message) {
        if (message.isControl) {
            return;
        }
        self.Push(connection, message.tid + 1, 0, 0, message.requestId, {}, 3);
        if (message.requestId == 11) {
            self.Push(connection, 0xF001, 2, 1, 0, {});
        }
    });
    ASSERT_TRUE(front.Start());

    CSelectReactor reactor;
    CClient client(&reactor);
    ASSERT_TRUE(reactor.Create());
    const int fd = ConnectLoopback(front.GetPort());
    ASSERT_GE(fd, 0);
    client.SendEvent(kMakeSession, static_cast<unsigned int>(fd), nullptr);

    // A queued request published by the reactor, and a direct one from this thread.
    CFTDCPackage stored;
    stored.ConstructAllocate(FTDC_PACKAGE_MAX_BODY, FTDC_HEADER_LENGTH);
    TFrontBytes record = RequestBytes(0x4000, 11, true, &stored);
    client.flow.Append(record.data(), static_cast<int>(record.size()));
    CFTDCPackage direct;
    direct.ConstructAllocate(FTDC_PACKAGE_MAX_BODY, 155);
    RequestBytes(0x3000, 12, false, &direct);
    EXPECT_EQ(0, client.session->SendRequestPackage(&direct));

    ASSERT_TRUE(WaitFor([&]() { return client.Responses().size() == 2 && client.received == 1; }));
    std::vector<unsigned int> responses = client.Responses();
    std::sort(responses.begin(), responses.end());
    EXPECT_EQ((std::vector<unsigned int>{11, 12}), responses);

    const TFrontBytes raw = front.RawReceived(0);
    ASSERT_GE(raw.size(), 10u);
    EXPECT_EQ(TFrontBytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x27}),
              TFrontBytes(raw.begin(), raw.begin() + 10));
    EXPECT_FALSE(front.IsBroken(0));
    std::vector<std::pair<int, TFrontMessage>> received = front.Received();
    ASSERT_EQ(3u, received.size());
    EXPECT_TRUE(received[0].second.isControl);
    for (size_t i = 1; i < received.size(); i++) {
        const TFrontMessage& message = received[i].second;
        EXPECT_EQ(3, message.method);
        EXPECT_EQ(1, message.fieldCount);
        if (message.requestId == 11) {
            EXPECT_EQ(1, message.series);
            EXPECT_EQ(1u, message.sequenceNumber);
        } else {
            EXPECT_EQ(0, message.series);
            EXPECT_EQ(0x3000u, message.tid);
        }
    }

    client.SendEvent(kEndSession, 0, nullptr);
    EXPECT_EQ(0, client.disconnectReason.load());
    reactor.Stop(255);
    reactor.Join();
}

TEST(FTDCLoopbackTest, AFrontThatClosesEndsTheSessionWithAReadFailure)
{
    CTestFront front;
    ASSERT_TRUE(front.Start());
    CSelectReactor reactor;
    CClient client(&reactor);
    ASSERT_TRUE(reactor.Create());
    const int fd = ConnectLoopback(front.GetPort());
    ASSERT_GE(fd, 0);
    client.SendEvent(kMakeSession, static_cast<unsigned int>(fd), nullptr);
    ASSERT_TRUE(WaitFor([&]() { return front.ConnectionCount() == 1; }));
    front.Close(0);
    ASSERT_TRUE(WaitFor([&]() { return client.disconnectReason.load() != -1; }));
    EXPECT_EQ(0x1001, client.disconnectReason.load());
    reactor.Stop(255);
    reactor.Join();
}
