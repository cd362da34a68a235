// Join and Release of the user API object: Join waits for the API reactor thread, which
// only Release ends, so a Release from another thread while Join waits must stop the
// reactor, let that Join return 1, and only then delete the object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "userapi_qe/UserApiTestUtil.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

TEST(ReleaseDuringJoinTest, JoinReturnsOneAndReleaseEndsTheObject)
{
    std::string prefix = MakeTempPrefix();
    CVemraFtdcUserApiImplBase* api =
        static_cast<CVemraFtdcUserApiImplBase*>(CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false));
    api->Init();
    std::atomic<int> joined{-1};
    std::thread joiner([&] { joined = api->Join(); });
    for (int i = 0; i < 5000 && !api->IsJoiningForTest(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(api->IsJoiningForTest());
    api->Release();
    joiner.join();
    EXPECT_EQ(1, joined.load());
    std::filesystem::remove_all(prefix);
}

TEST(ReleaseDuringJoinTest, JoinBeforeInitFails)
{
    std::string prefix = MakeTempPrefix();
    CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
    EXPECT_EQ(0, api->Join());
    api->Release();
    std::filesystem::remove_all(prefix);
}
