// Notices the API thread posts to the multicast receiver once Release has stopped the
// receiver's thread (between the receivers' stop and the API thread's) stay queued,
// unhandled, and the receiver frees every group announcement among them when it goes:
// two, three, after a lost front session, and on both sides of one. The address
// sanitizer's leak check sees an announcement left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ftdfield/FTDFields.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "support/ReactorCall.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/TestPackage.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

enum TNotice
{
    GROUP_ANNOUNCED,  // a group notice from the front (an announcement the event owns)
    FRONT_LOST        // the front session lost (an event that owns nothing)
};

TEST(MulticastQueuedNotices, EveryAnnouncementLeftQueuedIsFreedWithTheReceiver)
{
    const struct
    {
        std::vector<TNotice> notices;
        const char* name;
    } cases[] = {
        {{GROUP_ANNOUNCED, GROUP_ANNOUNCED}, "two announcements"},
        {{GROUP_ANNOUNCED, GROUP_ANNOUNCED, GROUP_ANNOUNCED}, "three announcements"},
        {{FRONT_LOST, GROUP_ANNOUNCED, GROUP_ANNOUNCED}, "two after a lost front session"},
        {{GROUP_ANNOUNCED, FRONT_LOST, GROUP_ANNOUNCED}, "one on each side of a lost session"},
    };
    TTestPackage notice = MakeTestPackage(0x3012);
    AddTestField<CFTDMulticastGroupInfoField>(notice.get(), [](CFTDMulticastGroupInfoField& f) {
        strcpy(f.GroupIP, OwnGroup());
        f.GroupPort = 0;
        strcpy(f.SourceIP, "127.0.0.1");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string prefix = MakeTempPrefix();
        auto* api = static_cast<CVemraFtdcUserApiImplBase*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), true, true));
        CReleaseAtExit<CVemraFtdcUserApiImplBase> release(api);  // on an early return
        // The first front registered makes the receiver; the front itself never answers.
        char front[] = "tcp://127.0.0.1:1";
        api->RegisterFront(front);
        CMulticastMDUserApiImplBase* receiver =
            CUserApiImplTestAccess::GetMulticastMDUserApiForTest(api);
        ASSERT_NE(nullptr, receiver);
        CMarketDataReceiverTestAccess::SetInterfacesForTest(receiver, {"127.0.0.1"});
        api->Init();
        ASSERT_TRUE(WaitFor(
            [&] { return CMarketDataReceiverTestAccess::IsThreadStartedForTest(receiver); }));
        bool stopped = false;
        int queued = -1;
        CUserApiImplTestAccess::CHook late(
            [&](CVemraFtdcUserApiImplBase* released) {
                stopped = !CMarketDataReceiverTestAccess::IsThreadStartedForTest(receiver);
                RunOnReactorThread(released->GetReactor(), [&] {
                    for (TNotice n : c.notices) {
                        if (n == GROUP_ANNOUNCED) {
                            released->HandlePackage(notice.get(), nullptr);
                        } else {
                            released->OnFrontLostMarketData();
                        }
                    }
                });
                queued = receiver->GetReactor()->GetEventQueue()->PostedCount();
            },
            CUserApiImplTestAccess::RECEIVERS_STOPPED);
        api->Release();
        api = nullptr;
        EXPECT_TRUE(stopped);
        EXPECT_EQ(static_cast<int>(c.notices.size()), queued);
        std::string command = "rm -rf '" + prefix + "'";
        EXPECT_EQ(0, system(command.c_str()));
    }
}

}  // namespace
