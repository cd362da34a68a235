/*
 * Drives an FTDC session over an in-memory channel and a select reactor whose clock moves only
 * when a test calls Second. Second advances the clock by one second, syncs the reactor, bumps the
 * owner's counter and fires the XMP layer's timer check. COwner stamps each warning and disconnect
 * with that counter, so tests assert the exact second an event happened. Other tests feed bytes
 * into the channel and call HandleInput, or read what the session wrote back through a front
 * decoder. Together they cover heartbeats, header reserves, compressed requests, publishing a
 * flow, dispatch of received packages and sends from two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "comm/compressprotocol/CompressProtocol.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCProtocol.h"
#include "comm/ftdprotocol/FTDCPubEndPoint.h"
#include "comm/ftdprotocol/FTDCSession.h"
#include "comm/ftdprotocol/FTDCSessionCallback.h"
#include "comm/ftdprotocol/FTDCSubscriber.h"
#include "comm/xmpprotocol/XMPPackage.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "foundation/datastruct/CachedFlow.h"
#include "foundation/event/SelectReactor.h"
#include "support/FrontCodec.h"
#include "support/MemoryChannel.h"
#include "support/MonotonicClockTestAccess.h"

namespace {

typedef CMemoryChannel::Bytes Bytes;

// Receives the session's own events and stamps them with the fixture's second counter, not the
// reactor's clock, so the stamp stays 0 in tests that never call Second.
class COwner : public CSessionCallback
{
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int reason) override
    {
        disconnects.push_back(std::make_pair(now, reason));
    }
    void OnSessionWarning(CSession*, int reason, int param) override
    {
        warnings.push_back(std::make_tuple(now, reason, param));
    }
    int now = 0;
    std::vector<std::pair<int, int>> disconnects;
    std::vector<std::tuple<int, int, int>> warnings;
};

// Records the transaction id of each package delivered to it and accepts each one by returning 0.
class CHandler : public CFTDCSessionCallback
{
public:
    int HandlePackage(CFTDCPackage* package, CFTDCSession*) override
    {
        tids.push_back(package->GetTransactionId());
        return 0;
    }
    std::vector<unsigned int> tids;
};

// Reports sequence series 2 and counts the messages handed to it; GetReceivedCount returns that
// same count, and the phase number is ignored.
class CSubscriber : public CFTDCSubscriber
{
public:
    void SetCommPhaseNo(unsigned short) override {}
    unsigned short GetSequenceSeries() override { return 2; }
    int GetReceivedCount() override { return count; }
    void HandleMessage(CFTDCPackage*) override { count++; }
    int count = 0;
};

class FTDCSessionTest : public ::testing::Test
{
protected:
    // The callback is set inside the constructor, before any test step, so the owner sees every
    // warning and disconnect.
    FTDCSessionTest() : channel(new CMemoryChannel()), session(new CFTDCSession(&reactor, channel))
    {
        session->SetCallback(&owner);
        channel->SetDeletedFlag(&deleted);
    }
    ~FTDCSessionTest() override
    {
        // The session is deleted here only while the flag handed to the channel in the constructor
        // is still false.
        if (!deleted) {
            delete session;
        }
    }
    // One second of the reactor's clock, then the layer's once-a-second check.
    void Second()
    {
        CMonotonicClockTestAccess::AdvanceForTest(1000);
        // The reactor syncs after the clock moves and before the timer fires, so the check reads
        // the new second. Because owner.now is bumped first, any event raised by that check
        // carries the new count.
        reactor.SyncTime();
        owner.now++;
        session->GetXMPProtocol()->OnTimer(CProtocol::TIMER_LAYER);
    }
    // A fresh decoder must accept every byte and hold nothing back, so the written bytes have to
    // end exactly on a message boundary; otherwise the EXPECTs fail while the messages decoded so
    // far are still returned.
    std::vector<TFrontMessage> Decode(const Bytes& bytes)
    {
        std::vector<TFrontMessage> messages;
        CFrontDecoder decoder;
        EXPECT_TRUE(decoder.Feed(bytes.data(), bytes.size(), messages));
        EXPECT_EQ(0u, decoder.Pending());
        return messages;
    }
    // Prepares a request of transaction id tid with one field 0x0001 of bodyBytes bytes, all zero
    // but a final 5; with the default of 4 the body is 00 00 00 05. The thread test reuses one
    // package across calls, each call starting with PreparePackage.
    static void Request(CFTDCPackage* package, unsigned int tid, unsigned int requestId,
                        int bodyBytes = 4)
    {
        package->PreparePackage(tid, 'L', 0x34);
        package->SetRequestId(requestId);
        char* field = package->AllocField(0x0001, static_cast<unsigned short>(bodyBytes));
        for (int i = 0; i < bodyBytes; i++) {
            field[i] = static_cast<char>(i == bodyBytes - 1 ? 5 : 0);
        }
    }
    static void Append(CCachedFlow& flow, unsigned int tid)
    {
        CFTDCPackage package;
        package.ConstructAllocate(FTDC_PACKAGE_MAX_BODY, FTDC_HEADER_LENGTH);
        Request(&package, tid, 9);
        package.MakePackage();
        // The made package's bytes, header included, go into the flow with request id 9, which the
        // publishing test reads back.
        flow.Append(package.Address(), package.Length());
    }

    // First: the session's clocks read only the seconds the test makes pass.
    CMonotonicClockTestAccess::CHold hold;
    CSelectReactor reactor;
    COwner owner;
    bool deleted = false;
    CMemoryChannel* channel;
    CFTDCSession* session;
};

}  // namespace

TEST_F(FTDCSessionTest, SilentFrontGivesOneWarningAt61AndEndsAt121)
{
    // With a 120-second timeout, the warning comes at 61 with parameter 61 and the disconnect at
    // 121 with reason 0x2001. The 200-second bound ends the loop if no disconnect ever comes.
    session->SetHeartbeatTimeout(120);
    while (owner.disconnects.empty() && owner.now < 200) {
        Second();
    }
    EXPECT_EQ((std::vector<std::tuple<int, int, int>>{std::make_tuple(61, 0x2101, 61)}),
              owner.warnings);
    EXPECT_EQ((std::vector<std::pair<int, int>>{std::make_pair(121, 0x2001)}), owner.disconnects);
}

TEST_F(FTDCSessionTest, AHeartbeatFromTheFrontCountsAsTraffic)
{
    session->SetHeartbeatTimeout(120);
    while (owner.now < 50) {
        Second();
    }
    // These six bytes are the front's heartbeat; after HandleInput the silence count starts over
    // at second 50, so the warning moves from 61 to 50 + 61 = 111.
    channel->AddInput({0x00, 0x02, 0x00, 0x00, 0x05, 0x00});
    session->HandleInput();
    while (owner.warnings.empty() && owner.now < 200) {
        Second();
    }
    EXPECT_EQ((std::vector<std::tuple<int, int, int>>{std::make_tuple(111, 0x2101, 61)}),
              owner.warnings);
    // The loop stops at the first warning, so no disconnect can have come before it.
    EXPECT_TRUE(owner.disconnects.empty());
}

TEST_F(FTDCSessionTest, WarningEventIsReportedAndEndsNothing)
{
    // A warning event sent straight to the session reaches the owner at second 0 with its
    // parameter 61 and leaves the channel connected.
    session->SendEvent(EV_XMP_HEARTBEAT_WARNING, 61, nullptr);
    EXPECT_EQ((std::vector<std::tuple<int, int, int>>{std::make_tuple(0, 0x2101, 61)}),
              owner.warnings);
    EXPECT_TRUE(owner.disconnects.empty());
    EXPECT_TRUE(channel->IsConnected());
}

TEST_F(FTDCSessionTest, EachLayerReservesTheHeaderRoomOfTheLayersBelow)
{
    // XMP 4 + 2 + 127, compression 2, FTDC 20: a request needs 155 bytes in front.
    EXPECT_EQ(133, session->GetXMPProtocol()->GetHeaderReserve());
    EXPECT_EQ(135, session->GetCompressProtocol()->GetHeaderReserve());
    EXPECT_EQ(155, session->GetFTDCProtocol()->GetHeaderReserve());
}

TEST_F(FTDCSessionTest, RequestsGoOutZeroRunCodedInOneFrame)
{
    session->SetCompressMethod(3);
    CFTDCPackage* request = session->CreatePackage();
    Request(request, 0x3000, 1);
    EXPECT_EQ(0, session->SendRequestPackage(request));
    // The package taken from CreatePackage is released by the test once the send has returned 0.
    request->Release();
    // The expected bytes are the whole of what was written, so the request went out as one frame
    // with nothing before or after it.
    EXPECT_EQ(Bytes({0x02, 0x00, 0x00, 0x12, 0x01, 0x03, 0x34, 0x4C, 0xE4, 0x30, 0xE6,
                     0x01, 0xE1, 0x08, 0xE3, 0x01, 0xE1, 0x01, 0xE1, 0x04, 0xE3, 0x05}),
              channel->Written());
}

TEST_F(FTDCSessionTest, PublishesTheDialogFlowWhenNothingWaitsToBeWritten)
{
    CCachedFlow flow(false, 10000, 10000);
    // The flow is published while still empty, and both packages appended afterwards reach the
    // channel.
    session->Publish(&flow, 1, 0);
    Append(flow, 0x4000);
    Append(flow, 0x4000);
    int readId = 0;
    int writeId = 0;
    // GetIds is the call after which the written bytes are read; the ids themselves are not
    // checked.
    session->GetIds(&readId, &writeId);
    std::vector<TFrontMessage> messages = Decode(channel->TakeWritten());
    ASSERT_EQ(2u, messages.size());
    // Published packages carry series 1, the number given to Publish, and sequence numbers
    // counting from 1 in append order.
    EXPECT_EQ(1, messages[0].series);
    EXPECT_EQ(1u, messages[0].sequenceNumber);
    EXPECT_EQ(2u, messages[1].sequenceNumber);
    EXPECT_EQ(9u, messages[1].requestId);
}

TEST_F(FTDCSessionTest, OrderlyDisconnectPublishesFirstOtherReasonsDoNot)
{
    CCachedFlow flow(false, 10000, 10000);
    // Here the package is already in the flow before Publish, unlike the previous test.
    Append(flow, 0x4000);
    session->Publish(&flow, 1, 0);
    session->Disconnect(0);
    // A disconnect with reason 0 leaves exactly one published message on the wire.
    EXPECT_EQ(1u, Decode(channel->Written()).size());

    CMemoryChannel* second = new CMemoryChannel();
    // A second session over its own channel publishes the same flow but ends with reason 0x2001,
    // the reason seen in the heartbeat test, and writes nothing.
    CFTDCSession other(&reactor, second);
    other.Publish(&flow, 1, 0);
    other.Disconnect(0x2001);
    EXPECT_TRUE(second->Written().empty());
}

TEST_F(FTDCSessionTest, ReceivedPackagesGoToSubscriberOrHandlerAndAGapEndsTheSession)
{
    CHandler handler;
    CSubscriber subscriber;
    // This package arrives before any handler or subscriber is registered, and it is not delivered
    // to either one later.
    channel->AddInput(EncodeFrontPackage(0x1001, 0, 0, 0, {}));
    session->HandleInput();
    session->RegisterPackageHandler(&handler);
    session->RegisterSubscriber(&subscriber);
    // Three packages go into one input: a 0x1002 package for the handler, then two 0xF001 packages
    // whose second argument 2 matches the series the subscriber reports. The subscriber's count
    // ends at 1, not 2.
    Bytes input = EncodeFrontPackage(0x1002, 0, 0, 0, {}, 3);
    Bytes more = EncodeFrontPackage(0xF001, 2, 1, 0, EncodeField(0x0002, {0, 0, 0, 0}), 3);
    input.insert(input.end(), more.begin(), more.end());
    more = EncodeFrontPackage(0xF001, 2, 1, 0, {});
    input.insert(input.end(), more.begin(), more.end());
    channel->AddInput(input);
    session->HandleInput();
    EXPECT_EQ(std::vector<unsigned int>{0x1002}, handler.tids);
    EXPECT_EQ(1, subscriber.count);
    EXPECT_TRUE(owner.disconnects.empty());

    // The next 0xF001 package has 3 where the previous ones had 1. It is not counted, and the
    // session disconnects at second 0 with reason 0xA001.
    channel->AddInput(EncodeFrontPackage(0xF001, 2, 3, 0, {}));
    session->HandleInput();
    EXPECT_EQ(1, subscriber.count);
    EXPECT_EQ((std::vector<std::pair<int, int>>{std::make_pair(0, 0xA001)}), owner.disconnects);
}

TEST_F(FTDCSessionTest, SendsFromTwoThreadsNeverInterleave)
{
    // Method 3 applies to the requests, so the application thread's frames are coded as in the
    // earlier request test.
    session->SetCompressMethod(3);
    // The front asks for a heartbeat interval of 0: every check of the timer sends one.
    channel->AddInput({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x00});
    session->HandleInput();
    CCachedFlow flow(false, 10000, 10000);
    session->Publish(&flow, 1, 0);
    // The main thread runs kEach / FTDC_PUBLISH_BATCH passes, which append kEach packages in total
    // only when the batch size divides 8000.
    const int kEach = 8000;
    std::atomic<bool> go(false);
    // The thread spins until go is set, so its sends overlap the main thread's appends, publishes
    // and heartbeats.
    std::thread application([this, &go]() {
        while (!go) {
        }
        CFTDCPackage* request = session->CreatePackage();
        for (int i = 0; i < kEach; i++) {
            // Each request reuses the one package with a 600-byte body, giving frames long enough
            // for writes from the two threads to overlap.
            Request(request, 0x3000, static_cast<unsigned int>(i), 600);
            session->SendRequestPackage(request);
        }
        request->Release();
    });
    int readId = 0;
    int writeId = 0;
    go = true;
    for (int i = 0; i < kEach / FTDC_PUBLISH_BATCH; i++) {
        for (int j = 0; j < FTDC_PUBLISH_BATCH; j++) {
            Append(flow, 0x4000);
        }
        // Each pass publishes a batch and then fires the timer once, which sends one heartbeat
        // given the zero interval.
        session->GetIds(&readId, &writeId);
        session->GetXMPProtocol()->OnTimer(CProtocol::TIMER_LAYER);
    }
    application.join();
    // A pass that found the lock held by the application left its batch to a later one.
    for (int i = 0; i < kEach / FTDC_PUBLISH_BATCH; i++) {
        session->GetIds(&readId, &writeId);
    }
    // Decode's checks fail if the bytes of one frame were split by another thread's, so parsing
    // the whole stream is the interleaving check.
    std::vector<TFrontMessage> messages = Decode(channel->Written());
    int requests = 0;
    int published = 0;
    int heartbeats = 0;
    for (const TFrontMessage& message : messages) {
        if (!message.isControl) {
            (message.series == 1 ? published : requests)++;
        } else if (message.tag == XMP_TAG_HEARTBEAT) {
            heartbeats++;
        }
    }
    EXPECT_EQ(kEach, requests);
    EXPECT_EQ(kEach, published);
    // One heartbeat per timer call shows that the timer ran on each pass and that each heartbeat
    // frame stayed whole.
    EXPECT_EQ(kEach / FTDC_PUBLISH_BATCH, heartbeats);
}
