// Release of a trading object that has lived as an application's does, through the built
// library: private and public topics subscribed (each with its counter file), Init, the
// front connected, an authentication and a login with terminal information, the topics'
// returns received, with and without a logout before Release. Release leaves nothing of the
// object in the process: no thread, and no descriptor (file or socket) that was not open
// before the object was made, compared by number and by what it names; so object after object
// made and released on the same counter files keeps the process's descriptors as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>

#include "VemraFtdcTraderApi.h"
#include "ftdfield/FTDFields.h"
#include "support/ProcessResources.h"
#include "support/SetText.h"
#include "support/ThreadsLeft.h"
#include "support/WaitFor.h"
#include "traderapi_qe/TraderLibraryTest.h"

namespace {

// Counts the answers a cycle waits for (reactor thread), for the test thread.
class CCountingSpi : public CVemraFtdcTraderSpi
{
public:
    void OnFrontConnected() override { connected++; }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField*, CVemraFtdcRspInfoField* info, int,
                           bool) override
    {
        authenticated += info != nullptr && info->ErrorID == 0 ? 1 : 0;
    }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField* info, int,
                        bool) override
    {
        loggedIn += info != nullptr && info->ErrorID == 0 ? 1 : 0;
    }
    void OnRspUserLogout(CVemraFtdcUserLogoutField*, CVemraFtdcRspInfoField* info, int,
                         bool) override
    {
        loggedOut += info != nullptr && info->ErrorID == 0 ? 1 : 0;
    }
    void OnRtnOrder(CVemraFtdcOrderField*) override { privateReturns++; }

    std::atomic<int> connected{0};
    std::atomic<int> authenticated{0};
    std::atomic<int> loggedIn{0};
    std::atomic<int> loggedOut{0};
    std::atomic<int> privateReturns{0};
};

// The entries of descriptors now open on a socket that before did not hold.
std::string NewSockets(const std::map<std::string, std::string>& before)
{
    std::map<std::string, std::string> sockets;
    for (const auto& entry : ProcessDescriptors()) {
        if (entry.second.compare(0, 7, "socket:") == 0) {
            sockets.insert(entry);
        }
    }
    return NewEntries(before, sockets);
}

class TraderRelease : public CTraderLibraryTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenLibrary(&m_create));
        m_script.Start();
    }

    TCreateFtdcTraderApi m_create = nullptr;
};

}  // namespace

TEST_F(TraderRelease, ReleaseAfterTopicsInitAndALoginLeavesNothingOpenCycleAfterCycle)
{
    // The front already holds a private-topic return: each login gets it again.
    CFTDOrderField order;
    std::memset(&order, 0, sizeof(order));
    SetText(order.OrderRef, "1");
    m_script.StorePrivate(0xF001,
                          CTraderFrontScript::FieldBytes(CFTDOrderField::m_Describe, &order));

    const std::map<std::string, std::string> threads = ProcessThreads();
    const std::map<std::string, std::string> descriptors = ProcessDescriptors();
    ASSERT_FALSE(descriptors.empty()) << "/proc/self/fd cannot be read";
    struct Row
    {
        bool logout;
    };
    const Row rows[] = {{false}, {true}, {false}, {true}, {false}, {true}};
    int cycle = 0;
    for (const Row& row : rows) {
        cycle++;
        SCOPED_TRACE("object " + std::to_string(cycle) +
                     (row.logout ? ", released after a logout" : ", released logged in"));
        CCountingSpi spi;
        m_api = m_create(m_prefix.c_str());
        ASSERT_NE(nullptr, m_api);
        m_api->SubscribePrivateTopic(VEMRA_TERT_RESTART);
        m_api->SubscribePublicTopic(VEMRA_TERT_RESUME);
        StartApi(&spi);
        ASSERT_TRUE(WaitFor("the connection", [&] { return spi.connected.load() == 1; }));
        ASSERT_EQ(0, RequestDemoAuthenticate(1));
        ASSERT_TRUE(WaitFor("the authentication", [&] { return spi.authenticated.load() == 1; }));
        ASSERT_EQ(0, RequestDemoLogin(2));
        ASSERT_TRUE(WaitFor("the login", [&] { return spi.loggedIn.load() == 1; }));
        ASSERT_TRUE(
            WaitFor("the private topic's return", [&] { return spi.privateReturns.load() >= 1; }));
        if (row.logout) {
            CVemraFtdcUserLogoutField logout = {};
            SetText(logout.BrokerID, "9999");
            SetText(logout.UserID, "demo01");
            ASSERT_EQ(0, m_api->ReqUserLogout(&logout, 3));
            ASSERT_TRUE(WaitFor("the logout", [&] { return spi.loggedOut.load() == 1; }));
        }
        m_api->Release();
        m_api = nullptr;

        EXPECT_EQ("", ThreadsLeftSince(threads)) << "threads Release left running (id and name)";
        // The front closes its side of the connection once it has read the connection's end.
        ASSERT_TRUE(WaitFor("the front's side of the connection to close",
                            [&] { return NewSockets(descriptors).empty(); }))
            << "sockets open after Release: " << NewSockets(descriptors);
        ASSERT_EQ("", NewEntries(descriptors, ProcessDescriptors()))
            << "descriptors Release left open (number and what it names): the object's files "
               "and sockets outlive it";
    }
}
