// The market-data receivers in name-server mode, where the API thread makes the receiver
// when the name server's reply registers the front, while the application's thread may be
// in Init or in Release. Whichever of the reply and Init comes first (Init held, before it
// starts the receivers, until the reply has made one; the reply held until Init has
// returned; many cycles with a name server that answers at once, racing Init), the
// receiver is made, initialised and started once: a multicast receiver started twice
// registers for input twice (counted once its thread has ended), the second time from a
// thread that is not its reactor's, which assertions and the thread sanitizer see. A
// group notice the API thread posts to a multicast receiver already stopped is freed with
// the receiver (the address sanitizer's leak check sees one left behind). A reply that
// comes once Release has stopped the receivers makes none, and one whose start is under
// way when Release stops the receivers is stopped once started. A reply entry that makes no
// receiver (a second front of the reply, the same front again, a front once a receiver was
// made before Init) claims no start, so Release returns: run in a child process, with the
// entries sent one at a time and the start mark read on the API thread once each has been
// registered; the child ends at once, saying why, when one is left claimed, and says when
// an entry was never taken or Release never returned. Both receivers:
// UDP, and multicast beside UDP (the UDP receiver alone for the entries that make none).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ftdfield/FTDFields.h"
#include "support/DeathTestChild.h"
#include "support/MarketDataReceiverTestAccess.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/ReactorCall.h"
#include "support/RefusingPort.h"
#include "support/ScriptedStubServer.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "userapi_qe/MdReceiverTestUtil.h"
#include "userapi_qe/TestPackage.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

enum TReceiver
{
    UDP_RECEIVER,
    MULTICAST_RECEIVER
};

// A name-server reply of the fronts tcp://127.0.0.1:port, in order: group type 1 (tcp)
// with one entry a port, each the IPv4 address and then the port, low byte first.
CScriptedStubServer::Bytes FrontsReply(const std::vector<int>& ports)
{
    CScriptedStubServer::Bytes reply = {0x01, static_cast<uint8_t>(ports.size())};
    for (int port : ports) {
        reply.insert(reply.end(), {127, 0, 0, 1});
        reply.push_back(static_cast<uint8_t>(port & 0xFF));
        reply.push_back(static_cast<uint8_t>(port >> 8));
    }
    return reply;
}

CScriptedStubServer::Bytes OneFrontReply(int port)
{
    return FrontsReply({port});
}

class NameServerReceivers : public ::testing::TestWithParam<TReceiver>
{
protected:
    bool Multicast() const { return GetParam() == MULTICAST_RECEIVER; }

    // An object with the UDP flag (and the multicast flag for the multicast receiver) that
    // asks ns for its fronts, its files under prefix (a directory of the test's own when
    // none is given); not yet initialised.
    CVemraFtdcUserApiImplBase* Make(const CScriptedStubServer& ns, std::string prefix = "")
    {
        if (prefix.empty()) {
            if (m_prefix.empty()) {
                m_prefix = MakeTempPrefix();
            }
            prefix = m_prefix;
        }
        auto* api = static_cast<CVemraFtdcUserApiImplBase*>(
            CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), true, Multicast()));
        std::string address = "tcp://" + ns.GetAddress();
        api->RegisterNameServer(&address[0]);
        CVemraFtdcFensUserInfoField info = {};
        api->RegisterFensUserInfo(&info);
        return api;
    }
    // ns as a name server that reads the request and, once *when is set, answers with the
    // one front; started.
    void ServeOneFront(CScriptedStubServer* ns, const std::atomic<bool>* when)
    {
        ns->Expect(28).Until(when).Send(OneFrontReply(m_front.Port()));
        ns->Start();
    }
    // Whether the object has a receiver of the parameter's kind (any thread).
    bool ReceiverMade(const CVemraFtdcUserApiImplBase* api) const
    {
        return Multicast() ? CUserApiImplTestAccess::GetMulticastMDUserApiForTest(api) != nullptr
                           : CUserApiImplTestAccess::GetUdpMDUserApiForTest(api) != nullptr;
    }
    // Whether that receiver's thread runs (any thread).
    bool ReceiverStarted(const CVemraFtdcUserApiImplBase* api) const
    {
        CUdpMDUserApiImplBase* udp = CUserApiImplTestAccess::GetUdpMDUserApiForTest(api);
        CMulticastMDUserApiImplBase* multicast =
            CUserApiImplTestAccess::GetMulticastMDUserApiForTest(api);
        return Multicast()
                   ? multicast != nullptr &&
                         CMarketDataReceiverTestAccess::IsThreadStartedForTest(multicast)
                   : udp != nullptr && CMarketDataReceiverTestAccess::IsThreadStartedForTest(udp);
    }

    // Made on the first Make without a prefix of its own.
    std::string m_prefix;
    // The front of the replies, which no cycle needs to reach.
    CRefusingPort m_front;
};

TEST_P(NameServerReceivers, ReceiverMadeAndStartedOnceWhicheverComesFirst)
{
    enum TOrder
    {
        REPLY_FIRST,  // the receiver is made before Init starts the receivers
        INIT_FIRST,   // the name server answers once Init has returned
        RACING        // the name server answers at once, racing Init
    };
    const struct
    {
        TOrder order;
        int cycles;
        const char* name;
    } cases[] = {
        {REPLY_FIRST, 1, "reply first"}, {INIT_FIRST, 1, "Init first"}, {RACING, 40, "racing"}};
    TTestPackage notice = MakeTestPackage(0x3012);
    AddTestField<CFTDMulticastGroupInfoField>(notice.get(), [](CFTDMulticastGroupInfoField& f) {
        strcpy(f.GroupIP, OwnGroup());
        f.GroupPort = 0;
        strcpy(f.SourceIP, "127.0.0.1");
    });
    for (const auto& c : cases) {
        for (int cycle = 0; cycle < c.cycles; ++cycle) {
            SCOPED_TRACE(std::string(c.name) + ", cycle " + std::to_string(cycle));
            std::atomic<bool> answer{c.order != INIT_FIRST};
            CScriptedStubServer ns;
            ServeOneFront(&ns, &answer);
            CVemraFtdcUserApiImplBase* api = Make(ns);
            CReleaseAtExit<CVemraFtdcUserApiImplBase> release(api);  // on an early return
            bool madeFirst = false;
            {
                std::unique_ptr<CUserApiImplTestAccess::CHook> replyFirst;
                if (c.order == REPLY_FIRST) {
                    replyFirst.reset(new CUserApiImplTestAccess::CHook(
                        [&](CVemraFtdcUserApiImplBase* starting) {
                            madeFirst = WaitFor([&] { return ReceiverMade(starting); });
                        },
                        CUserApiImplTestAccess::INIT_THREADS_STARTED));
                }
                api->Init();
            }
            answer = true;
            EXPECT_EQ(c.order == REPLY_FIRST, madeFirst);
            ASSERT_TRUE(WaitFor([&] { return ReceiverStarted(api); }));
            // Between the receivers' stop and the API thread's, a group notice is posted
            // to the multicast receiver whose thread no longer takes it.
            CUserApiImplTestAccess::CHook late(
                [&](CVemraFtdcUserApiImplBase* released) {
                    RunOnReactorThread(released->GetReactor(),
                                       [&] { released->HandlePackage(notice.get(), nullptr); });
                },
                CUserApiImplTestAccess::RECEIVERS_STOPPED);
            bool running = true;
            int inputs = -1;
            CUserApiImplTestAccess::CHook joined([&](CVemraFtdcUserApiImplBase* released) {
                running = ReceiverStarted(released);
                CMulticastMDUserApiImplBase* multicast =
                    CUserApiImplTestAccess::GetMulticastMDUserApiForTest(released);
                if (multicast != nullptr) {
                    inputs = CMarketDataReceiverTestAccess::GetIOCountForTest(multicast);
                }
            });
            api->Release();
            api = nullptr;
            EXPECT_FALSE(running);
            if (Multicast()) {
                EXPECT_EQ(1, inputs);
            }
        }
    }
}

TEST_P(NameServerReceivers, ReplyDuringReleaseMakesNoReceiver)
{
    std::atomic<bool> answer{false};
    CScriptedStubServer ns;
    ServeOneFront(&ns, &answer);
    CVemraFtdcUserApiImplBase* api = Make(ns);
    CReleaseAtExit<CVemraFtdcUserApiImplBase> release(api);  // on an early return
    api->Init();
    ASSERT_TRUE(WaitFor([&] { return ns.Received(0).size() == 28; }));
    // The name server answers once the receivers are stopped; the reply has been taken
    // when the API thread has left name-server mode (the exchange is over).
    bool replyTaken = false;
    CUserApiImplTestAccess::CHook reply(
        [&](CVemraFtdcUserApiImplBase* released) {
            answer = true;
            replyTaken = WaitFor([&] {
                bool over = false;
                RunOnReactorThread(released->GetReactor(),
                                   [&] { over = !released->IsNameServerMode(); });
                return over;
            });
        },
        CUserApiImplTestAccess::RECEIVERS_STOPPED);
    bool made = true;
    CUserApiImplTestAccess::CHook joined(
        [&](CVemraFtdcUserApiImplBase* released) { made = ReceiverMade(released); });
    api->Release();
    api = nullptr;
    EXPECT_TRUE(replyTaken);
    EXPECT_FALSE(made);
}

TEST_P(NameServerReceivers, ReleaseLetsAStartUnderWayEndAndStopsIt)
{
    std::atomic<bool> answer{false};
    CScriptedStubServer ns;
    ServeOneFront(&ns, &answer);
    CVemraFtdcUserApiImplBase* api = Make(ns);
    CReleaseAtExit<CVemraFtdcUserApiImplBase> release(api);  // on an early return
    // The API thread, about to start the receiver it has made after Init, goes on only
    // once Release has marked the receivers stopped.
    bool stopSeen = false;
    CUserApiImplTestAccess::CHook starting(
        [&](CVemraFtdcUserApiImplBase* starter) {
            stopSeen = WaitFor(
                [&] { return CUserApiImplTestAccess::AreReceiversStoppedForTest(starter); });
        },
        CUserApiImplTestAccess::RECEIVER_STARTING);
    bool running = true;
    CUserApiImplTestAccess::CHook joined(
        [&](CVemraFtdcUserApiImplBase* released) { running = ReceiverStarted(released); });
    api->Init();
    answer = true;
    ASSERT_TRUE(WaitFor([&] { return ReceiverMade(api); }));
    api->Release();
    api = nullptr;
    EXPECT_TRUE(stopSeen);
    EXPECT_FALSE(running);
}

class NameServerReceiversDeathTest : public NameServerReceivers
{
protected:
    // The child's work: an object (files under prefix, the front of ports[0] registered
    // before Init when frontBeforeInit) whose name server answers, once Init has returned,
    // with the fronts of ports: the reply's header alone, then each entry alone once the API
    // thread has taken the one before; then Release on a thread of its own. Ends the process:
    // 0 with "Release returned" when it did, 1 with the reason when a step failed, at once
    // when an entry's registration left a receiver's start claimed (Release would wait for
    // it for ever).
    [[noreturn]] void ReleaseAfterReply(const std::vector<int>& ports, bool frontBeforeInit,
                                        const std::string& prefix)
    {
        // Held: the reply's 3 s timer never ends the exchange between two entries, however
        // slowly the machine goes.
        CMonotonicClockTestAccess::CHold hold;
        typedef CScriptedStubServer::Bytes Bytes;
        const Bytes reply = FrontsReply(ports);
        const size_t kEntry = 6;
        std::atomic<bool> answer{false};
        std::vector<std::atomic<bool>> sendEntry(ports.size());
        CScriptedStubServer ns;
        ns.Expect(28).Until(&answer).Send(Bytes(reply.begin(), reply.begin() + 2));
        for (size_t k = 0; k < ports.size(); ++k) {
            auto entry = reply.begin() + 2 + static_cast<std::ptrdiff_t>(k * kEntry);
            ns.Until(&sendEntry[k]).Send(Bytes(entry, entry + kEntry));
        }
        ns.Start();
        CVemraFtdcUserApiImplBase* api = Make(ns, prefix);
        if (frontBeforeInit) {
            std::string front = "tcp://127.0.0.1:" + std::to_string(ports[0]);
            api->RegisterFront(&front[0]);
        }
        api->Init();
        // Waits until the API thread holds count fronts; *claimed: whether a receiver's
        // start was claimed then, read in the same call on that thread, so that the
        // registration of the last front (and any start it claimed) is over. *held: the
        // fronts it held last.
        auto holds = [&](size_t count, bool* claimed, int* held) {
            return WaitFor([&] {
                bool reached = false;
                RunOnReactorThread(api->GetReactor(), [&] {
                    *held = api->GetConnecterManager()->GetConnecterCount();
                    reached = static_cast<size_t>(*held) == count;
                    *claimed = reached && CUserApiImplTestAccess::IsReceiverStartingForTest(api);
                });
                return reached;
            });
        };
        bool claimed = false;
        int held = -1;
        answer = true;
        // The header replaces the fronts registered before; each entry then adds one.
        if (!holds(0, &claimed, &held)) {
            EndChild(1,
                     "the reply's header never replaced the fronts registered before: the API "
                     "thread still holds %d at the deadline (was the request answered?)",
                     held);
        }
        for (size_t k = 0; k < ports.size(); ++k) {
            sendEntry[k] = true;
            if (!holds(k + 1, &claimed, &held)) {
                EndChild(1,
                         "reply entry %zu was never registered: the API thread holds %d "
                         "front(s), not %zu, at the deadline",
                         k, held, k + 1);
            }
            if (claimed) {
                EndChild(1, "reply entry %zu left a receiver's start claimed", k);
            }
        }
        if (!ReceiverStarted(api)) {
            EndChild(1, "the reply's first front made no receiver, or its thread never started");
        }
        std::atomic<bool> released{false};
        std::thread releaser([&] {
            api->Release();
            released = true;
        });
        if (!WaitFor([&] { return released.load(); })) {
            EndChild(1, "Release never returned by the deadline");
        }
        releaser.join();
        EndChild(0, "Release returned");
    }
};

TEST_P(NameServerReceiversDeathTest, ReplyEntriesThatMakeNoReceiverLeaveReleaseFree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CRefusingPort other;
    const int first = m_front.Port();
    const int second = other.Port();
    const struct
    {
        std::vector<int> reply;
        bool frontBeforeInit;
        const char* name;
    } cases[] = {
        {{first, second}, false, "a second front after the one that made the receiver"},
        {{first, first}, false, "the same front again"},
        {{first, second, first}, true, "fronts of the reply after a receiver Init started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(ReleaseAfterReply(c.reply, c.frontBeforeInit, MakeTempPrefix()),
                    testing::ExitedWithCode(0), "(^|\n)Release returned\n");
    }
}

std::string ReceiverName(const ::testing::TestParamInfo<TReceiver>& info)
{
    return info.param == UDP_RECEIVER ? std::string("Udp") : std::string("Multicast");
}

INSTANTIATE_TEST_SUITE_P(BothReceivers, NameServerReceivers,
                         ::testing::Values(UDP_RECEIVER, MULTICAST_RECEIVER), ReceiverName);
// UDP only: in multicast mode a registration that finds the receiver made returns before
// it could claim a start.
INSTANTIATE_TEST_SUITE_P(UdpReceiver, NameServerReceiversDeathTest, ::testing::Values(UDP_RECEIVER),
                         ReceiverName);

}  // namespace
