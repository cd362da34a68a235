// Requests made inside OnFrontConnected, as the README and the demonstration make them,
// through the built market-data library: on every connection the callback's login and
// subscription, and a subscription made by another application thread that the callback
// wakes and waits for, are accepted, and each reaches the front once, after the handshake.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "MdBuildSettings.h"
#include "VemraFtdcMdApi.h"
#include "ftdfield/FTDFields.h"
#include "ftdfield/FTDPackageTids.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"

namespace {

typedef CVemraFtdcMdApi* (*TCreateFtdcMdApi)(const char*, bool, bool);

// Connection n logs in with id n, subscribes to "IF<n>" inside the callback and to "IH<n>"
// from the woken thread.
std::string Instrument(const char* product, int connection)
{
    return product + std::to_string(connection);
}

int Subscribe(CVemraFtdcMdApi* api, const std::string& instrument)
{
    std::vector<char> id(instrument.begin(), instrument.end());
    id.push_back('\0');
    char* ids[] = {id.data()};
    return api->SubscribeMarketData(ids, 1);
}

// Makes the requests inside OnFrontConnected (the API's reactor thread) and records their
// results as the event's text.
class CRequestingMdSpi : public CVemraFtdcMdSpi, public CSpiRecorder
{
public:
    explicit CRequestingMdSpi(CVemraFtdcMdApi*& api) : m_api(api) {}

    void OnFrontConnected() override
    {
        const int connection = ++m_connections;
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, "md01");
        std::string results = std::to_string(m_api->ReqUserLogin(&login, connection));
        results += " " + std::to_string(Subscribe(m_api, Instrument("IF", connection)));
        // Another thread of the application, woken here; the callback waits for its result.
        std::future<int> woken = std::async(std::launch::async, [this, connection] {
            return Subscribe(m_api, Instrument("IH", connection));
        });
        results += " " + std::to_string(woken.get());
        TSpiEvent e = Event("OnFrontConnected");
        e.text = results;
        Add(e);
    }

private:
    CVemraFtdcMdApi*& m_api;
    std::atomic<int> m_connections{0};
};

class MdConnectedCallback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_library = dlopen(VEMRA_MD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, m_library) << dlerror();
        TCreateFtdcMdApi create = reinterpret_cast<TCreateFtdcMdApi>(
            dlsym(m_library, "_ZN15CVemraFtdcMdApi15CreateFtdcMdApiEPKcbb"));
        ASSERT_NE(nullptr, create);
        m_prefix = MakeTempPrefix();
        m_api = create(m_prefix.c_str(), false, false);
    }
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
        if (m_library != nullptr) {
            dlclose(m_library);
        }
        std::filesystem::remove_all(m_prefix);
    }

    // Waits (the test's deadline) until the front has received the handshake's two packages
    // and three more on connection; true when they came. Each poll reads only the packages
    // that are new since the last.
    bool WaitForRequestsOf(int connection)
    {
        return WaitFor([&] {
            for (const TFrontPackage& p : m_front.PackagesFrom(&m_next)) {
                m_requests[p.connection].push_back(Describe(p, m_requests[p.connection].size()));
            }
            return m_requests[connection].size() >= 5;
        });
    }
    // What a connection sent, in arrival order: the handshake's two packages, then the TID
    // and the request id, or for a subscription its instrument.
    static std::string Describe(const TFrontPackage& p, size_t index)
    {
        if (index < 2) {
            return p.message.tid == (index == 0 ? TID_ReqApiHandshake : TID_ReqVerifyApiKey)
                       ? "handshake"
                       : "unexpected";
        }
        CFTDSpecificInstrumentField instrument = {};
        if (p.message.tid == TID_ReqSubMarketData &&
            CTraderFrontScript::ReadField(p.message.body, CFTDSpecificInstrumentField::m_Describe,
                                          &instrument)) {
            return std::string("subscribe ") + instrument.InstrumentID;
        }
        if (p.message.tid == TID_ReqUserLogin) {
            return "login " + std::to_string(p.message.requestId);
        }
        return "tid " + std::to_string(p.message.tid);
    }

    // Test thread only: the front's messages read so far, and what each connection sent.
    size_t m_next = 0;
    std::map<int, std::vector<std::string>> m_requests;

    void* m_library = nullptr;
    std::string m_prefix;
    CUserApiFront m_front;
    CVemraFtdcMdApi* m_api = nullptr;
    CRequestingMdSpi m_spi{m_api};
};

}  // namespace

TEST_F(MdConnectedCallback, RequestsMadeInsideTheCallbackAreAcceptedAndReachTheFront)
{
    m_api->RegisterSpi(&m_spi);
    std::string address = m_front.Address();
    m_api->RegisterFront(&address[0]);
    m_api->Init();
    for (int connection = 1; connection <= 2; connection++) {
        SCOPED_TRACE(connection);
        if (connection > 1) {
            m_front.DropConnection();
        }
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected", connection));
        EXPECT_EQ("0 0 0", m_spi.Texts("OnFrontConnected").back());
        // All three are direct requests: they leave in the order made.
        const std::vector<std::string> expected = {"handshake", "handshake",
                                                   "login " + std::to_string(connection),
                                                   "subscribe " + Instrument("IF", connection),
                                                   "subscribe " + Instrument("IH", connection)};
        ASSERT_TRUE(WaitForRequestsOf(connection))
            << "the front received " << m_requests[connection].size()
            << " of the 5 packages (the handshake's two, the login and two subscriptions): "
            << ::testing::PrintToString(m_requests[connection]);
        EXPECT_EQ(expected, m_requests[connection]);
    }
}
