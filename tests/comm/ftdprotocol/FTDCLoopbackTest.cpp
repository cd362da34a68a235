/*
 * Runs FTDC sessions against a local test front over a real TCP connection. The front listens on a
 * loopback port and the test connects a socket to it. The reactor thread then wraps that socket in
 * a session when it gets an event. The first test sends one request queued in a flow and one
 * direct request, waits for the answers and one private-flow message, and compares every header
 * field and body byte on both sides. The second test closes the front and checks the disconnect
 * reason the client records. The order is: front started, reactor created, socket connected,
 * session made, traffic, session ended, reactor stopped and joined.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <tuple>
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

// Event ids that CClient::HandleEvent switches on; with kMakeSession the param carries the
// connected socket descriptor.
const int kMakeSession = 1;
const int kEndSession = 2;

// An FTDC package whole: every header field and every byte of the field records, so that
// two compare equal only when every byte that crossed the connection is the one sent.
struct TPackage
{
    uint8_t version = 0;
    uint8_t chain = 0;
    uint16_t series = 0;
    uint32_t tid = 0;
    uint32_t sequenceNumber = 0;
    uint16_t fieldCount = 0;
    uint32_t requestId = 0;
    TFrontBytes body;  // the field records

    bool operator==(const TPackage& other) const
    {
        return std::tie(version, chain, series, tid, sequenceNumber, fieldCount, requestId, body) ==
               std::tie(other.version, other.chain, other.series, other.tid, other.sequenceNumber,
                        other.fieldCount, other.requestId, other.body);
    }
    // Orders by requestId alone so std::sort gives answers and requests a fixed order whatever
    // order they arrived in, while == still compares every field.
    bool operator<(const TPackage& other) const { return requestId < other.requestId; }
};

void PrintTo(const TPackage& package, std::ostream* out)
{
    char header[160];
    std::snprintf(header, sizeof(header),
                  "{version 0x%02x chain 0x%02x series %u tid 0x%x sequence %u fields %u "
                  "request %u body",
                  package.version, package.chain, package.series, package.tid,
                  package.sequenceNumber, package.fieldCount, package.requestId);
    *out << header;
    for (uint8_t byte : package.body) {
        char hex[4];
        // " %02x" writes three characters plus the terminator, which fills hex exactly.
        std::snprintf(hex, sizeof(hex), " %02x", byte);
        *out << hex;
    }
    *out << "}";
}

TPackage Whole(const TFrontMessage& message)
{
    TPackage whole;
    whole.version = message.version;
    whole.chain = message.chain;
    whole.series = message.series;
    whole.tid = message.tid;
    whole.sequenceNumber = message.sequenceNumber;
    whole.fieldCount = message.fieldCount;
    whole.requestId = message.requestId;
    whole.body = message.body;
    return whole;
}

TPackage Whole(const CFTDCPackage& package)
{
    // Goes through MessageOfPackage so packages the client received and messages the front decoded
    // are compared in one form.
    return Whole(MessageOfPackage(package));
}

TPackage Expected(uint32_t tid, uint16_t series, uint32_t number, uint32_t requestId,
                  const TFrontBytes& body, uint16_t fieldCount)
{
    TPackage whole;
    // These match the version and chain that RequestBytes passes to PreparePackage, and both
    // directions are expected to carry them.
    whole.version = 0x34;
    whole.chain = 'L';
    whole.series = series;
    whole.tid = tid;
    whole.sequenceNumber = number;
    whole.fieldCount = fieldCount;
    whole.requestId = requestId;
    whole.body = body;
    return whole;
}

int ConnectLoopback(int port)
{
    // Returns -1 when either socket or connect fails; on a connect failure the descriptor is
    // closed first.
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
            // Compress method 3 is the one the front is checked to see on every request.
            // Publishing the flow with series 1 is why the queued request arrives on series 1,
            // number 1.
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
        responses.push_back(Whole(*package));
        return 0;
    }
    void SetCommPhaseNo(unsigned short) override {}
    // Series 2 is the series the front pushes the private-flow message on, so that message reaches
    // HandleMessage.
    unsigned short GetSequenceSeries() override { return 2; }
    int GetReceivedCount() override { return received; }
    void HandleMessage(CFTDCPackage* package) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(Whole(*package));
        received++;
    }
    void OnSessionConnected(CSession*) override {}
    // Clearing session makes a later kEndSession do nothing. disconnectReason stays -1 until this
    // runs, which is what the tests poll for.
    void OnSessionDisconnected(CSession* lost, int reason) override
    {
        GetReactor()->RemoveIO(lost);
        session = nullptr;
        disconnectReason = reason;
    }
    void OnSessionWarning(CSession*, int, int) override {}

    // These accessors return copies under the lock because the reactor thread appends to the
    // vectors while the test thread reads them.
    std::vector<TPackage> Responses()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return responses;
    }
    std::vector<TPackage> Messages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }

    CCachedFlow flow;
    CFTDCSession* session = nullptr;
    std::atomic<int> received{0};
    std::atomic<int> disconnectReason{-1};
    std::mutex mutex;
    std::vector<TPackage> responses;  // the dialog's answers, whole
    std::vector<TPackage> messages;   // the private flow's, whole
};

TFrontBytes RequestBytes(unsigned int tid, unsigned int requestId, bool withHeader,
                         CFTDCPackage* package)
{
    package->PreparePackage(tid, 'L', 0x34);
    package->SetRequestId(requestId);
    // Field 0x0003 of 8 bytes: i = 0..5 give zeros, i = 6 gives 0x41 + 6 = 0x47 and i = 7 gives
    // 0x48, matching requestBody below.
    char* field = package->AllocField(0x0003, 8);
    for (int i = 0; i < 8; i++) {
        field[i] = static_cast<char>(i < 6 ? 0 : 0x41 + i);
    }
    // Only the queued record needs its header written here, because its bytes, header included,
    // are appended to the flow as they stand.
    if (withHeader) {
        package->MakePackage();
    }
    return TFrontBytes(package->Address(), package->Address() + package->Length());
}

}  // namespace

TEST(FTDCLoopbackTest, RequestsAndAnswersCrossARealConnection)
{
    // The answers' and the flow message's field records: zero runs between other bytes, so
    // that the zero-run coding has runs to code in the body as in the header.
    const TFrontBytes answerBody =
        EncodeField(0x0101, {0, 0, 0, 0, 0x12, 0, 0, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0x56, 0});
    const TFrontBytes flowBody = EncodeField(0x0102, {0x61, 0, 0, 0, 0, 0, 0x62});
    CTestFront front;
    // Every request is answered on series 0 with its request id, zero-run coded; the
    // first one also brings a private-flow return (series 2, number 1), sent plain.
    front.SetResponder([&](CTestFront& self, int connection, const TFrontMessage& message) {
        if (message.isControl) {
            return;
        }
        // The answer's tid is the request's plus one (0x4000 gives 0x4001), and it is sent on
        // series 0 with number 0, echoing the request id.
        self.Push(connection, message.tid + 1, 0, 0, message.requestId, answerBody, 3);
        // Only request 11 triggers the flow message, so exactly one is expected.
        if (message.requestId == 11) {
            self.Push(connection, 0xF001, 2, 1, 0, flowBody);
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
    // The direct request bypasses the flow, which is why the front sees it on series 0, number 0,
    // unlike the queued one.
    EXPECT_EQ(0, client.session->SendRequestPackage(&direct));

    // Both answers and the flow message must arrive before anything is compared; the streamed text
    // reports how far it got on a timeout.
    ASSERT_TRUE(WaitFor([&]() { return client.Responses().size() == 2 && client.received == 1; }))
        << client.Responses().size() << " of 2 answers and " << client.received.load()
        << " of 1 flow message received";
    // What reached the client, every field and byte of it, as the front sent it.
    std::vector<TPackage> responses = client.Responses();
    // After sorting, request 11's answer comes before request 12's whatever order they arrived in.
    std::sort(responses.begin(), responses.end());
    EXPECT_EQ((std::vector<TPackage>{Expected(0x4001, 0, 0, 11, answerBody, 1),
                                     Expected(0x3001, 0, 0, 12, answerBody, 1)}),
              responses);
    EXPECT_EQ((std::vector<TPackage>{Expected(0xF001, 2, 1, 0, flowBody, 1)}), client.Messages());

    const TFrontBytes raw = front.RawReceived(0);
    ASSERT_GE(raw.size(), 10u);
    // The first ten bytes the front received on connection 0 must be exactly this sequence.
    EXPECT_EQ(TFrontBytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x27}),
              TFrontBytes(raw.begin(), raw.begin() + 10));
    EXPECT_FALSE(front.IsBroken(0));
    // What reached the front, whole: the queued request numbered 1 on the flow's series 1,
    // the direct one on series 0; both zero-run coded.
    std::vector<std::pair<int, TFrontMessage>> received = front.Received();
    // One control message and then the two requests; index 0 is the control one and is skipped
    // below.
    ASSERT_EQ(3u, received.size());
    EXPECT_TRUE(received[0].second.isControl);
    std::vector<TPackage> requests;
    for (size_t i = 1; i < received.size(); i++) {
        EXPECT_EQ(3, received[i].second.method) << "request " << received[i].second.requestId;
        requests.push_back(Whole(received[i].second));
    }
    std::sort(requests.begin(), requests.end());
    const TFrontBytes requestBody = EncodeField(0x0003, {0, 0, 0, 0, 0, 0, 0x47, 0x48});
    // The queued request keeps its flow position (series 1, number 1) while the direct one has
    // none, and both carry the same field bytes.
    EXPECT_EQ((std::vector<TPackage>{Expected(0x4000, 1, 1, 11, requestBody, 1),
                                     Expected(0x3000, 0, 0, 12, requestBody, 1)}),
              requests);

    // The end event makes the reactor thread disconnect with reason 0, which OnSessionDisconnected
    // records.
    client.SendEvent(kEndSession, 0, nullptr);
    EXPECT_EQ(0, client.disconnectReason.load());
    // The reactor thread is stopped and joined before client and reactor go out of scope, because
    // that thread calls into the client.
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
    // Closing the front's side of the connection is the only trigger; the client sends nothing in
    // this test.
    front.Close(0);
    ASSERT_TRUE(WaitFor([&]() { return client.disconnectReason.load() != -1; }));
    // A close by the front must surface as this reason, not as the 0 used for a disconnect the
    // client asked for.
    EXPECT_EQ(0x1001, client.disconnectReason.load());
    reactor.Stop(255);
    reactor.Join();
}
