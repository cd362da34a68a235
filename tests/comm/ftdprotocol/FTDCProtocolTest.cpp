/*
 * Tests the FTDC package format and the FTDC protocol layer, which sits between a stub lower
 * protocol and a stub session. CBelow records every package pushed down and feeds raw bytes up
 * through Pop as a package with active id 1. Package() builds such raw headers by hand. The
 * fixture's constructor wires below, ftdc and session together before any test runs. Subscribers
 * registered on ftdc take the packages of their own series, and every other series reaches
 * CSessionEnd. The publishing tests fill a CCachedFlow with made packages, drive PublishSend, and
 * check the exact bytes CBelow received.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCProtocol.h"
#include "comm/ftdprotocol/FTDCPubEndPoint.h"
#include "comm/ftdprotocol/FTDCSubscriber.h"
#include "foundation/datastruct/CachedFlow.h"
#include "foundation/event/SelectReactor.h"
#include "foundation/utility/Logger.h"

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes Window(CPackage* package)
{
    // Copies the package's current window only; after ValidPackage that window is the body alone,
    // without the 20-byte header.
    return Bytes(package->Address(), package->Address() + package->Length());
}

class CSubscriber : public CFTDCSubscriber
{
public:
    // received is the count the FTDC layer compares with an incoming sequence number; only
    // received + 1 is taken.
    CSubscriber(unsigned short series, int received) : series(series), count(received) {}
    void SetCommPhaseNo(unsigned short phase) override { this->phase = phase; }
    unsigned short GetSequenceSeries() override { return series; }
    int GetReceivedCount() override { return count; }
    // Counting here advances the next expected number, so a second delivery of the same number is
    // dropped as a duplicate.
    void HandleMessage(CFTDCPackage* package) override
    {
        handled.push_back(package->GetSequenceNumber());
        count++;
    }
    unsigned short series;
    int count;
    unsigned short phase = 0;
    std::vector<unsigned int> handled;
};

// Below the FTDC layer: records what is pushed, hands bytes up as one compression
// package (active id 1).
class CBelow : public CProtocol
{
public:
    explicit CBelow(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    // Records the package even when result makes the push fail, so pushed also counts failed
    // sends.
    int Push(CPackage* package, CProtocol*) override
    {
        pushed.push_back(Window(package));
        return result;
    }
    // Sizes a package to the bytes, copies them into its whole allocated area and pops it to the
    // attached upper layer, returning that layer's result (-1 on a sequence gap in these tests).
    int Deliver(const Bytes& bytes)
    {
        CForFTDC data;
        data.ConstructAllocate(static_cast<int>(bytes.size()), 0);
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<unsigned char*>(data.AllocateMax()));
        return Pop(&data);
    }
    class CForFTDC : public CPackage
    {
    public:
        // Must equal the id FTDC is attached under in the fixture, or the popped package does not
        // reach the FTDC layer.
        int GetActiveID() override { return 1; }
    };
    std::vector<Bytes> pushed;
    int result = 0;
};

class CSessionEnd : public CEventHandler, public CProtocolCallback
{
public:
    explicit CSessionEnd(CReactor* reactor) : CEventHandler(reactor) {}
    int HandleEvent(int id, unsigned int, void*) override
    {
        events.push_back(id);
        return 0;
    }
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        // Packages reaching the default handler come up through the FTDC layer, so the downcast
        // reads their header fields.
        CFTDCPackage* ftdc = static_cast<CFTDCPackage*>(package);
        series.push_back(ftdc->GetSequenceSeries());
        bodies.push_back(Window(package));
        return 0;
    }
    std::vector<int> events;
    std::vector<unsigned short> series;
    std::vector<Bytes> bodies;
};

// Header of series s, number n, TID 0x1234, no fields unless a body is given.
Bytes Package(unsigned short s, unsigned int n, const Bytes& body = Bytes())
{
    // Layout is big-endian: version, chain, series (2), TID (4), number (4), field count (2),
    // content length (2), request id (4). Only the low byte of the content length carries the body
    // size, so the body must stay under 256 bytes.
    Bytes bytes = {0x34,
                   'L',
                   static_cast<unsigned char>(s >> 8),
                   static_cast<unsigned char>(s),
                   0x00,
                   0x00,
                   0x12,
                   0x34,
                   static_cast<unsigned char>(n >> 24),
                   static_cast<unsigned char>(n >> 16),
                   static_cast<unsigned char>(n >> 8),
                   static_cast<unsigned char>(n),
                   0x00,
                   0x00,
                   0x00,
                   static_cast<unsigned char>(body.size()),
                   0x00,
                   0x00,
                   0x00,
                   0x00};
    for (unsigned char byte : body) {
        bytes.push_back(byte);
    }
    return bytes;
}

class FTDCProtocolTest : public ::testing::Test
{
protected:
    // reactor is declared first, so it is built before the members that take its address.
    FTDCProtocolTest() : below(&reactor), ftdc(&reactor), session(&reactor)
    {
        // The id 1 matches CForFTDC::GetActiveID, which is how delivered bytes reach ftdc.
        ftdc.AttachLower(&below, 1);
        ftdc.SetEventTarget(&session);
        ftdc.SetDefaultHandler(&session);
    }
    CSelectReactor reactor;
    CBelow below;
    CFTDCProtocol ftdc;
    CSessionEnd session;
};

// Makes a 25-byte package: a 20-byte header, a 4-byte field header and one data byte 0x58. Series
// and number are left at 0; publishing rewrites them. It asserts inside a void helper, so callers
// wrap it in ASSERT_NO_FATAL_FAILURE.
void AppendRequest(CCachedFlow& flow, unsigned int tid, unsigned int requestId)
{
    CFTDCPackage package;
    package.ConstructAllocate(FTDC_PACKAGE_MAX_BODY, FTDC_HEADER_LENGTH);
    package.PreparePackage(tid, 'L', 0x34);
    package.SetRequestId(requestId);
    package.AllocField(0x0101, 1)[0] = 0x58;
    ASSERT_EQ(0, package.MakePackage());
    flow.Append(package.Address(), package.Length());
}

}  // namespace

TEST(FTDCPackageTest, WritesTheHeaderBigEndianInFrontOfTheFields)
{
    CFTDCPackage package;
    package.ConstructAllocate(FTDC_PACKAGE_MAX_BODY, FTDC_HEADER_LENGTH);
    package.PreparePackage(0x4000, 'L', 0x34);
    package.SetRequestId(7);
    char* field = package.AllocField(0x1001, 2);
    field[0] = static_cast<char>(0xAB);
    field[1] = static_cast<char>(0xCD);
    ASSERT_EQ(0, package.MakePackage());
    // Field count 1 and content length 6, which is the 4-byte field header plus 2 data bytes; TID
    // 0x4000 sits at offsets 4 to 7.
    EXPECT_EQ(Bytes({0x34, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x07, 0x10, 0x01, 0x00, 0x02, 0xAB, 0xCD}),
              Window(&package));
    // A package already made refuses a second MakePackage.
    EXPECT_EQ(-1, package.MakePackage());
}

TEST(FTDCPackageTest, CountsTheFieldsOfTheBody)
{
    CFTDCPackage package;
    package.ConstructAllocate(FTDC_PACKAGE_MAX_BODY, FTDC_HEADER_LENGTH);
    package.PreparePackage(0x4000, 'L', 0x34);
    package.AllocField(0x0001, 3);
    package.AllocField(0x0002, 0);
    package.AllocField(0x0001, 5);
    ASSERT_EQ(0, package.MakePackage());
    EXPECT_EQ(3, package.GetFieldCount());
    // (4+3) + (4+0) + (4+5) = 20: each field adds its 4-byte header, and a zero-length field still
    // counts.
    EXPECT_EQ(20, package.GetFTDCContentLength());
    EXPECT_EQ(Bytes({0x00, 0x03, 0x00, 0x14}),
              Bytes(package.Address() + 12, package.Address() + 16));
}

// Keeps every text written through it with its level.
class CTextLogger : public CLogger
{
public:
    using CLogger::output;
    void output(int level, const char* format, ...) override
    {
        // vsnprintf truncates any text longer than 255 characters.
        char text[256];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        texts.push_back(std::make_pair(level, std::string(text)));
    }
    std::vector<std::pair<int, std::string>> texts;
};

TEST(FTDCPackageTest, ResponseTakesTheRequestIdAndTheHeaderIsWrittenAsFourTexts)
{
    CFTDCPackage request;
    request.ConstructAllocate(FTDC_PACKAGE_MAX_BODY, FTDC_HEADER_LENGTH);
    request.PreparePackage(0x3000, 'L', 0x34);
    request.SetRequestId(7);
    request.SetSequenceNumber(99);
    CFTDCPackage* response = CFTDCPackage::CreatePackage(FTDC_HEADER_LENGTH);
    response->SetSequenceNumber(55);
    // The response starts from the request: the earlier sequence number 55 is cleared to 0, and
    // request id 7 is carried over, as the last expected text shows.
    response->PrepareResponse(&request, 0x3001, 'C', 0x34);
    EXPECT_EQ(0u, response->GetSequenceNumber());
    response->SetSequenceSeries(4);
    response->SetSequenceNumber(12);
    response->AllocField(0x0001, 2);
    ASSERT_EQ(0, response->MakePackage());
    CTextLogger logger;
    response->OutputHeader(&logger);
    response->Release();
    const std::vector<std::pair<int, std::string>> expected = {
        {7, "\tFTDC PACKAGE HEADER\n"},
        {7, "\tVersion[0X34],Chain[0X43],SequenceSeries[4],"},
        {7, "TransactionId[0X00003001],SequenceNumber[12]\n"},
        {7, "\tFieldCount[1],FTDCContentLength[6],RequestId[7]\n"},
    };
    EXPECT_EQ(expected, logger.texts);
}

TEST(FTDCPackageTest, ReadsAHeaderAndCutsTheWindowToTheBody)
{
    Bytes bytes = {0x34, 0x43, 0x00, 0x02, 0x00, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00, 0x05,
                   0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0xEE, 0xFF, 0x99};
    CFTDCPackage package;
    package.ConstructAllocate(static_cast<int>(bytes.size()), 0);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<unsigned char*>(package.AllocateMax()));
    // 22 is the 20-byte header plus content length 2; the trailing 0x99 is not part of the
    // package. Series 2 is read back as the active id.
    EXPECT_EQ(22, package.ValidPackage());
    EXPECT_EQ(0x34, package.GetVersion());
    EXPECT_EQ('C', package.GetChain());
    EXPECT_EQ(2, package.GetActiveID());
    EXPECT_EQ(0xF001u, package.GetTransactionId());
    EXPECT_EQ(5u, package.GetSequenceNumber());
    EXPECT_EQ(256u, package.GetRequestId());
    EXPECT_EQ(Bytes({0xEE, 0xFF}), Window(&package));

    package.AllocateMax();
    package.Truncate(21);
    // 21 bytes is one short of header plus content, and 19 is short of the header itself; both are
    // rejected.
    EXPECT_EQ(-1, package.ValidPackage());
    package.Truncate(19);
    EXPECT_EQ(-1, package.ValidPackage());
}

TEST_F(FTDCProtocolTest, SubscriberTakesOnlyTheNextNumberOfItsSeries)
{
    struct Case
    {
        int received;
        unsigned int number;
        bool handled;
        int result;
        bool gap;
    };
    // Only received + 1 is handled. A number at or below received is consumed with result 0. A
    // higher number is a gap: -1 and one EV_FTDC_BAD_PACKAGE event.
    const Case cases[] = {
        {4, 5, true, 0, false},
        {5, 5, false, 0, false},  // duplicate: consumed and dropped
        {0, 0, false, 0, false},  // duplicate as well
        {3, 5, false, -1, true},  // gap: the session is ended
        {0, 2, false, -1, true},
        // Counts are ints: the largest is taken, nothing beyond it, whatever the count.
        {0x7FFFFFFE, 0x7FFFFFFF, true, 0, false},
        {0x7FFFFFFF, 0x80000000, false, -1, true},
        {0x7FFFFFFF, 0x7FFFFFFF, false, 0, false},
        {0, 0xFFFFFFFF, false, -1, true},
    };
    for (const Case& c : cases) {
        CSubscriber subscriber(2, c.received);
        ftdc.RegisterSubscriber(&subscriber);
        session.events.clear();
        EXPECT_EQ(c.result, below.Deliver(Package(2, c.number))) << c.received << " " << c.number;
        EXPECT_EQ(c.handled, !subscriber.handled.empty()) << c.received << " " << c.number;
        EXPECT_EQ(c.gap ? std::vector<int>{EV_FTDC_BAD_PACKAGE} : std::vector<int>(),
                  session.events);
        ftdc.UnRegisterSubscriber(&subscriber);
    }
    // Packages of a series a subscriber is registered for never fall through to the session, even
    // when dropped.
    EXPECT_TRUE(session.series.empty());
}

TEST_F(FTDCProtocolTest, OtherSeriesGoToTheSessionTwoPackagesInOrder)
{
    CSubscriber first(2, 0);
    CSubscriber second(2, 0);
    ftdc.RegisterSubscriber(&first);
    ftdc.RegisterSubscriber(&second);
    // Three packages arrive in one delivery: series 0 with a body, series 2 number 1, and series 3
    // number 9. The first registered subscriber takes number 1, after which the second would
    // expect 1 again and gets nothing.
    Bytes two = Package(0, 0, {0x01, 0x02});
    Bytes more = Package(2, 1);
    two.insert(two.end(), more.begin(), more.end());
    more = Package(3, 9);
    two.insert(two.end(), more.begin(), more.end());
    EXPECT_EQ(0, below.Deliver(two));
    EXPECT_EQ((std::vector<unsigned short>{0, 3}), session.series);
    EXPECT_EQ(Bytes({0x01, 0x02}), session.bodies[0]);
    EXPECT_EQ(std::vector<unsigned int>{1}, first.handled);
    EXPECT_TRUE(second.handled.empty());
    // The phase number is passed on to the registered subscribers.
    ftdc.SetCommPhaseNo(77);
    EXPECT_EQ(77, first.phase);
}

TEST_F(FTDCProtocolTest, PublishesFortyAtATimeNumberedFromTheFlowStart)
{
    CCachedFlow flow(false, 10000, 10000);
    for (int i = 0; i < 100; i++) {
        ASSERT_NO_FATAL_FAILURE(AppendRequest(flow, 0x4000, static_cast<unsigned int>(i)));
    }
    // Series 1 from flow position 0. Each PublishSend takes at most 40 records, so 100 records go
    // out as 40, 40, 20 and then 0.
    ftdc.Publish(&flow, 1, 0);
    CFTDCPubEndPoint* endPoint = ftdc.GetPubEndPoint(1);
    ASSERT_NE(nullptr, endPoint);
    EXPECT_EQ(40, endPoint->PublishSend());
    EXPECT_EQ(40, endPoint->PublishSend());
    EXPECT_EQ(20, endPoint->PublishSend());
    EXPECT_EQ(0, endPoint->PublishSend());
    ASSERT_EQ(100u, below.pushed.size());
    for (unsigned int i = 0; i < 100; i++) {
        const Bytes& p = below.pushed[i];
        ASSERT_EQ(25u, p.size());
        // The series is rewritten to 1 and the number to the flow position + 1; the request id
        // keeps the record's own i.
        EXPECT_EQ(Bytes({0x34, 'L',  0x00, 0x01,
                         0x00, 0x00, 0x40, 0x00,
                         0x00, 0x00, 0x00, static_cast<unsigned char>(i + 1),
                         0x00, 0x01, 0x00, 0x05,
                         0x00, 0x00, 0x00, static_cast<unsigned char>(i),
                         0x01, 0x01, 0x00, 0x01,
                         0x58}),
                  p);
    }
}

TEST_F(FTDCProtocolTest, PublishingAgainMovesTheEndPointAndKeepsItsFlow)
{
    CCachedFlow flow(false, 10000, 10000);
    CCachedFlow other(false, 10000, 10000);
    for (int i = 0; i < 3; i++) {
        ASSERT_NO_FATAL_FAILURE(AppendRequest(flow, 0x4000, 1));
    }
    ftdc.Publish(&flow, 4, 0);
    // Publishing the same series again keeps the first flow but moves the end point to position 2,
    // so only the third record leaves, numbered 3.
    ftdc.Publish(&other, 4, 2);
    EXPECT_EQ(&flow, ftdc.GetPubEndPoint(4)->GetFlow());
    ftdc.PublishSend();
    ASSERT_EQ(1u, below.pushed.size());
    EXPECT_EQ(3, below.pushed[0][11]);
}

// The walks of the sends (publishing every flow, what waits, the marks and limits) take
// exactly the series published now: one published late, one withdrawn, one published
// again; each pass takes the flows in the same order.
TEST_F(FTDCProtocolTest, TheSendsWalkTheSeriesPublishedNow)
{
    const int kMarks = 3;
    CCachedFlow dialog(false, 10000, 10000);
    CCachedFlow query(false, 10000, 10000);
    CCachedFlow topic(false, 10000, 10000);
    ftdc.Publish(&dialog, 1, 0);
    ftdc.Publish(&query, 4, 0);
    ASSERT_NO_FATAL_FAILURE(AppendRequest(query, 0x5000, 1));
    ASSERT_NO_FATAL_FAILURE(AppendRequest(dialog, 0x4000, 2));
    EXPECT_TRUE(ftdc.HasWaiting());
    EXPECT_EQ(2, ftdc.PublishSend());
    ASSERT_EQ(2u, below.pushed.size());
    // Byte 6 is the TID's second byte, telling the dialog record (0x40) from the query record
    // (0x50).
    EXPECT_EQ(0x40, below.pushed[0][6]);  // series 1 before series 4
    EXPECT_EQ(0x50, below.pushed[1][6]);
    EXPECT_FALSE(ftdc.HasWaiting());

    // After UnPublish, records appended to the dialog flow are neither waiting nor sent.
    ftdc.UnPublish(1);
    ASSERT_NO_FATAL_FAILURE(AppendRequest(dialog, 0x4000, 3));
    EXPECT_FALSE(ftdc.HasWaiting());
    EXPECT_EQ(0, ftdc.PublishSend());
    CFTDCPublishMark marks[kMarks];
    ASSERT_EQ(1, ftdc.MarkPublishers(marks, kMarks));
    EXPECT_EQ(4, marks[0].series);
    // id is how many records series 4 has sent so far.
    EXPECT_EQ(1, marks[0].id);

    ftdc.Publish(&topic, 2, 0);
    ASSERT_NO_FATAL_FAILURE(AppendRequest(topic, 0x6000, 4));
    ASSERT_NO_FATAL_FAILURE(AppendRequest(query, 0x5000, 5));
    EXPECT_TRUE(ftdc.HasWaiting());
    // Series 4 held at its mark: only series 2 leaves.
    marks[0].id = 1;
    // A mark of 1 holds series 4 at the one record it has already sent; passing nullptr and 0
    // lifts every limit.
    EXPECT_TRUE(ftdc.LimitPublishers(marks, 1));
    EXPECT_EQ(1, ftdc.PublishSend());
    EXPECT_EQ(0x60, below.pushed.back()[6]);
    ftdc.LimitPublishers(nullptr, 0);
    EXPECT_EQ(1, ftdc.PublishSend());
    EXPECT_EQ(0x50, below.pushed.back()[6]);
    EXPECT_EQ(2, ftdc.GetPublisherCount());
}

TEST_F(FTDCProtocolTest, AFailedSendStopsTheCallAndThatRecordIsNotOfferedAgain)
{
    CCachedFlow flow(false, 10000, 10000);
    for (int i = 0; i < 3; i++) {
        ASSERT_NO_FATAL_FAILURE(AppendRequest(flow, 0x4000, 1));
    }
    ftdc.Publish(&flow, 1, 0);
    // The failed push ends this call with 0 sent. The next call sends the remaining two records,
    // the last numbered 3, and pushed holds three entries in all.
    below.result = -1;
    EXPECT_EQ(0, ftdc.GetPubEndPoint(1)->PublishSend());
    below.result = 0;
    EXPECT_EQ(2, ftdc.GetPubEndPoint(1)->PublishSend());
    EXPECT_EQ(3, below.pushed.back()[11]);
}
