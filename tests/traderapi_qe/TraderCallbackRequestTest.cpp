// Requests made inside the callbacks an application answers with requests, through the built
// trading library against the scripted front: the login answer's callback confirms the
// settlement, a query answer's callback queries on, an order return's callback cancels the
// order. Each request returns 0 and reaches the front, and the callback after it still
// comes. Each case runs in a death test's child (CallbackRequest.h): a library that runs
// the callback under a lock the request takes leaves its API thread stuck in it for ever.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <ostream>
#include <string>

#include "TraderBuildSettings.h"
#include "VemraFtdcTraderApi.h"
#include "ftdfield/FTDPackageTids.h"
#include "support/CallbackRequest.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"

namespace {

typedef CVemraFtdcTraderApi* (*TCreateFtdcTraderApi)(const char*);
typedef int (*TRequest)(CVemraFtdcTraderApi* api, int requestId);

int ConfirmSettlement(CVemraFtdcTraderApi* api, int requestId)
{
    CVemraFtdcSettlementInfoConfirmField confirm = {};
    SetText(confirm.BrokerID, "9999");
    SetText(confirm.InvestorID, "demo01");
    return api->ReqSettlementInfoConfirm(&confirm, requestId);
}

int QueryOrders(CVemraFtdcTraderApi* api, int requestId)
{
    CVemraFtdcQryOrderField query = {};
    SetText(query.BrokerID, "9999");
    return api->ReqQryOrder(&query, requestId);
}

int QueryTrades(CVemraFtdcTraderApi* api, int requestId)
{
    CVemraFtdcQryTradeField query = {};
    SetText(query.BrokerID, "9999");
    return api->ReqQryTrade(&query, requestId);
}

int InsertOrder(CVemraFtdcTraderApi* api, int requestId)
{
    CVemraFtdcInputOrderField order = {};
    SetText(order.BrokerID, "9999");
    SetText(order.InvestorID, "demo01");
    SetText(order.OrderRef, "7");
    SetText(order.InstrumentID, "ag2412");
    order.Direction = '0';
    order.LimitPrice = 5321.0;
    order.VolumeTotalOriginal = 2;
    return api->ReqOrderInsert(&order, requestId);
}

int CancelOrder(CVemraFtdcTraderApi* api, int requestId)
{
    CVemraFtdcInputOrderActionField action = {};
    SetText(action.BrokerID, "9999");
    SetText(action.InvestorID, "demo01");
    SetText(action.OrderRef, "7");
    action.ActionFlag = '0';
    return api->ReqOrderAction(&action, requestId);
}

struct TCallbackCase
{
    const char* name;
    const char* what;  // the callback that makes the request, in words and by name
    const char* callback;
    const char* leadName;  // made once logged in, for the callback to come (null: the login)
    TRequest lead;
    const char* request;  // what the callback makes, and the TID of its package
    TRequest make;
    uint32_t tid;
};

void PrintTo(const TCallbackCase& c, std::ostream* os)
{
    *os << c.name;
}

const TCallbackCase kCases[] = {
    {"LoginAnswer", "the login callback", "OnRspUserLogin", nullptr, nullptr,
     "ReqSettlementInfoConfirm", ConfirmSettlement, TID_ReqSettlementInfoConfirm},
    {"QueryAnswer", "the query answer's callback", "OnRspQryOrder", "ReqQryOrder", QueryOrders,
     "ReqQryTrade", QueryTrades, TID_ReqQryTrade},
    {"OrderReturn", "the order return's callback", "OnRtnOrder", "ReqOrderInsert", InsertOrder,
     "ReqOrderAction", CancelOrder, TID_ReqOrderAction},
};

// Makes the case's request inside its callback (the API's thread).
class CRequestingSpi : public CVemraFtdcTraderSpi
{
public:
    CRequestingSpi(const TCallbackCase& c, CVemraFtdcTraderApi*& api)
        : request(c.what, c.callback, c.request, c.tid), m_case(c), m_api(api)
    {
    }

    void OnFrontConnected() override { connected = true; }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField*, int, bool) override
    {
        Called("OnRspUserLogin");
        loggedIn = true;
    }
    void OnRspQryOrder(CVemraFtdcOrderField*, CVemraFtdcRspInfoField*, int, bool) override
    {
        Called("OnRspQryOrder");
    }
    void OnRtnOrder(CVemraFtdcOrderField*) override { Called("OnRtnOrder"); }
    void OnRspError(CVemraFtdcRspInfoField*, int requestId, bool) override
    {
        request.OnError(requestId);
    }

    CCallbackRequest request;
    std::atomic<bool> connected{false};
    std::atomic<bool> loggedIn{false};

private:
    void Called(const std::string& callback)
    {
        if (callback == m_case.callback) {
            request.MakeOnce([this](int id) { return m_case.make(m_api, id); });
        }
    }

    const TCallbackCase& m_case;
    CVemraFtdcTraderApi*& m_api;
};

// Logs in, makes the case's lead request and checks the callback's request: "" when every
// check held, otherwise the reason.
std::string CheckTheCallbacksRequest(const TCallbackCase& c, CVemraFtdcTraderApi* api,
                                     CRequestingSpi& spi, CUserApiFront& front)
{
    if (!WaitFor([&] { return spi.connected.load(); })) {
        return "the API never reported the front connected (OnFrontConnected)";
    }
    CVemraFtdcReqUserLoginField login = {};
    SetText(login.BrokerID, "9999");
    SetText(login.UserID, "demo01");
    std::string reason =
        RequestFails("ReqUserLogin", [&] { return api->ReqUserLogin(&login, 1, 0, nullptr); });
    if (!reason.empty()) {
        return reason;
    }
    if (c.lead != nullptr) {
        if (!WaitFor([&] { return spi.loggedIn.load(); })) {
            return "the login was never answered (OnRspUserLogin)";
        }
        reason = RequestFails(c.leadName, [&] { return c.lead(api, 2); });
        if (!reason.empty()) {
            return reason;
        }
    }
    return spi.request.Check(front);
}

// The child's work, against the scripted front; ends the child with the reason
// (CallbackRequest.h). What it makes lives until that end: a thread may be stuck using it.
[[noreturn]] void RequestInsideTheCallback(const TCallbackCase& c)
{
    const std::string prefix = MakeTempPrefix();
    void* library = dlopen(VEMRA_TRADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        EndCallbackRequestChild(std::string("the trading library cannot be loaded: ") + dlerror());
    }
    TCreateFtdcTraderApi create = reinterpret_cast<TCreateFtdcTraderApi>(
        dlsym(library, "_ZN19CVemraFtdcTraderApi19CreateFtdcTraderApiEPKc"));
    CUserApiFront front;
    CTraderFrontScript script(front);
    // Queries as fast as the cases make them: one inside another's answer.
    script.SetQueryFreq(100);
    script.Start();
    CVemraFtdcTraderApi* api = create(prefix.c_str());
    CRequestingSpi spi(c, api);
    api->RegisterSpi(&spi);
    std::string address = front.Address();
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(VEMRA_TERT_QUICK);
    api->Init();
    const std::string reason = CheckTheCallbacksRequest(c, api, spi, front);
    // Released only when everything held: Release joins the API thread, which a failure may
    // have left stuck for ever.
    if (reason.empty()) {
        api->Release();
    }
    EndCallbackRequestChild(reason);
}

class TraderCallbackRequestDeathTest : public ::testing::TestWithParam<TCallbackCase>
{
};

}  // namespace

TEST_P(TraderCallbackRequestDeathTest, RequestMadeInsideTheCallbackReturnsAndReachesTheFront)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RequestInsideTheCallback(GetParam()), testing::ExitedWithCode(0),
                std::string("(^|\n)") + kCallbackRequestHeld + "\n");
}

INSTANTIATE_TEST_SUITE_P(Callbacks, TraderCallbackRequestDeathTest, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TCallbackCase>& info) {
                             return std::string(info.param.name);
                         });
