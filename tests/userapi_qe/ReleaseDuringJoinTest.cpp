// Join and Release of the user API object: Join waits for the API reactor thread, which
// only Release ends, so a Release from another thread while Join waits must stop the
// reactor, let that Join return 1, and only then delete the object. Release made from a
// callback, on the API's own thread, would wait for that thread for ever: it is a fatal
// design error that names the misuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "support/UserApiFront.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"
#include "userapi_qe/VemraFtdcUserApiImpl.h"

TEST(ReleaseDuringJoinTest, JoinReturnsOneAndReleaseEndsTheObject)
{
    std::string prefix = MakeTempPrefix();
    CVemraFtdcUserApiImplBase* api = static_cast<CVemraFtdcUserApiImplBase*>(
        CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false));
    api->Init();
    std::atomic<int> joined{-1};
    std::thread joiner([&] { joined = api->Join(); });
    // Release and the join follow whatever this finds: they end the threads.
    EXPECT_TRUE(WaitFor([&] { return CUserApiImplTestAccess::IsJoiningForTest(api); }))
        << "Join never began waiting";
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

namespace {

class CReleasingSpi : public CVemraFtdcUserSpi
{
public:
    CVemraFtdcUserApi* api = nullptr;
    void OnFrontConnected() override { api->Release(); }
};

}  // namespace

TEST(ReleaseFromCallbackDeathTest, EndsTheProcessNamingTheMisuse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string prefix = MakeTempPrefix();
    EXPECT_EXIT(
        {
            dup2(2, 1);
            CUserApiFront front;
            CReleasingSpi spi;
            spi.api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
            spi.api->RegisterSpi(&spi);
            std::string address = front.Address();
            spi.api->RegisterFront(&address[0]);
            spi.api->Init();
            std::this_thread::sleep_for(std::chrono::seconds(20));
            _exit(0);  // not reached: the callback's Release ends the process
        },
        testing::KilledBySignal(SIGABRT),
        "DesignError:Release called from a callback on the API's own thread: release the API from "
        "an application "
        "thread, after the callback has returned in line");
    std::filesystem::remove_all(prefix);
}
