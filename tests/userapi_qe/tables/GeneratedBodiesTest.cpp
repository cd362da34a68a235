// The generated request operations, handlers and dispatch, compiled into a recording stand-in
// for the user API object: each request sends its own TID and the field types of that package
// type on the flow its name gives, the session counter feeds SessionReqSeq, and each TID
// reaches the handler of its package with that package's record type.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VemraFtdcUserApi.h"
#include "ftdfield/FTDFields.h"
#include "ftdfield/PackageDefine.h"
#include "userapi_qe/tables/VirtualSlot.h"

class CFTDCPackage;

namespace {

// One serialized field of a sent request: the FID its describer reports and the bytes
// StructToStream wrote into a buffer of GetStreamSize bytes, so tests can compare both against the
// package table.
struct SentField
{
    unsigned short fid;
    std::vector<unsigned char> stream;
};

// One request as recorded. CRequestScope's constructor opens it, Flow sets its flow, AppendField
// fills its fields, and the scope's destructor marks it ended; ended left false means the scope
// never closed.
struct SentRequest
{
    unsigned int tid = 0;
    int requestId = 0;
    std::vector<SentField> fields;
    std::string flow;
    bool ended = false;
};

// One handler reached by Dispatch. Only the three record templates set fid and callbackSlot, and
// only the handlers given nSequenceSeries set series; the other members stay zero.
struct HandlerCall
{
    std::string kind;
    unsigned short fid = 0;
    std::ptrdiff_t callbackSlot = 0;
    unsigned short series = 0;
};

// Records what the generated code asks of the user API object.
class CVemraFtdcUserApiImpl : public CVemraFtdcUserApi
{
public:
    // Operations of the session core: not generated, not under test.
    void Release() override {}
    void Init() override {}
    int Join() override { return 0; }
    const char* GetTradingDay() override { return ""; }
    void GetFrontInfo(CVemraFtdcFrontInfoField*) override {}
    void RegisterFront(char*) override {}
    void RegisterNameServer(char*) override {}
    void RegisterFensUserInfo(CVemraFtdcFensUserInfoField*) override {}
    void RegisterSpi(CVemraFtdcUserSpi*) override {}
    int SubscribeMarketData(char*[], int) override { return 0; }
    int UnSubscribeMarketData(char*[], int) override { return 0; }
    int SubscribeForQuoteRsp(char*[], int) override { return 0; }
    int UnSubscribeForQuoteRsp(char*[], int) override { return 0; }
    int SubscribeMarketDataByExchange(CVemraFtdcExchangeField*, int) override { return 0; }
    int UnSubscribeMarketDataByExchange(CVemraFtdcExchangeField*, int) override { return 0; }
    void SubscribePrivateTopic(VEMRA_TE_RESUME_TYPE) override {}
    void SubscribePublicTopic(VEMRA_TE_RESUME_TYPE) override {}
    int SubmitUserSystemInfo(CVemraFtdcUserSystemInfoField*) override { return 0; }
    int ReqAuthenticate(CVemraFtdcReqAuthenticateField*, int) override { return 0; }
    int ReqUserLogin(CVemraFtdcReqUserLoginField*, int) override { return 0; }
    int ReqUserPasswordUpdate(CVemraFtdcUserPasswordUpdateField*, int) override { return 0; }
    int ReqTradingAccountPasswordUpdate(CVemraFtdcTradingAccountPasswordUpdateField*, int) override
    {
        return 0;
    }
    int ReqFromBankToFutureByFuture(CVemraFtdcReqTransferField*, int) override { return 0; }
    int ReqFromFutureToBankByFuture(CVemraFtdcReqTransferField*, int) override { return 0; }
    int ReqQueryBankAccountMoneyByFuture(CVemraFtdcReqQueryAccountField*, int) override
    {
        return 0;
    }

#include "UserApiHandlerDecls.inc"
#include "UserApiRequestDecls.inc"

    // Runs the generated switch over the TID with a null package. None of the recording handlers
    // here reads the package, so a test sees only which handler was chosen and with what series. A
    // TID without a generated case lands in default, which also records the series.
    void Dispatch(unsigned int tid, unsigned short nSequenceSeries)
    {
        CFTDCPackage* pPackage = nullptr;
        switch (tid) {
#include "UserApiDispatch.inc"
        default:
            calls.push_back({"default", 0, 0, nSequenceSeries});
            break;
        }
    }

    // Requests in call order; the counter test indexes this vector in the order it made the calls.
    std::vector<SentRequest> sent;
    std::vector<HandlerCall> calls;
    // Every flow helper returns this value, so a test can make a request report refusal by setting
    // it to -1.
    int flowResult = 0;
    // Counter that the generated counted requests advance; after five counted requests it reads 5,
    // whatever flowResult was.
    int m_sessionReqSeq = 0;

private:
    // Stands in for the engine's request scope: records the request it opens and marks it
    // ended when the scope closes.
    class CRequestScope
    {
    public:
        // Opens a new record at the back of sent. AppendField and Flow both write to sent.back(),
        // so they must run while this scope's record is the last one.
        CRequestScope(CVemraFtdcUserApiImpl* api, unsigned int tid, int requestId) : m_api(api)
        {
            m_api->sent.emplace_back();
            m_api->sent.back().tid = tid;
            m_api->sent.back().requestId = requestId;
        }
        // Marks the last record ended when the scope leaves. The request test expects ended on
        // every request, which shows the scope closed before the operation returned.
        ~CRequestScope() { m_api->sent.back().ended = true; }
        // Serializes the caller's struct through its describer into a buffer of exactly
        // GetStreamSize bytes. The counter test reads its big-endian tail from these wire bytes.
        void AppendField(const CFieldDescribe* describe, const void* field)
        {
            SentField f;
            f.fid = describe->GetFieldID();
            f.stream.resize(describe->GetStreamSize());
            describe->StructToStream(static_cast<const char*>(field),
                                     reinterpret_cast<char*>(f.stream.data()));
            m_api->sent.back().fields.push_back(f);
        }

    private:
        CVemraFtdcUserApiImpl* m_api;
    };
    int RequestToDialogFlow()
    {
        return Flow("dialog");
    }
    int RequestToQueryFlow()
    {
        return Flow("query");
    }
    int RequestToQueryFlowWithOutFreqLimit()
    {
        return Flow("query-unlimited");
    }
    // Every flow helper ends here and tags the current record with its flow name. The flow test
    // expects names starting with ReqQry on query, the two max-order-volume queries on
    // query-unlimited, and the rest on dialog.
    int Flow(const char* name)
    {
        sent.back().flow = name;
        return flowResult;
    }

    // Records an answer handler without reading the package. The static_assert stops the build if
    // the field type and the callback's record type differ in size. The callback's slot lets tests
    // tell which SPI method the generated body chose.
    template <class TField, class TRecord>
    void HandleAnswer(CFTDCPackage*,
                      void (CVemraFtdcUserSpi::*callback)(TRecord*, CVemraFtdcRspInfoField*, int,
                                                          bool))
    {
        static_assert(sizeof(TField) == sizeof(TRecord));
        calls.push_back({"answer", TField::FID, VirtualSlot(callback), 0});
    }
    // Works like HandleAnswer for callbacks that take only the record; the dispatch test expects
    // packages routed here to carry no response-info field.
    template <class TField, class TRecord>
    void HandleReturn(CFTDCPackage*, void (CVemraFtdcUserSpi::*callback)(TRecord*))
    {
        static_assert(sizeof(TField) == sizeof(TRecord));
        calls.push_back({"return", TField::FID, VirtualSlot(callback), 0});
    }
    // Works like HandleAnswer for error returns, whose callback takes the record and response
    // info; the dispatch test expects these packages to carry the response-info field.
    template <class TField, class TRecord>
    void HandleErrReturn(CFTDCPackage*,
                         void (CVemraFtdcUserSpi::*callback)(TRecord*, CVemraFtdcRspInfoField*))
    {
        static_assert(sizeof(TField) == sizeof(TRecord));
        calls.push_back({"errreturn", TField::FID, VirtualSlot(callback), 0});
    }
    void HandleErrorPackage(CFTDCPackage*)
    {
        calls.push_back({"error", 0, 0, 0});
    }
    // This handler and the named ones below receive the sequence series, so their calls carry it.
    // Together with default, they are the only kinds KnownDispatchRows expects to report a
    // non-zero series.
    void HandleDepthMarketData(CFTDCPackage*, unsigned short s)
    {
        calls.push_back({"depth", 0, 0, s});
    }
    void OnRspUserLogin(CFTDCPackage*, unsigned short s)
    {
        calls.push_back({"core:RspUserLogin", 0, 0, s});
    }
    void OnRspUserPasswordUpdate(CFTDCPackage*, unsigned short s)
    {
        calls.push_back({"core:RspUserPasswordUpdate", 0, 0, s});
    }
    void OnRspAuthenticate(CFTDCPackage*, unsigned short s)
    {
        calls.push_back({"core:RspAuthenticate", 0, 0, s});
    }
    void OnIntlRtnDissemination(CFTDCPackage*, unsigned short s)
    {
        calls.push_back({"md:Dissemination", 0, 0, s});
    }
    void OnIntlRtnDepthMarketData(CFTDCPackage*, unsigned short s)
    {
        calls.push_back({"md:DepthMarketData", 0, 0, s});
    }
};

#include "UserApiHandlerBodies.inc"
#include "UserApiRequestBodies.inc"

// Calls one operation with zeroed records and request id 42, when it has a request's shape.
template <class R1>
void CallRequest(CVemraFtdcUserApi& api, int (CVemraFtdcUserApi::*op)(R1*, int))
{
    R1 record;
    // Zeroing gives every field a defined value, so the serialized bytes do not depend on leftover
    // memory.
    std::memset(&record, 0, sizeof(record));
    (api.*op)(&record, 42);
}
// Overload for two-record requests, header then body. The transfer requests have this shape and
// send two fields in that order.
template <class R1, class R2>
void CallRequest(CVemraFtdcUserApi& api, int (CVemraFtdcUserApi::*op)(R1*, R2*, int))
{
    R1 header;
    R2 body;
    std::memset(&header, 0, sizeof(header));
    std::memset(&body, 0, sizeof(body));
    (api.*op)(&header, &body, 42);
}
// Catch-all for operations of any other shape, such as Init or GetTradingDay. It calls nothing, so
// no request is recorded. Partial ordering prefers the two overloads above whenever a member
// pointer matches their shape.
template <class M>
void CallRequest(CVemraFtdcUserApi&, M)
{
}

// Every request operation, by name, through the interface.
std::map<std::string, SentRequest> SendEveryRequest()
{
    // Each call below expands from the slot table, so every virtual of the interface is tried
    // once. The calls go through the base reference, so the overriding bodies run.
    CVemraFtdcUserApiImpl impl;
    CVemraFtdcUserApi& api = impl;
    std::map<std::string, SentRequest> byName;
// Expands one slot row into a call and leaves n unused. A call that recorded exactly one request
// is stored under its name. Any other call must have recorded none, so a body that sends twice
// fails the EXPECT.
#define VEMRA_SLOT(cls, fn, n)                          \
    {                                                   \
        size_t before = impl.sent.size();               \
        CallRequest(api, &cls::fn);                     \
        if (impl.sent.size() == before + 1) {           \
            byName[#fn] = impl.sent.back();             \
        } else {                                        \
            EXPECT_EQ(before, impl.sent.size()) << #fn; \
        }                                               \
    }
#include "UserApiSlots.inc"
#undef VEMRA_SLOT
    return byName;
}

// Linear scan of the package table that returns every row with this TID, in table order. One TID
// can have several package types, and an unknown TID gives an empty vector.
std::vector<const TPackageDefine*> RowsOf(unsigned int tid)
{
    std::vector<const TPackageDefine*> rows;
    for (const TPackageDefine& row : FTDPackageDefines) {
        if (row.tid == tid) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// FID of the response-info field. It is used to check that answer and error-return packages carry
// it and plain return packages do not.
const unsigned short kRspInfoFid = CFTDRspInfoField::FID;

}  // namespace

TEST(GeneratedBodies, EveryRequestSendsItsPackageTypeOnItsFlow)
{
    std::map<std::string, SentRequest> byName = SendEveryRequest();
    // The slot table yields 404 request operations. The final check also requires 404 distinct
    // TIDs, so no two requests may share a TID.
    ASSERT_EQ(404u, byName.size());
    std::set<unsigned int> tids;
    for (const auto& [name, req] : byName) {
        tids.insert(req.tid);
        EXPECT_TRUE(req.ended) << name;
        EXPECT_EQ(42, req.requestId) << name;
        // The fields sent are exactly one package type's field list of this TID, in order.
        bool matched = false;
        // A request matches when some row of its TID has the same field count and, position by
        // position, the same FID and stream size. A row of a different length is skipped before
        // any comparison.
        for (const TPackageDefine* row : RowsOf(req.tid)) {
            if (row->fieldUseCount != static_cast<int>(req.fields.size())) {
                continue;
            }
            bool same = true;
            for (int i = 0; i < row->fieldUseCount; ++i) {
                same = same && row->fieldUse[i].fid == req.fields[i].fid &&
                       row->fieldUse[i].fieldDescribe->GetStreamSize() ==
                           static_cast<int>(req.fields[i].stream.size());
            }
            matched = matched || same;
        }
        EXPECT_TRUE(matched) << name << " TID 0x" << std::hex << req.tid;
        // rfind from position 0 tests only for a prefix, so ReqQryOrder counts as a query while a
        // name that merely contains ReqQry does not.
        const bool query = name.rfind("ReqQry", 0) == 0;
        const bool unlimited =
            name == "ReqQryMaxOrderVolume" || name == "ReqQryMaxOrderVolumeWithPrice";
        EXPECT_EQ(unlimited ? "query-unlimited" : query ? "query" : "dialog", req.flow) << name;
    }
    EXPECT_EQ(404u, tids.size());
}

TEST(GeneratedBodies, KnownRequestTids)
{
    std::map<std::string, SentRequest> byName = SendEveryRequest();
    // Spot checks against hand-written TIDs and field counts, so a table change that still
    // satisfies the generic rules shows up here.
    const struct
    {
        const char* name;
        unsigned int tid;
        size_t fields;
    } rows[] = {
        {"ReqOrderInsert", 0x4000, 1},
        {"ReqForceUserLogout", 0x3008, 1},
        {"ReqForceUserExit", 0x300C, 1},
        {"ReqTransferBankToFuture", 0x4015, 2},
        {"ReqTransferQryDetail", 0x401B, 2},
        {"ReqDelInvestor", 0x6044, 1},
        {"ReqSyncCharge", 0x60D7, 1},
        {"ReqUpdInstrumentMarginRateUL", 0x6280, 1},
        {"ReqQryForceClosePosition", 0x8046, 1},
        {"ReqHisQryOrder", 0x8100, 1},
        {"ReqQryTradingNotice", 0x8108, 1},
        {"ReqQryBrokerTradingParams", 0x8109, 1},
        {"ReqCancelAccountByFuture", 0x18084, 1},
        {"ReqUserLoginSM", 0x1854A, 1},
        {"ReqExitEmergency", 0x20030, 1},
        {"ReqDelInvestorPortfMarginModel", 0x20036, 1},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(1u, byName.count(row.name)) << row.name;
        EXPECT_EQ(row.tid, byName[row.name].tid) << row.name;
        EXPECT_EQ(row.fields, byName[row.name].fields.size()) << row.name;
    }
    // Two-field requests send the header before the body, and the header's wire form is 93 bytes.
    EXPECT_EQ(CFTDTransferHeaderField::FID, byName["ReqTransferBankToFuture"].fields[0].fid);
    EXPECT_EQ(CFTDTransferBankToFutureReqField::FID,
              byName["ReqTransferBankToFuture"].fields[1].fid);
    EXPECT_EQ(93u, byName["ReqTransferBankToFuture"].fields[0].stream.size());
    EXPECT_EQ(CFTDQryInvestorPositionField::FID, byName["ReqQryForceClosePosition"].fields[0].fid);
    // ReqForceUserExit reuses the ForceUserLogout record, so both requests send the same FID under
    // different TIDs (0x3008 and 0x300C above).
    EXPECT_EQ(byName["ReqForceUserLogout"].fields[0].fid, byName["ReqForceUserExit"].fields[0].fid);
}

TEST(GeneratedBodies, CountedRequestsShareTheSessionCounterAndLeaveTheCallersRecord)
{
    CVemraFtdcUserApiImpl impl;
    CVemraFtdcUserApi& api = impl;
    CVemraFtdcInputOrderField order;
    std::memset(&order, 0, sizeof(order));
    order.SessionReqSeq = 77;
    CVemraFtdcInputQuoteActionField quoteAction;
    std::memset(&quoteAction, 0, sizeof(quoteAction));
    CVemraFtdcInputOrderActionField orderAction;
    std::memset(&orderAction, 0, sizeof(orderAction));
    CVemraFtdcInputQuoteField quote;
    std::memset(&quote, 0, sizeof(quote));
    CVemraFtdcParkedOrderField parked;
    std::memset(&parked, 0, sizeof(parked));

    // ReqOrderInsert is refused here, yet it still takes counter value 1.
    impl.flowResult = -1;  // refused: the number is used all the same
    EXPECT_EQ(-1, api.ReqOrderInsert(&order, 1));
    impl.flowResult = 0;
    EXPECT_EQ(0, api.ReqQuoteAction(&quoteAction, 2));
    EXPECT_EQ(0, api.ReqParkedOrderInsert(&parked, 3));
    EXPECT_EQ(0, api.ReqOrderAction(&orderAction, 4));
    EXPECT_EQ(0, api.ReqQuoteInsert(&quote, 5));
    EXPECT_EQ(0, api.ReqOrderInsert(&order, 6));
    ASSERT_EQ(6u, impl.sent.size());
    EXPECT_EQ(5, impl.m_sessionReqSeq);
    EXPECT_EQ(77, order.SessionReqSeq);
    // SessionReqSeq is the last member: the last 4 bytes of the wire form, big-endian.
    const int expected[] = {1, 2, -1, 3, 4, 5};
    for (size_t i = 0; i < impl.sent.size(); ++i) {
        if (expected[i] < 0) {
            continue;
        }
        const std::vector<unsigned char>& s = impl.sent[i].fields[0].stream;
        ASSERT_GE(s.size(), 4u);
        // The last four stream bytes. For a small value n the big-endian form is 0,0,0,n; the
        // fourth request, for example, ends 0,0,0,3.
        const std::vector<unsigned char> tail(s.end() - 4, s.end());
        EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, static_cast<unsigned char>(expected[i])}),
                  tail)
            << i;
    }
}

TEST(GeneratedBodies, EveryTidReachesTheHandlerOfItsPackage)
{
    CVemraFtdcUserApiImpl impl;
    std::set<unsigned int> tids;
    // Collects distinct TIDs, since several package rows can share one.
    for (const TPackageDefine& row : FTDPackageDefines) {
        tids.insert(row.tid);
    }
    int handled = 0;
    std::set<std::ptrdiff_t> callbacks;
    for (unsigned int tid : tids) {
        impl.calls.clear();
        impl.Dispatch(tid, 3);
        // TID 0x3028 must reach no handler at all, yet it still counts as handled.
        if (tid == 0x3028) {
            EXPECT_TRUE(impl.calls.empty());
            ++handled;
            continue;
        }
        ASSERT_EQ(1u, impl.calls.size()) << std::hex << tid;
        const HandlerCall& call = impl.calls[0];
        // A default call means the TID has no generated case; such TIDs are skipped and not
        // counted.
        if (call.kind == "default") {
            continue;
        }
        ++handled;
        if (call.kind == "answer" || call.kind == "return" || call.kind == "errreturn") {
            // Each callback slot may be reached by only one TID, so two TIDs routed to the same
            // SPI method fail here.
            EXPECT_TRUE(callbacks.insert(call.callbackSlot).second) << std::hex << tid;
            bool carries = false;
            bool info = false;
            for (const TPackageDefine* r : RowsOf(tid)) {
                for (int i = 0; i < r->fieldUseCount; ++i) {
                    // Checks whether any row of the TID carries the handler's record FID, and
                    // whether any row carries response info.
                    carries = carries || r->fieldUse[i].fid == call.fid;
                    info = info || r->fieldUse[i].fid == kRspInfoFid;
                }
            }
            EXPECT_TRUE(carries) << std::hex << tid;
            // Answers and error returns must carry response info in some row of their TID; plain
            // returns must carry it in none.
            EXPECT_EQ(call.kind != "return", info) << std::hex << tid;
        }
    }
    // 476 TIDs must reach either a generated handler or the empty case.
    EXPECT_EQ(476, handled);
}

TEST(GeneratedBodies, KnownDispatchRows)
{
    // Examples of every handler kind, plus TIDs that must fall to default, one of them far outside
    // the table's range.
    const struct
    {
        unsigned int tid;
        const char* kind;
        unsigned short fid;
        std::ptrdiff_t callbackSlot;
    } rows[] = {
        {0x8001, "answer", CFTDOrderField::FID, VirtualSlot(&CVemraFtdcUserSpi::OnRspQryOrder)},
        {0x8047, "answer", CFTDInvestorPositionField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnRspQryForceClosePosition)},
        {0x8108, "answer", CFTDParkedOrderActionField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnRspQryParkedOrderAction)},
        {0x8109, "answer", CFTDTradingNoticeField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnRspQryTradingNotice)},
        {0x4007, "answer", CFTDInputOrderActionField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnRspOrderAction)},
        {0x60D8, "answer", CFTDSyncDepositField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnRspSyncCharge)},
        {0x4402, "answer", CFTDSpecificInstrumentField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnRspSubMarketData)},
        {0xF001, "return", CFTDOrderField::FID, VirtualSlot(&CVemraFtdcUserSpi::OnRtnOrder)},
        {0xF009, "return", CFTDTradingNoticeInfoField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnRtnTradingNotice)},
        {0xF018, "return", CFTDForQuoteRspField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnRtnForQuoteRsp)},
        {0x18038, "return", CFTDOpenAccountField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnRtnOpenAccountByBank)},
        {0xF004, "errreturn", CFTDOrderActionField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnErrRtnOrderAction)},
        {0xF211, "errreturn", CFTDFutureSignIOField::FID,
         VirtualSlot(&CVemraFtdcUserSpi::OnErrRtnFutureSignIn)},
        {0x0001, "error", 0, 0},
        {0xF101, "depth", 0, 0},
        {0x3001, "core:RspUserLogin", 0, 0},
        {0x300B, "core:RspUserPasswordUpdate", 0, 0},
        {0x3011, "core:RspAuthenticate", 0, 0},
        {0xF102, "md:Dissemination", 0, 0},
        {0xF103, "md:DepthMarketData", 0, 0},
        {0x0009, "default", 0, 0},
        {0x3012, "default", 0, 0},
        {0x3026, "default", 0, 0},
        {0x4000, "default", 0, 0},
        {0x20000, "default", 0, 0},
        {0x12345678, "default", 0, 0},
    };
    CVemraFtdcUserApiImpl impl;
    for (const auto& row : rows) {
        impl.calls.clear();
        impl.Dispatch(row.tid, 4);
        ASSERT_EQ(1u, impl.calls.size()) << std::hex << row.tid;
        EXPECT_EQ(row.kind, impl.calls[0].kind) << std::hex << row.tid;
        EXPECT_EQ(row.fid, impl.calls[0].fid) << std::hex << row.tid;
        EXPECT_EQ(row.callbackSlot, impl.calls[0].callbackSlot) << std::hex << row.tid;
        // Series 4 must pass through only to handlers that take it; the record templates record 0.
        const bool takesSeries = impl.calls[0].kind.find(':') != std::string::npos ||
                                 impl.calls[0].kind == "depth" || impl.calls[0].kind == "default";
        EXPECT_EQ(takesSeries ? 4 : 0, impl.calls[0].series) << std::hex << row.tid;
    }
}
