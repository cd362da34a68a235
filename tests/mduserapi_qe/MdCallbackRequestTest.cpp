// A subscription made inside the login answer's callback, as applications subscribe once
// logged in, through the built market-data library: it returns 0 and reaches the front, and
// the callback after it still comes. In a death test's child (CallbackRequest.h): a library
// that runs the callback under a lock the request takes leaves its API thread stuck in it
// for ever.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "MdBuildSettings.h"
#include "VemraFtdcMdApi.h"
#include "ftdfield/FTDPackageTids.h"
#include "support/CallbackRequest.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"

namespace {

typedef CVemraFtdcMdApi* (*TCreateFtdcMdApi)(const char*, bool, bool);

// Subscribes inside OnRspUserLogin (the API's thread).
class CSubscribingSpi : public CVemraFtdcMdSpi
{
public:
    explicit CSubscribingSpi(CVemraFtdcMdApi*& api) : m_api(api) {}

    void OnFrontConnected() override { connected = true; }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField*, int, bool) override
    {
        request.MakeOnce([this](int) {
            char instrument[] = "IF1";
            char* instruments[] = {instrument};
            return m_api->SubscribeMarketData(instruments, 1);
        });
    }
    void OnRspError(CVemraFtdcRspInfoField*, int requestId, bool) override
    {
        request.OnError(requestId);
    }

    CCallbackRequest request{"the login callback", "OnRspUserLogin", "SubscribeMarketData",
                             TID_ReqSubMarketData};
    std::atomic<bool> connected{false};

private:
    CVemraFtdcMdApi*& m_api;
};

// The child's work: logs in to the scripted front and checks the subscription; ends the
// child with the reason (CallbackRequest.h). What it makes lives until that end: a thread may
// be stuck using it.
[[noreturn]] void SubscribeInsideTheLoginCallback()
{
    const std::string prefix = MakeTempPrefix();
    void* library = dlopen(VEMRA_MD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        EndCallbackRequestChild(std::string("the market-data library cannot be loaded: ") +
                                dlerror());
    }
    TCreateFtdcMdApi create = reinterpret_cast<TCreateFtdcMdApi>(
        dlsym(library, "_ZN15CVemraFtdcMdApi15CreateFtdcMdApiEPKcbb"));
    CUserApiFront front;
    CTraderFrontScript script(front);
    script.Start();
    CVemraFtdcMdApi* api = create(prefix.c_str(), false, false);
    CSubscribingSpi spi(api);
    api->RegisterSpi(&spi);
    std::string address = front.Address();
    api->RegisterFront(&address[0]);
    api->Init();
    CVemraFtdcReqUserLoginField login = {};
    SetText(login.BrokerID, "9999");
    SetText(login.UserID, "md01");
    std::string reason;
    if (!WaitFor([&] { return spi.connected.load(); })) {
        reason = "the API never reported the front connected (OnFrontConnected)";
    } else {
        reason = RequestFails("ReqUserLogin", [&] { return api->ReqUserLogin(&login, 1); });
    }
    if (reason.empty()) {
        reason = spi.request.Check(front);
    }
    // Released only when everything held: Release joins the API thread, which a failure may
    // have left stuck for ever.
    if (reason.empty()) {
        api->Release();
    }
    EndCallbackRequestChild(reason);
}

}  // namespace

TEST(MdCallbackRequestDeathTest, SubscriptionInsideTheLoginCallbackReturnsAndReachesTheFront)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SubscribeInsideTheLoginCallback(), testing::ExitedWithCode(0),
                std::string("(^|\n)") + kCallbackRequestHeld + "\n");
}
