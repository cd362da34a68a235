// A query that passes the query flow control but finds its request flow full (10000
// packages waiting to be sent) is refused with -1 and gives its outstanding slot back at
// once: the next query is not refused as outstanding (-2). The API reactor thread is held
// inside a callback so that nothing leaves the flow while the test fills it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "support/UserApiFront.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "support/UserSubscriberTestAccess.h"
#include "support/WaitFor.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"

namespace {

time_t g_seconds = 7000;
time_t TestSeconds()
{
    return g_seconds;
}

// OnRspError for request id 777 blocks the API reactor thread until Open.
class CGateSpi : public CRecordingSpi
{
public:
    void OnRspError(CVemraFtdcRspInfoField* info, int requestId, bool last) override
    {
        if (requestId == 777) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_bEntered = true;
            m_cond.notify_all();
            m_cond.wait(lock, [this] { return m_bOpen; });
            return;
        }
        CRecordingSpi::OnRspError(info, requestId, last);
    }
    // Waits until the API thread is held (until the test's deadline).
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_until(lock, WaitEnd(), [this] { return m_bEntered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bEntered = false;
    bool m_bOpen = false;
};

class FullQueryFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_seconds = 7000;
        CUserSubscriberTestAccess::SetSecondsSourceForTest(TestSeconds);
        m_prefix = MakeTempPrefix();
    }
    void TearDown() override
    {
        m_spi.Open();
        if (m_api != nullptr) {
            m_api->Release();
        }
        CUserSubscriberTestAccess::SetSecondsSourceForTest(nullptr);
        std::filesystem::remove_all(m_prefix);
    }

    std::string m_prefix;
    CUserApiFront m_front;
    CGateSpi m_spi;
    CVemraFtdcUserApiImpl* m_api = nullptr;
};

}  // namespace

TEST_F(FullQueryFlowTest, RefusedQueryGivesItsSlotBackAtOnce)
{
    m_front.SetReceiveBuffer(4096);  // few bytes held once the front stops reading
    m_api = static_cast<CVemraFtdcUserApiImpl*>(
        CVemraFtdcUserApi::CreateFtdcUserApi(m_prefix.c_str(), false, false));
    m_api->RegisterSpi(&m_spi);
    std::string address = m_front.Address();
    m_api->RegisterFront(&address[0]);
    m_api->Init();
    ASSERT_TRUE(m_spi.WaitFor("OnFrontConnected"));
    ASSERT_TRUE(m_front.SendPackage(0x0001, 0, 0, 777, CUserApiFront::RspInfo(0, "hold")));
    ASSERT_TRUE(m_spi.WaitEntered()) << "the holding package never reached its callback";

    // Max-order-volume queries bypass the flow control and fill the query flow. Requests
    // leave on the caller's thread while the connection takes them, so the front stops
    // reading: once the sockets and the send queue hold bytes, the packages wait in the
    // flow for the (held) reactor, 10000 of them at most.
    m_front.SetReading(false);
    // And few on the client's side: the fixed send buffer of its socket.
    ASSERT_TRUE(CUserApiImplTestAccess::SetSessionSendBufferForTest(m_api, 4096));
    CVemraFtdcQryMaxOrderVolumeField max;
    memset(&max, 0, sizeof(max));
    int accepted = 0;
    int refusal = 0;
    for (int i = 1; i <= 1000000 && refusal == 0; i++) {
        refusal = m_api->ReqQryMaxOrderVolume(&max, i);
        accepted += refusal == 0 ? 1 : 0;
    }
    ASSERT_GE(accepted, 10000);
    EXPECT_EQ(-1, refusal);
    EXPECT_EQ(-1, m_api->ReqQryMaxOrderVolume(&max, 2000001));

    CVemraFtdcQryOrderField qry;
    memset(&qry, 0, sizeof(qry));
    EXPECT_EQ(-1, m_api->ReqQryOrder(&qry, 20001));
    g_seconds++;  // past the per-second limit of 1
    EXPECT_EQ(-1, m_api->ReqQryOrder(&qry, 20002));

    // Once the flow drains, a query passes; until then each try is refused as full, never
    // as outstanding.
    m_spi.Open();
    m_front.SetReading(true);
    int result = 0;
    ASSERT_TRUE(WaitFor([&] {
        g_seconds++;
        result = m_api->ReqQryOrder(&qry, 20003);
        return result != -1;
    }));
    EXPECT_EQ(0, result);
    TFrontPackage sent;
    // Up to 10000 queued queries go out before it.
    ASSERT_TRUE(m_front.WaitForPackage(0x8000, &sent));
    EXPECT_EQ(20003u, sent.message.requestId);
    int queries = 0;
    for (const TFrontPackage& p : m_front.Packages()) {
        queries += p.message.tid == 0x8000 ? 1 : 0;
    }
    EXPECT_EQ(1, queries);
}
