// The trading objects made by the library's factory: each has a user API and an application
// type of its own; the version text is the user API's.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "VemraFtdcTraderApi.h"
#include "VemraFtdcUserApi.h"
#include "support/UserApiTestUtil.h"
#include "traderapi_qe/FtdcTraderApiImpl.h"

TEST(TraderFacade, VersionIsTheUserApiVersion)
{
    EXPECT_EQ(CVemraFtdcUserApi::GetApiVersion(), CVemraFtdcTraderApi::GetApiVersion());
    EXPECT_STREQ("v6.7.7_MacOS_20240716 15:00:00", CVemraFtdcTraderApi::GetApiVersion());
}

TEST(TraderFacade, TwoObjectsKeepTheirOwnApplicationType)
{
    std::string first = MakeTempPrefix();
    std::string second = MakeTempPrefix();
    CVemraFtdcTraderApi* a = CVemraFtdcTraderApi::CreateFtdcTraderApi(first.c_str());
    CVemraFtdcTraderApi* b = CVemraFtdcTraderApi::CreateFtdcTraderApi(second.c_str());
    ASSERT_NE(a, b);
    CFtdcTraderApiImpl* implA = static_cast<CFtdcTraderApiImpl*>(a);
    CFtdcTraderApiImpl* implB = static_cast<CFtdcTraderApiImpl*>(b);
    CVemraFtdcRspAuthenticateField answer;
    std::memset(&answer, 0, sizeof(answer));
    answer.AppType = '2';
    CVemraFtdcRspInfoField info;
    std::memset(&info, 0, sizeof(info));
    static_cast<CVemraFtdcUserSpi*>(implA)->OnRspAuthenticate(&answer, &info, 1, true);
    EXPECT_EQ('2', implA->GetAppType());
    EXPECT_EQ('4', implB->GetAppType());
    // Each has its own counter files under its own prefix.
    EXPECT_FALSE(ReadFileBytes(first + "DialogRsp.con").empty());
    EXPECT_FALSE(ReadFileBytes(second + "DialogRsp.con").empty());
    a->Release();
    b->Release();
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
}
