// Release of a user API object in each market-data feed mode, its receiver running and
// delivering, leaves nothing of the object in the process: no descriptor that was not open
// before the object was made (compared by number and by what it names, so that a number
// closed and given to another socket shows too), each one left named; and, in the multicast
// mode, no membership of the program's own group (OwnGroup), which only the receiver joined.
// The multicast mode skips only where the test's own sockets find no multicast on the
// loopback interface (LoopbackMulticastProbe.h).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "userapi_qe/LoopbackFeed.h"
#include "userapi_qe/LoopbackMulticastProbe.h"
#include "userapi_qe/MdReceiverTestUtil.h"

namespace {

// This process's open descriptors: number -> what /proc/self/fd links it to (the listing's
// own descriptor left out). Empty when /proc/self/fd cannot be read.
std::map<int, std::string> OpenDescriptors()
{
    std::map<int, std::string> open;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return open;
    }
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) {
            continue;
        }
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof(target));
        open[atoi(entry->d_name)] = n >= 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    closedir(dir);
    return open;
}

std::string AddressText(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// An open descriptor in words: its number, what it links to and, for an IPv4 socket, its
// type and addresses.
std::string Described(int fd, const std::string& target)
{
    std::string text = std::to_string(fd) + " (" + target;
    int type = 0;
    socklen_t length = sizeof(type);
    sockaddr_in address;
    socklen_t addressLength = sizeof(address);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
        address.sin_family == AF_INET) {
        text += type == SOCK_DGRAM ? ", datagram socket" : ", stream socket";
        text += " of " + AddressText(address);
        addressLength = sizeof(address);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0) {
            text += " connected to " + AddressText(address);
        }
    }
    return text + ")";
}

// The descriptors of after that before did not have, named; empty when none.
std::string Left(const std::map<int, std::string>& before, const std::map<int, std::string>& after)
{
    std::string left;
    for (const auto& open : after) {
        auto found = before.find(open.first);
        if (found == before.end() || found->second != open.second) {
            left += (left.empty() ? "" : "; ") + Described(open.first, open.second);
        }
    }
    return left;
}

class ReceiverRelease : public ::testing::TestWithParam<CLoopbackFeed::TMode>
{
};

TEST_P(ReceiverRelease, LeavesNoDescriptorAndNoMembershipOfTheGroup)
{
    const bool multicast = GetParam() == CLoopbackFeed::MULTICAST_FEED;
    if (multicast) {
        VEMRA_REQUIRE_LOOPBACK_MULTICAST();
    }
    in_addr group;
    ASSERT_EQ(1, inet_pton(AF_INET, OwnGroup(), &group)) << OwnGroup();
    CMdRecordingSpi spi;
    CLoopbackFeed feed(GetParam());
    ASSERT_TRUE(feed.Ready());
    if (multicast) {
        ASSERT_FALSE(GroupHasMember(group.s_addr))
            << OwnGroup() << ", the program's own group, has a member before the object is made";
    }
    const std::map<int, std::string> before = OpenDescriptors();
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
    EXPECT_EQ("", Left(before, OpenDescriptors()))
        << "descriptors that were not open before the object was made are open after its "
           "Release";
    if (multicast) {
        EXPECT_FALSE(GroupHasMember(group.s_addr))
            << "/proc/net/igmp still shows a member of " << OwnGroup()
            << ", which only the receiver joined, after the object's Release";
    }
}

INSTANTIATE_TEST_SUITE_P(BothModes, ReceiverRelease,
                         ::testing::Values(CLoopbackFeed::UDP_FEED, CLoopbackFeed::MULTICAST_FEED),
                         [](const ::testing::TestParamInfo<CLoopbackFeed::TMode>& info) {
                             return info.param == CLoopbackFeed::UDP_FEED
                                        ? std::string("Udp")
                                        : std::string("Multicast");
                         });

}  // namespace
