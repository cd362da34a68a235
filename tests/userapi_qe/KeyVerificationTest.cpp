// The front's key verification answer decides the session: an answer with an error or
// from a front older than FTDC version 15 reports error 4040 and leaves the session
// stalled, so that a later good answer connects nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

TEST(KeyVerificationTest, RefusedOrOldAnswerStallsTheSession)
{
    const struct
    {
        int errorId;
        uint8_t version;
    } cases[] = {{0, 14}, {3, 15}};
    std::vector<std::string> prefixes;  // each case's flow directory
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorId);
        std::string prefix = MakeTempPrefix();
        prefixes.push_back(prefix);
        CUserApiFront front;
        front.SetAutoHandshake(false);
        CRecordingSpi spi;
        CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
        // Released before the front and the callback object go, whichever way the case ends.
        CReleaseAtExit<CVemraFtdcUserApi> release(api, true);
        api->RegisterSpi(&spi);
        std::string address = front.Address();
        api->RegisterFront(&address[0]);
        api->Init();
        ASSERT_TRUE(front.WaitForPackage(0x3025, nullptr)) << "no handshake request came";
        TFrontBytes key(16, 0x5A);
        TFrontBytes answer = CUserApiFront::RspInfo(0, "");
        TFrontBytes handshake =
            CUserApiFront::RspApiHandshake(CUserApiFront::PrivateEncrypt(key), 128);
        answer.insert(answer.end(), handshake.begin(), handshake.end());
        ASSERT_TRUE(front.SendPackage(0x3026, 0, 0, 0, answer));
        ASSERT_TRUE(front.WaitForPackage(0x3027, nullptr)) << "no key verification came";

        front.SetVersion(c.version);
        ASSERT_TRUE(front.SendPackage(0x3028, 0, 0, 8, CUserApiFront::RspInfo(c.errorId, "x")));
        front.SetVersion(15);
        ASSERT_TRUE(front.SendPackage(0x3028, 0, 0, 9, CUserApiFront::RspInfo(0, "")));
        ASSERT_TRUE(front.SendPackage(0x0001, 0, 0, 999, CUserApiFront::RspInfo(0, "sync")));
        ASSERT_TRUE(spi.WaitFor("OnRspError", 2))
            << spi.Count("OnRspError") << " of the two errors (4040, then the marker's) came";
        TSpiEvent error = spi.Events()[0];
        EXPECT_EQ("OnRspError", error.name);
        EXPECT_EQ(4040, error.errorId);
        EXPECT_EQ("KRV:API Front shake hand err", error.errorMsg);
        EXPECT_EQ(8, error.requestId);
        EXPECT_EQ(999, spi.Last("OnRspError").requestId);
        EXPECT_EQ(0, spi.Count("OnFrontConnected"));
        // The API's threads end and its files close before their directory goes.
        release.ReleaseNow();
        RemoveTempDir(prefix);
    }
    // Nothing of a case's directory is left once its API has gone.
    for (const std::string& prefix : prefixes) {
        EXPECT_FALSE(std::filesystem::exists(prefix)) << prefix << " is left after its API went";
    }
}
