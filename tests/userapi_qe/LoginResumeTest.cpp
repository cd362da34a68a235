// The resume points a login offers, on the wire: one dissemination record per
// subscribed series in ascending series order, carrying the received count (dialog and
// query series), 0 for a restarted topic whatever its file holds, and -2 for a public
// topic taken without resume.
#include <gtest/gtest.h>

#include <cstring>

#include "support/BodyPlace.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

TEST(LoginResumeTest, DisseminationRecordsInSeriesOrder)
{
    std::string prefix = MakeTempPrefix();
    WriteFileBytes(prefix + "Private.con", {0x3F, 0x87, 0, 0, 0, 0xFA});
    CUserApiFront front;
    CRecordingSpi spi;
    CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
    CReleaseAtExit<CVemraFtdcUserApi> release(api, true);
    api->RegisterSpi(&spi);
    std::string address = front.Address();
    api->RegisterFront(&address[0]);
    api->SubscribePrivateTopic(VEMRA_TERT_RESTART);
    api->SubscribePublicTopic(VEMRA_TERT_NONE);
    api->Init();
    ASSERT_TRUE(spi.WaitFor("OnFrontConnected")) << "the connection was never reported";
    // One answer counted on the dialog series, one on the query series.
    ASSERT_TRUE(front.SendPackage(0x3011, 1, 1, 5, CUserApiFront::RspInfo(0, "")));
    ASSERT_TRUE(front.SendPackage(0x8001, 4, 1, 6, CUserApiFront::RspInfo(0, "")));
    // Each answer is counted after its callback; the marker after them comes back once
    // both are counted.
    ASSERT_TRUE(front.SendPackage(0x0001, 0, 0, 999, CUserApiFront::RspInfo(0, "sync")));
    ASSERT_TRUE(spi.WaitFor("OnRspError")) << "the marker package never reached the application";
    ASSERT_EQ(1, spi.Count("OnRspAuthenticate"));
    ASSERT_EQ(1, spi.Count("OnRspQryOrder"));

    CVemraFtdcReqUserLoginField login;
    memset(&login, 0, sizeof(login));
    strcpy(login.UserID, "user01");
    ASSERT_EQ(0, api->ReqUserLogin(&login, 7));
    TFrontPackage sent;
    ASSERT_TRUE(front.WaitForPackage(0x3000, &sent)) << "the login never reached the front";
    EXPECT_EQ(5, sent.message.fieldCount);
    // FID 10 01, length 00 06, series (2 bytes), SequenceNo (4 bytes), all big-endian.
    const TFrontBytes expected = {
        0x10, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,  // dialog: count 1
        0x10, 0x01, 0x00, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,  // private, restart: 0
        0x10, 0x01, 0x00, 0x06, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFE,  // public, none: -2
        0x10, 0x01, 0x00, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,  // query: count 1
    };
    const TFrontBytes& body = sent.message.body;
    ASSERT_GE(body.size(), expected.size());
    EXPECT_TRUE(SameBody(expected,
                         TFrontBytes(body.end() - static_cast<long>(expected.size()), body.end())))
        << "the login's four dissemination fields, its last 40 bytes";
}
