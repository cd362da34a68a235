// Request operations and subscriptions end to end against the loopback front: header and
// body bytes worked out by hand from the field layouts, the shared SessionReqSeq counter
// and its restart on a new session, two-field transfers, one record under two TIDs,
// plain login variants, the flow each operation takes, subscription packages and the
// depth-market-data store starting from zero after a reconnection, the counts of the list
// calls at and past their bounds and their null arrays, and each exchange of a list in a field
// of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ftdfield/FTDFields.h"
#include "support/ConsoleCapture.h"
#include "support/JoiningThreads.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"

typedef std::vector<unsigned char> Bytes;

namespace {

Bytes Slice(const Bytes& bytes, size_t offset, size_t length)
{
    if (offset + length > bytes.size()) {
        return Bytes();
    }
    return Bytes(bytes.begin() + static_cast<long>(offset),
                 bytes.begin() + static_cast<long>(offset + length));
}

// Adds the depth records to the recording callback object.
class CDepthSpi : public CRecordingSpi
{
public:
    void OnRtnDepthMarketData(CVemraFtdcDepthMarketDataField* p) override
    {
        std::lock_guard<std::mutex> lock(m_depthMutex);
        m_depth.push_back(*p);
    }
    // Records called back so far (what a wait polls, without copying them).
    size_t DepthCount()
    {
        std::lock_guard<std::mutex> lock(m_depthMutex);
        return m_depth.size();
    }
    std::vector<CVemraFtdcDepthMarketDataField> Depth()
    {
        std::lock_guard<std::mutex> lock(m_depthMutex);
        return m_depth;
    }

private:
    std::mutex m_depthMutex;
    std::vector<CVemraFtdcDepthMarketDataField> m_depth;
};

class RequestWireTest : public ::testing::Test
{
protected:
    void SetUp() override { m_prefix = MakeTempPrefix(); }
    void TearDown() override
    {
        if (m_api != nullptr) {
            CConsoleCapture quiet;
            m_api->Release();
        }
    }
    void Create()
    {
        m_api = static_cast<CVemraFtdcUserApiImpl*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
        m_api->RegisterSpi(&m_spi);
        std::string address = m_front.Address();
        m_api->RegisterFront(&address[0]);
    }
    // The helpers that assert (StartConnected, Take, Reconnect): callers wrap them in
    // ASSERT_NO_FATAL_FAILURE, so that a wait that failed ends the test there.
    void StartConnected()
    {
        Create();
        m_api->Init();
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected")) << "the session never connected";
    }
    // Takes the next package of tid the front received.
    void Take(uint32_t tid, TFrontMessage* message)
    {
        TFrontPackage p;
        ASSERT_TRUE(m_front.WaitForPackage(tid, &p))
            << "no package 0x" << std::hex << tid << " reached the front";
        *message = p.message;
    }
    // The last four body bytes: SessionReqSeq of the counted records.
    static int SessionReqSeqOf(const TFrontMessage& m)
    {
        return m.body.size() < 4 ? -1
                                 : static_cast<int>(ReadBigEndian32(&m.body[m.body.size() - 4]));
    }
    void Reconnect()
    {
        CConsoleCapture quiet;
        m_front.DropConnection();
        const bool disconnected = m_spi.WaitFor("OnFrontDisconnected");
        quiet.Take();
        ASSERT_TRUE(disconnected) << "the dropped connection was never called back";
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected", 2)) << "no new session after the loss";
    }

    std::string m_prefix;
    CUserApiFront m_front;
    CVemraFtdcUserApiImpl* m_api = nullptr;
    CDepthSpi m_spi;
};

TEST_F(RequestWireTest, OrderInsertBytesAndTheCallersRecordUntouched)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CVemraFtdcInputOrderField order;
    memset(&order, 0, sizeof(order));
    strcpy(order.BrokerID, "9999");
    order.LimitPrice = 1.5;
    order.RequestID = 77;
    order.SessionReqSeq = 999;
    EXPECT_EQ(0, m_api->ReqOrderInsert(&order, 5));
    EXPECT_EQ(999, order.SessionReqSeq);

    TFrontMessage m;
    ASSERT_NO_FATAL_FAILURE(Take(0x4000, &m));
    // Header 34 4C 00 01 00 00 40 00 ...: version, chain 'L', dialog series 1, the TID,
    // one field, and the request id argument.
    EXPECT_EQ(0x34, m.version);
    EXPECT_EQ('L', m.chain);
    EXPECT_EQ(1, m.series);
    EXPECT_EQ(0x4000u, m.tid);
    EXPECT_EQ(1, m.fieldCount);
    EXPECT_EQ(5u, m.requestId);
    // One field: FID 0x0400, 392 bytes. BrokerID at 0, LimitPrice (big-endian double) at
    // 96, RequestID member at 158, SessionReqSeq at 388.
    ASSERT_EQ(396u, m.body.size());
    EXPECT_EQ(Bytes({0x04, 0x00, 0x01, 0x88}), Slice(m.body, 0, 4));
    EXPECT_EQ(Bytes({'9', '9', '9', '9', 0}), Slice(m.body, 4, 5));
    EXPECT_EQ(Bytes({0x3F, 0xF8, 0, 0, 0, 0, 0, 0}), Slice(m.body, 4 + 96, 8));
    EXPECT_EQ(Bytes({0, 0, 0, 77}), Slice(m.body, 4 + 158, 4));
    EXPECT_EQ(Bytes({0, 0, 0, 1}), Slice(m.body, 4 + 388, 4));
}

TEST_F(RequestWireTest, SessionReqSeqIsSharedAndRestartsOnANewSession)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CVemraFtdcInputOrderField order = {};
    CVemraFtdcInputOrderActionField orderAction = {};
    CVemraFtdcInputQuoteField quote = {};
    CVemraFtdcInputQuoteActionField quoteAction = {};
    EXPECT_EQ(0, m_api->ReqOrderInsert(&order, 1));
    EXPECT_EQ(0, m_api->ReqQuoteAction(&quoteAction, 2));
    EXPECT_EQ(0, m_api->ReqOrderInsert(&order, 3));
    EXPECT_EQ(0, m_api->ReqOrderAction(&orderAction, 4));
    EXPECT_EQ(0, m_api->ReqQuoteInsert(&quote, 5));
    const struct
    {
        uint32_t tid;
        int sessionReqSeq;
    } sent[] = {{0x4000, 1}, {0x402E, 2}, {0x4000, 3}, {0x4006, 4}, {0x402C, 5}};
    for (const auto& expected : sent) {
        TFrontMessage m;
        ASSERT_NO_FATAL_FAILURE(Take(expected.tid, &m));
        EXPECT_EQ(expected.sessionReqSeq, SessionReqSeqOf(m)) << std::hex << expected.tid;
    }

    ASSERT_NO_FATAL_FAILURE(Reconnect());
    EXPECT_EQ(0, m_api->ReqQuoteAction(&quoteAction, 6));
    TFrontMessage m;
    ASSERT_NO_FATAL_FAILURE(Take(0x402E, &m));
    EXPECT_EQ(1, SessionReqSeqOf(m));
    EXPECT_EQ(6u, m.requestId);
}

TEST_F(RequestWireTest, TransferTwoFieldsAndOneRecordUnderTwoTids)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CVemraFtdcTransferHeaderField header;
    memset(&header, 0, sizeof(header));
    strcpy(header.TradeCode, "204002");
    CVemraFtdcTransferQryBankReqField body;
    memset(&body, 0, sizeof(body));
    strcpy(body.FutureAccount, "acc");
    EXPECT_EQ(0, m_api->ReqTransferQryBank(&header, &body, 9));
    TFrontMessage t;
    ASSERT_NO_FATAL_FAILURE(Take(0x4019, &t));
    EXPECT_EQ(2, t.fieldCount);
    // Header field 0x1006 of 93 bytes (TradeCode after the 4-byte Version), then the
    // body field 0x100B of 35 bytes.
    ASSERT_EQ(4u + 93 + 4 + 35, t.body.size());
    EXPECT_EQ(Bytes({0x10, 0x06, 0x00, 0x5D}), Slice(t.body, 0, 4));
    EXPECT_EQ(Bytes({'2', '0', '4', '0', '0', '2', 0}), Slice(t.body, 8, 7));
    EXPECT_EQ(Bytes({0x10, 0x0B, 0x00, 0x23}), Slice(t.body, 97, 4));
    EXPECT_EQ(Bytes({'a', 'c', 'c', 0}), Slice(t.body, 101, 4));

    CVemraFtdcForceUserLogoutField logout;
    memset(&logout, 0, sizeof(logout));
    strcpy(logout.UserID, "u1");
    EXPECT_EQ(0, m_api->ReqForceUserLogout(&logout, 10));
    EXPECT_EQ(0, m_api->ReqForceUserExit(&logout, 11));
    for (uint32_t tid : {0x3008u, 0x300Cu}) {
        TFrontMessage m;
        ASSERT_NO_FATAL_FAILURE(Take(tid, &m));
        EXPECT_EQ(1, m.series);
        ASSERT_EQ(31u, m.body.size());
        EXPECT_EQ(Bytes({0x10, 0x05, 0x00, 0x1B}), Slice(m.body, 0, 4));
        EXPECT_EQ(Bytes({'u', '1', 0}), Slice(m.body, 4 + 11, 3));
    }
}

TEST_F(RequestWireTest, PlainLoginVariantSendsThePasswordAsWritten)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CVemraFtdcReqUserLoginWithCaptchaField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.Password, "secret");
    EXPECT_EQ(0, m_api->ReqUserLoginWithCaptcha(&login, 12));
    TFrontMessage m;
    ASSERT_NO_FATAL_FAILURE(Take(0x3021, &m));
    EXPECT_EQ(1, m.series);
    // Password at 9 + 11 + 16 = 36; nothing filled in before it.
    EXPECT_EQ(Bytes(36, 0), Slice(m.body, 4, 36));
    EXPECT_EQ(Bytes({'s', 'e', 'c', 'r', 'e', 't', 0}), Slice(m.body, 4 + 36, 7));
}

// Calls a query operation of the interface with a zeroed record and requestId; INT_MIN for an
// operation of another shape.
template <class TRecord>
int CallQuery(CVemraFtdcUserApi& api, int (CVemraFtdcUserApi::*op)(TRecord*, int), int requestId)
{
    TRecord record;
    memset(&record, 0, sizeof(record));
    return (api.*op)(&record, requestId);
}
template <class TOperation>
int CallQuery(CVemraFtdcUserApi&, TOperation, int)
{
    return INT_MIN;
}

// While ReqQryOrder is outstanding, every query operation of the interface (each ReqQry... of
// its operations, in their order) is refused with -2 and sends nothing, but the two sent
// without flow control (ReqQryMaxOrderVolume, ReqQryMaxOrderVolumeWithPrice: 0, sent on the
// query flow); ReqHisQryOrder goes on the dialog flow.
TEST_F(RequestWireTest, FlowChoiceWhileAQueryIsOutstanding)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CVemraFtdcQryOrderField qry = {};
    CVemraFtdcQryMaxOrderVolumeField max = {};
    CVemraFtdcQryHisOrderField his = {};
    EXPECT_EQ(0, m_api->ReqQryOrder(&qry, 1));
    EXPECT_EQ(-2, m_api->ReqQryOrder(&qry, 2));
    std::vector<std::string> passed;  // "<operation> <result>" of each query not refused
    std::set<uint32_t> refusedIds;
    int requestId = 100;
    CVemraFtdcUserApi& api = *m_api;
#define VEMRA_SLOT(cls, fn, n)                                                 \
    if (std::string(#fn).rfind("ReqQry", 0) == 0) {                            \
        const int result = CallQuery(api, &cls::fn, ++requestId);              \
        if (result == -2) {                                                    \
            refusedIds.insert(static_cast<uint32_t>(requestId));               \
        } else {                                                               \
            passed.push_back(std::string(#fn) + " " + std::to_string(result)); \
        }                                                                      \
    }
#include "UserApiSlots.inc"
#undef VEMRA_SLOT
    EXPECT_EQ(
        (std::vector<std::string>{"ReqQryMaxOrderVolume 0", "ReqQryMaxOrderVolumeWithPrice 0"}),
        passed)
        << "the query operations that a query outstanding did not refuse with -2, and their "
           "results: the two sent without flow control alone";
    EXPECT_EQ(135u, refusedIds.size()) << "the query operations refused with -2";
    EXPECT_EQ(0, m_api->ReqQryMaxOrderVolume(&max, 4));
    EXPECT_EQ(0, m_api->ReqHisQryOrder(&his, 5));
    // The query flow keeps its order: once request 4 is in, every query accepted before it is.
    const struct
    {
        uint32_t tid;
        uint16_t series;
    } flows[] = {{0x8000, TSS_QUERY},
                 {0x4011, TSS_QUERY},
                 {0x4024, TSS_QUERY},
                 {0x4011, TSS_QUERY},
                 {0x8100, TSS_DIALOG}};
    for (const auto& flow : flows) {
        TFrontMessage m;
        ASSERT_NO_FATAL_FAILURE(Take(flow.tid, &m));
        EXPECT_EQ(flow.series, m.series) << std::hex << flow.tid;
    }
    for (const TFrontPackage& p : m_front.Packages()) {
        EXPECT_NE(2u, p.message.requestId) << "the refused ReqQryOrder reached the front";
        EXPECT_EQ(0u, refusedIds.count(p.message.requestId))
            << "a query refused with -2 reached the front: TID 0x" << std::hex << p.message.tid
            << std::dec << ", request id " << p.message.requestId;
    }
}

TEST_F(RequestWireTest, WithoutSessionEveryRequestAndSubscriptionRefuses)
{
    Create();
    CVemraFtdcInputOrderField order = {};
    char id[] = "cu2501";
    char* ids[] = {id};
    CVemraFtdcExchangeField exchange = {};
    EXPECT_EQ(-1, m_api->ReqOrderInsert(&order, 1));
    EXPECT_EQ(-1, m_api->SubscribeMarketData(ids, 1));
    EXPECT_EQ(-1, m_api->UnSubscribeMarketData(ids, 1));
    EXPECT_EQ(-1, m_api->SubscribeForQuoteRsp(ids, 1));
    EXPECT_EQ(-1, m_api->UnSubscribeForQuoteRsp(ids, 1));
    EXPECT_EQ(-1, m_api->SubscribeMarketDataByExchange(&exchange, 1));
    EXPECT_EQ(-1, m_api->UnSubscribeMarketDataByExchange(&exchange, 1));
}

TEST_F(RequestWireTest, RefusedBeforeASessionNeverSentAndOneRequestIdTwiceSentTwice)
{
    Create();
    CVemraFtdcInputOrderField order = {};
    CVemraFtdcQryOrderField qry = {};
    EXPECT_EQ(-1, m_api->ReqOrderInsert(&order, 1));
    EXPECT_EQ(-1, m_api->ReqQryOrder(&qry, 1));
    m_api->Init();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected")) << "the session never connected";
    EXPECT_EQ(0, m_api->ReqOrderInsert(&order, 7));
    EXPECT_EQ(0, m_api->ReqOrderInsert(&order, 7));
    TFrontMessage first, second;
    ASSERT_NO_FATAL_FAILURE(Take(0x4000, &first));
    ASSERT_NO_FATAL_FAILURE(Take(0x4000, &second));
    EXPECT_EQ(7u, first.requestId);
    EXPECT_EQ(7u, second.requestId);
    // The refused request used a number of no session; the new session counts from 1.
    EXPECT_EQ(1, SessionReqSeqOf(first));
    EXPECT_EQ(2, SessionReqSeqOf(second));
    for (const TFrontPackage& p : m_front.Packages()) {
        EXPECT_NE(1u, p.message.requestId) << std::hex << p.message.tid;
    }
}

TEST_F(RequestWireTest, SubscriptionsTravelAtOnceWithRequestIdZero)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    std::vector<std::string> names;
    for (int i = 0; i < 35; i++) {
        names.push_back("ins" + std::to_string(i));
    }
    std::vector<char*> ids;
    for (auto& n : names) {
        ids.push_back(&n[0]);
    }
    EXPECT_EQ(0, m_api->SubscribeMarketData(ids.data(), 35));
    TFrontMessage first, second;
    ASSERT_NO_FATAL_FAILURE(Take(0x4401, &first));
    ASSERT_NO_FATAL_FAILURE(Take(0x4401, &second));
    EXPECT_EQ(34, first.fieldCount);
    EXPECT_EQ(34u * 116, first.body.size());
    EXPECT_EQ(1, second.fieldCount);
    EXPECT_EQ(0u, first.requestId);
    EXPECT_EQ(0u, second.requestId);
    EXPECT_EQ(0, first.series);
    EXPECT_EQ(Bytes({'i', 'n', 's', '3', '4', 0}), Slice(second.body, 4 + 31, 6));

    EXPECT_EQ(0, m_api->UnSubscribeForQuoteRsp(nullptr, 2));
    TFrontMessage un;
    ASSERT_NO_FATAL_FAILURE(Take(0x440B, &un));
    EXPECT_EQ(Bytes({0x24, 0x41, 0x00, 0x70}), Slice(un.body, 116, 4));
    EXPECT_EQ(Bytes(112, 0), Slice(un.body, 120, 112));
}

// The count of every list call, taken as the application gives it: a count of zero or
// below (0, -1, INT_MIN) sends one package of the call's TID without a field and returns 0,
// reading nothing of the array; a count past the longest list a call takes (INT_MAX, with an
// array of one entry) returns -1 at once, with nothing read of the array and nothing sent.
// A null array with a count of 3 sends three empty entries: three fields of the call's field
// type, every byte after the field's head zero.
TEST_F(RequestWireTest, ListCountsOfZeroOrBelowSendOneEmptyPackageAndPastTheBoundNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    char id[] = "cu2501";
    char* ids[] = {id};
    CVemraFtdcExchangeField exchange = {};
    strcpy(exchange.ExchangeID, "SHFE");
    struct Call
    {
        const char* name;
        uint32_t tid;
        std::function<int(int, bool)> call;  // the count; true: a null array
        Bytes emptyField;                    // the head of its field, then zeros
    };
    Bytes emptyInstrument = {0x24, 0x41, 0x00, 0x70};  // FID 0x2441, 112 bytes
    emptyInstrument.resize(4 + 112, 0);
    Bytes emptyExchange = {0x00, 0x01, 0x00, 0x47};  // FID 0x0001, 71 bytes
    emptyExchange.resize(4 + 71, 0);
    const Call calls[] = {
        {"SubscribeMarketData", 0x4401,
         [&](int n, bool null) { return m_api->SubscribeMarketData(null ? nullptr : ids, n); },
         emptyInstrument},
        {"UnSubscribeMarketData", 0x4403,
         [&](int n, bool null) { return m_api->UnSubscribeMarketData(null ? nullptr : ids, n); },
         emptyInstrument},
        {"SubscribeForQuoteRsp", 0x4409,
         [&](int n, bool null) { return m_api->SubscribeForQuoteRsp(null ? nullptr : ids, n); },
         emptyInstrument},
        {"UnSubscribeForQuoteRsp", 0x440B,
         [&](int n, bool null) { return m_api->UnSubscribeForQuoteRsp(null ? nullptr : ids, n); },
         emptyInstrument},
        {"SubscribeMarketDataByExchange", 0x4405,
         [&](int n, bool null) {
             return m_api->SubscribeMarketDataByExchange(null ? nullptr : &exchange, n);
         },
         emptyExchange},
        {"UnSubscribeMarketDataByExchange", 0x4407,
         [&](int n, bool null) {
             return m_api->UnSubscribeMarketDataByExchange(null ? nullptr : &exchange, n);
         },
         emptyExchange}};
    const int none[] = {0, -1, INT_MIN};
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(-1, call.call(INT_MAX, false)) << "a count of INT_MAX, past the longest list";
        for (int count : none) {
            EXPECT_EQ(0, call.call(count, false)) << "a count of " << count;
        }
        EXPECT_EQ(0, call.call(3, true)) << "a null array with a count of 3";
    }
    // A mark after every call: once it is in, everything before it is.
    CVemraFtdcInputOrderField order = {};
    ASSERT_EQ(0, m_api->ReqOrderInsert(&order, 77));
    TFrontMessage mark;
    ASSERT_NO_FATAL_FAILURE(Take(0x4000, &mark));
    std::vector<std::string> sent;      // TID and the number of fields of each list package
    std::vector<Bytes> nullListBodies;  // the bodies of the packages with fields
    for (const TFrontPackage& p : m_front.Packages()) {
        if (p.message.tid >= 0x4401 && p.message.tid <= 0x440B) {
            std::ostringstream line;
            line << "0x" << std::hex << p.message.tid << std::dec << " with "
                 << p.message.fieldCount << " fields, " << p.message.body.size() << " bytes";
            sent.push_back(line.str());
            if (p.message.fieldCount != 0) {
                nullListBodies.push_back(p.message.body);
            }
        }
    }
    std::vector<std::string> expected;
    for (const Call& call : calls) {
        for (size_t i = 0; i < sizeof(none) / sizeof(none[0]); i++) {
            std::ostringstream line;
            line << "0x" << std::hex << call.tid << std::dec << " with 0 fields, 0 bytes";
            expected.push_back(line.str());
        }
        std::ostringstream line;
        line << "0x" << std::hex << call.tid << std::dec << " with 3 fields, "
             << 3 * call.emptyField.size() << " bytes";
        expected.push_back(line.str());
    }
    ASSERT_EQ(sizeof(calls) / sizeof(calls[0]), nullListBodies.size())
        << "the packages with fields at the front: one of each null list";
    for (size_t i = 0; i < nullListBodies.size(); ++i) {
        Bytes threeEmpty;
        for (int entry = 0; entry < 3; ++entry) {
            threeEmpty.insert(threeEmpty.end(), calls[i].emptyField.begin(),
                              calls[i].emptyField.end());
        }
        EXPECT_EQ(threeEmpty, nullListBodies[i])
            << "the body of " << calls[i].name << " of a null array of 3: three empty entries";
    }
    EXPECT_EQ(expected, sent) << "the list packages at the front, in the order of the calls";
}

// One exchange field as it goes on the wire: FID 0x0001, length 71 (0x0047), then
// ExchangeID (9 bytes: at most 8 characters, then zeros), ExchangeName (61 bytes: at most 60
// characters, then zeros) and ExchangeProperty (1 byte).
Bytes ExchangeFieldBytes(const std::string& id, const std::string& name, char property)
{
    Bytes field = {0x00, 0x01, 0x00, 0x47};
    field.insert(field.end(), id.begin(), id.end());
    field.insert(field.end(), 9 - id.size(), 0);
    field.insert(field.end(), name.begin(), name.end());
    field.insert(field.end(), 61 - name.size(), 0);
    field.push_back(static_cast<unsigned char>(property));
    return field;
}

// Each exchange of a list of three, subscribed or unsubscribed in one call, goes in a field of
// its own, in the call's order, in one package: the first, the middle and the last entry each
// with its own identifier, name and property (the last at the widest identifier and name a
// field holds).
TEST_F(RequestWireTest, EachExchangeOfAListGoesInItsOwnField)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    const std::string longName(60, 'n');
    struct Entry
    {
        const char* id;
        std::string name;
        char property;
    };
    const Entry entries[] = {
        {"CFX", "Futures", '1'}, {"SSE", "", '0'}, {"ABCDEFGH", longName, '2'}};
    std::vector<CVemraFtdcExchangeField> exchanges(3);
    for (size_t i = 0; i < exchanges.size(); ++i) {
        memset(&exchanges[i], 0, sizeof(exchanges[i]));
        strcpy(exchanges[i].ExchangeID, entries[i].id);
        strcpy(exchanges[i].ExchangeName, entries[i].name.c_str());
        exchanges[i].ExchangeProperty = entries[i].property;
    }
    const struct
    {
        const char* name;
        uint32_t tid;
        std::function<int()> call;
    } calls[] = {
        {"SubscribeMarketDataByExchange", 0x4405,
         [&] { return m_api->SubscribeMarketDataByExchange(exchanges.data(), 3); }},
        {"UnSubscribeMarketDataByExchange", 0x4407,
         [&] { return m_api->UnSubscribeMarketDataByExchange(exchanges.data(), 3); }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        ASSERT_EQ(0, call.call()) << call.name << " of CFX, SSE and ABCDEFGH in one call";
        TFrontMessage sent;
        ASSERT_NO_FATAL_FAILURE(Take(call.tid, &sent));
        EXPECT_EQ(3, sent.fieldCount) << "the field count in the header of the package of "
                                      << call.name << ": one field per exchange of the list";
        ASSERT_EQ(3u * 75, sent.body.size())
            << "the body of the package of " << call.name << ": three fields of 4 + 71 bytes";
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ExchangeFieldBytes(entries[i].id, entries[i].name, entries[i].property),
                      Slice(sent.body, i * 75, 75))
                << "exchange field " << i + 1 << " (ExchangeID " << entries[i].id
                << ") of the package of " << call.name;
        }
    }
}

TEST_F(RequestWireTest, StoreStartsFromZeroAfterAReconnection)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    CFTDDepthMarketDataField full;
    memset(&full, 0, sizeof(full));
    strcpy(full.InstrumentID, "cu2501");
    full.LastPrice = 70100.0;
    TFrontBytes content(CFTDDepthMarketDataField::m_Describe.GetStreamSize());
    CFTDDepthMarketDataField::m_Describe.StructToStream(reinterpret_cast<const char*>(&full),
                                                        reinterpret_cast<char*>(content.data()));
    ASSERT_TRUE(
        m_front.SendPackage(0xF101, 0, 0, 0, EncodeField(CFTDDepthMarketDataField::FID, content)));

    CFTDMarketDataUpdateTimeField time;
    memset(&time, 0, sizeof(time));
    strcpy(time.InstrumentID, "cu2501");
    TFrontBytes timeContent(CFTDMarketDataUpdateTimeField::m_Describe.GetStreamSize());
    CFTDMarketDataUpdateTimeField::m_Describe.StructToStream(
        reinterpret_cast<const char*>(&time), reinterpret_cast<char*>(timeContent.data()));
    TFrontBytes incremental = EncodeField(CFTDMarketDataUpdateTimeField::FID, timeContent);
    ASSERT_TRUE(m_front.SendPackage(0xF103, 0, 0, 0, incremental));
    ASSERT_TRUE(WaitFor([&] { return m_spi.DepthCount() == 2; }))
        << m_spi.DepthCount() << " of 2 depth records called back";
    EXPECT_EQ(70100.0, m_spi.Depth()[1].LastPrice);

    ASSERT_NO_FATAL_FAILURE(Reconnect());
    ASSERT_TRUE(m_front.SendPackage(0xF103, 0, 0, 0, incremental));
    ASSERT_TRUE(WaitFor([&] { return m_spi.DepthCount() == 3; }))
        << m_spi.DepthCount() << " of 3 depth records called back";
    EXPECT_EQ(0.0, m_spi.Depth()[2].LastPrice);
    EXPECT_STREQ("cu2501", m_spi.Depth()[2].InstrumentID);
}

TEST_F(RequestWireTest, CountedRequestsDuringAReconnectionStartTheNewSessionAtOne)
{
    ASSERT_NO_FATAL_FAILURE(StartConnected());
    std::atomic<bool> stop(false);
    std::atomic<int> accepted(0);
    CJoiningThreads caller([&stop] { stop = true; });
    caller.Start([&] {
        CVemraFtdcInputOrderField order = {};
        while (!stop) {
            accepted += m_api->ReqOrderInsert(&order, 1) == 0 ? 1 : 0;
            usleep(20);
        }
    });
    ASSERT_TRUE(WaitFor([&] { return accepted > 20; })) << accepted << " orders accepted";
    ASSERT_NO_FATAL_FAILURE(Reconnect());
    int before = accepted;
    ASSERT_TRUE(WaitFor([&] { return accepted > before + 200; }))
        << accepted - before << " orders accepted on the new session";
    caller.JoinAll();
    int resent = 0;
    size_t next = 0;  // the front's messages read so far
    ASSERT_TRUE(WaitFor([&] {
        for (const TFrontPackage& p : m_front.PackagesFrom(&next)) {
            resent += p.connection == 2 && p.message.tid == 0x4000 ? 1 : 0;
        }
        return resent > 100;
    })) << resent
        << " orders of the new session reached the front";
    // Sent in queue order on the new session: 1, 2, 3, ... without a gap or a repeat.
    int expected = 1;
    for (const TFrontPackage& p : m_front.Packages()) {
        if (p.connection == 2 && p.message.tid == 0x4000) {
            ASSERT_EQ(expected, SessionReqSeqOf(p.message));
            expected++;
        }
    }
}

}  // namespace
