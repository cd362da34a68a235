// Join and Release of the user API object: Join waits for the API reactor thread, which
// only Release ends, so a Release from another thread while Join waits must stop the
// reactor, let that Join return 1, and only then delete the object. Release made from a
// callback, on the API's own thread, would wait for that thread for ever: it is a fatal
// design error that names the misuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/DeathTestChild.h"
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
    std::atomic<bool> called{false};
    std::atomic<bool> returned{false};
    void OnFrontConnected() override
    {
        called = true;
        api->Release();
        returned = true;
    }
};

// The child's work: a user API object (files under prefix) whose callback releases it once
// connected to a front. The Release must end the process (SIGABRT, with the design error
// on standard output, sent to standard error); the child says why it ends otherwise, with
// status 1.
[[noreturn]] void ReleaseFromTheCallback(const std::string& prefix)
{
    dup2(2, 1);
    CUserApiFront front;
    CReleasingSpi spi;
    spi.api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
    spi.api->RegisterSpi(&spi);
    std::string address = front.Address();
    spi.api->RegisterFront(&address[0]);
    spi.api->Init();
    if (!WaitFor([&] { return spi.called.load(); })) {
        EndChild(1, "OnFrontConnected never came: the API never connected to the front");
    }
    if (WaitFor([&] { return spi.returned.load(); })) {
        EndChild(1, "Release called from OnFrontConnected returned");
    }
    EndChild(1, "Release called from OnFrontConnected neither ended the process nor returned");
}

}  // namespace

TEST(ReleaseFromCallbackDeathTest, EndsTheProcessNamingTheMisuse)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReleaseFromTheCallback(MakeTempPrefix()), testing::KilledBySignal(SIGABRT),
                "DesignError:Release called from a callback on the API's own thread: release "
                "the API from an application thread, after the callback has returned in line");
}
