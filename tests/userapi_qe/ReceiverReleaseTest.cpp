// Release of a user API object in each market-data feed mode, its receiver running and
// delivering, leaves nothing of the object in the process: no descriptor that was not open
// before the object was made (compared by number and by what it names, so that a number
// closed and given to another socket shows too), each one left named; and, in the multicast
// mode, no membership of the program's own group (OwnGroup), which only the receiver joined.
// The multicast mode skips only where the test's own sockets find no multicast on the
// loopback interface (LoopbackMulticastProbe.h). The multicast object that reads its candidate
// interfaces from the system leaves no descriptor either.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/ProcessResources.h"
#include "support/RefusingPort.h"
#include "support/TempDir.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/LoopbackFeed.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"

namespace {

class ReceiverRelease : public CBothFeedModes
{
};

TEST_P(ReceiverRelease, LeavesNoDescriptorAndNoMembershipOfTheGroup)
{
    const bool multicast = GetParam() == CLoopbackFeed::MULTICAST_FEED;
    in_addr group;
    ASSERT_EQ(1, inet_pton(AF_INET, OwnGroup(), &group)) << OwnGroup();
    CMdRecordingSpi spi;
    CLoopbackFeed feed(GetParam());
    ASSERT_TRUE(feed.Ready());
    if (multicast) {
        ASSERT_FALSE(GroupHasMember(group.s_addr))
            << OwnGroup() << ", the program's own group, has a member before the object is made";
    }
    const std::map<std::string, std::string> before = ProcessDescriptors();
    ASSERT_FALSE(before.empty()) << "/proc/self/fd cannot be read";

    feed.Make(&spi);
    ASSERT_TRUE(feed.Start());
    char if1[] = "IF1";
    char* instruments[] = {if1};
    feed.Api()->SubscribeMarketData(instruments, 1);
    ASSERT_TRUE(
        feed.Send("`1^IF1^1^0^0^0^0^0^0^1^0^0^0^0^09:30:00^0^0^0^0^0^CFX^0^0^0^0^20261213^~"));
    ASSERT_TRUE(spi.WaitDepth(1)) << "the feed's record never reached the application";
    if (multicast) {
        ASSERT_TRUE(GroupHasMember(group.s_addr))
            << "/proc/net/igmp shows no member of " << OwnGroup()
            << " while the receiver delivers its datagrams";
    }

    feed.Release();
    EXPECT_EQ("", NewEntries(before, ProcessDescriptors()))
        << "descriptors that were not open before the object was made are open after its "
           "Release";
    if (multicast) {
        EXPECT_FALSE(GroupHasMember(group.s_addr))
            << "/proc/net/igmp still shows a member of " << OwnGroup()
            << ", which only the receiver joined, after the object's Release";
    }
}

VEMRA_BOTH_FEED_MODES(ReceiverRelease);

// The multicast mode as an application meets it, the candidate interfaces read from the system
// at Init: made, started and released, the object leaves no descriptor open.
TEST(MulticastReceiverRelease, InterfacesReadFromTheSystemLeaveNoDescriptor)
{
    CRefusingPort front;
    struct CRemoved
    {
        std::string dir;
        ~CRemoved() { RemoveTempDir(dir); }
    } prefixDir{MakeTempPrefix()};
    const std::string& prefix = prefixDir.dir;
    ASSERT_FALSE(prefix.empty()) << "no directory for the object's flow files";
    const std::map<std::string, std::string> before = ProcessDescriptors();
    ASSERT_FALSE(before.empty()) << "/proc/self/fd cannot be read";
    CVemraFtdcUserApi* api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), true, true);
    std::string address = "tcp://" + front.Address();
    api->RegisterFront(&address[0]);
    api->Init();
    api->Release();
    EXPECT_EQ("", NewEntries(before, ProcessDescriptors()))
        << "descriptors that were not open before the multicast object was made are open after "
           "its Init and Release";
}

}  // namespace
