// Requests made inside OnFrontConnected, as the README and the demonstration make them,
// through the built trading library: on every connection the callback's own requests (the
// dialog flow, the query flow and a direct login) and one made by another application
// thread that the callback wakes and waits for are accepted, and each reaches the front
// once, after the handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VemraFtdcTraderApi.h"
#include "ftdfield/FTDPackageTids.h"
#include "support/SetText.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"
#include "traderapi_qe/TraderLibraryTest.h"

namespace {

typedef std::vector<std::pair<uint32_t, uint32_t>> TTidsAndIds;

// Connection n's requests carry the ids 10n+1 (authentication), 10n+2 (order query),
// 10n+3 (login) and 10n+4 (the order the woken thread inserts).
TTidsAndIds ExpectedRequests(int connection)
{
    const uint32_t base = 10 * static_cast<uint32_t>(connection);
    TTidsAndIds expected = {{TID_ReqAuthenticate, base + 1},
                            {TID_ReqQryOrder, base + 2},
                            {TID_ReqUserLogin, base + 3},
                            {TID_ReqOrderInsert, base + 4}};
    std::sort(expected.begin(), expected.end());
    return expected;
}

// Makes the requests inside OnFrontConnected (the API's reactor thread) and records their
// results as the event's text.
class CRequestingSpi : public CVemraFtdcTraderSpi, public CSpiRecorder
{
public:
    explicit CRequestingSpi(CVemraFtdcTraderApi*& api) : m_api(api) {}

    void OnFrontConnected() override
    {
        const int base = 10 * ++m_connections;
        std::string results;
        CVemraFtdcReqAuthenticateField auth = {};
        SetText(auth.BrokerID, "9999");
        SetText(auth.UserID, "demo01");
        SetText(auth.AppID, "vemra_demo_1.0");
        results += std::to_string(m_api->ReqAuthenticate(&auth, base + 1));
        CVemraFtdcQryOrderField query = {};
        SetText(query.BrokerID, "9999");
        results += " " + std::to_string(m_api->ReqQryOrder(&query, base + 2));
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, "demo01");
        results += " " + std::to_string(m_api->ReqUserLogin(&login, base + 3, 0, nullptr));
        // Another thread of the application, woken here; the callback waits for its result.
        std::future<int> woken = std::async(std::launch::async, [this, base] {
            CVemraFtdcInputOrderField order = {};
            SetText(order.BrokerID, "9999");
            SetText(order.InstrumentID, "ag2412");
            order.VolumeTotalOriginal = 1;
            return m_api->ReqOrderInsert(&order, base + 4);
        });
        results += " " + std::to_string(woken.get());
        TSpiEvent e = Event("OnFrontConnected");
        e.text = results;
        Add(e);
    }

private:
    CVemraFtdcTraderApi*& m_api;
    std::atomic<int> m_connections{0};
};

class TraderConnectedCallback : public CTraderLibraryTest
{
protected:
    void SetUp() override
    {
        TCreateFtdcTraderApi create = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenLibrary(&create));
        m_api = create(m_prefix.c_str());
    }

    // The handshake's two packages, then the requests (sorted: the two flows are not
    // ordered between them) that connection sent, once six have arrived; false when they
    // have not by the test's deadline. Each package of the front is read once, as it comes.
    testing::AssertionResult PackagesOf(int connection, TTidsAndIds* handshake,
                                        TTidsAndIds* requests)
    {
        const bool six = WaitFor([&] {
            for (const TFrontPackage& p : m_front.PackagesFrom(&m_next)) {
                m_sent[p.connection].emplace_back(p.message.tid, p.message.requestId);
            }
            return m_sent[connection].size() >= 6;
        });
        const TTidsAndIds& sent = m_sent[connection];
        if (!six) {
            return testing::AssertionFailure()
                   << "connection " << connection << " sent " << sent.size()
                   << " packages of the six (handshake and four requests)";
        }
        handshake->assign(sent.begin(), sent.begin() + 2);
        requests->assign(sent.begin() + 2, sent.end());
        std::sort(requests->begin(), requests->end());
        for (auto& entry : *handshake) {
            entry.second = 0;
        }
        return testing::AssertionSuccess();
    }

    // The front's packages read so far, and what each connection sent (tid, request id).
    size_t m_next = 0;
    std::map<int, TTidsAndIds> m_sent;
    CRequestingSpi m_spi{m_api};
};

}  // namespace

TEST_F(TraderConnectedCallback, RequestsMadeInsideTheCallbackAreAcceptedAndReachTheFront)
{
    StartApi(&m_spi);
    const TTidsAndIds handshake = {{TID_ReqApiHandshake, 0}, {TID_ReqVerifyApiKey, 0}};
    for (int connection = 1; connection <= 2; connection++) {
        SCOPED_TRACE(connection);
        if (connection > 1) {
            m_front.DropConnection();
        }
        ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected", connection))
            << "connection " << connection << " was never reported to the application";
        // The requests' results, each needed for its package to come.
        ASSERT_EQ("0 0 0 0", m_spi.Texts("OnFrontConnected").back());
        TTidsAndIds sentHandshake;
        TTidsAndIds sentRequests;
        ASSERT_TRUE(PackagesOf(connection, &sentHandshake, &sentRequests));
        EXPECT_EQ(handshake, sentHandshake);
        EXPECT_EQ(ExpectedRequests(connection), sentRequests);
    }
}
