/*
 * Drives a peer-to-peer UDP session by hand, without running the reactor's loop. The session is
 * built on a channel to a local UDP peer, with a sink protocol attached above its channel protocol
 * and a recording owner as its callback. Tests first push a package down so the peer has a port to
 * answer. They then have the peer reply and call HandleInput once the socket is readable, checking
 * what the sink got, the disconnect reasons the owner saw and how often the session deleted
 * itself. Teardown depends on that count: a live session is detached and deleted, and a
 * self-deleted one is not touched again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "comm/network/Channel.h"
#include "comm/network/NetworkFactory.h"
#include "comm/network/ServiceName.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpChannelProtocol.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSession.h"
#include "comm/ptopudpnetwork/UdpPeer.h"
#include "foundation/event/SelectReactor.h"
#include "support/TestDeadline.h"

namespace {

// Keeps each disconnect reason in order, so a test checks both the value and that the owner heard
// it exactly once.
class CRecordingOwner : public CPTOPUdpSessionCallback
{
public:
    void OnSessionConnected(CPTOPUdpSession*) override {}
    void OnSessionDisconnected(CPTOPUdpSession*, int reason) override { reasons.push_back(reason); }
    void OnSessionWarning(CPTOPUdpSession*, int, int) override {}
    std::vector<int> reasons;
};

// Counts its own destruction through a caller-owned int, so a test sees whether, and how often,
// the session deleted itself.
class CCountedSession : public CPTOPUdpSession
{
public:
    CCountedSession(CReactor* reactor, CChannel* channel, int* deleted)
        : CPTOPUdpSession(reactor, channel, 64), m_deleted(deleted)
    {
    }
    // The counter must outlive the session: the fixture's field and the last test's local are both
    // declared before the session that points at them.
    ~CCountedSession() override { ++*m_deleted; }

private:
    int* m_deleted;
};

// Keeps every package the channel layer hands up; may end the session on one.
class CSink : public CProtocol
{
public:
    explicit CSink(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        // The bytes are copied out before the pop, so the recorded string does not depend on the
        // package's buffer.
        packages.push_back(std::string(package->Address(), package->Length()));
        package->Pop(package->Length());
        // When set, the session is disconnected with reason 7 from inside its own HandleInput; the
        // test expects it deleted once and the reason delivered only after the input returns.
        if (endSession != nullptr) {
            endSession->Disconnect(7);
        }
        return 0;
    }
    // The session deleted its layers already: nothing to detach from.
    void ForgetLowers() { m_Lowers.clear(); }
    std::vector<std::string> packages;
    CPTOPUdpSession* endSession = nullptr;
};

class CBytes : public CPackage
{
public:
    // A package holding exactly the given bytes: allocated to their size, then filled in place
    // through AllocateMax.
    explicit CBytes(const std::string& bytes)
    {
        ConstructAllocate(static_cast<int>(bytes.size()), 0);
        char* p = AllocateMax();
        bytes.copy(p, bytes.size());
    }
};

class PTOPUdpSessionTest : public ::testing::Test
{
protected:
    // name is built from peer's location, which works only because peer is declared before name.
    PTOPUdpSessionTest() : name(peer.Location().c_str()), sink(&reactor) {}
    ~PTOPUdpSessionTest() override
    {
        if (session == nullptr) {
            return;
        }
        // A count of 0 means the session is alive, so the sink lets go of its channel protocol
        // before the session is deleted; otherwise the session is already gone with its layers.
        if (deleted == 0) {
            sink.DetachLower(session->GetChannelProtocol());
            delete session;
        } else {
            sink.ForgetLowers();
        }
    }
    // The session's channel goes to the peer: made only once the peer is bound.
    void SetUp() override
    {
        ASSERT_TRUE(peer.Bound());
        CChannel* channel = CNetworkFactory::GetInstance()->CreateChannel(&name);
        session = new CCountedSession(&reactor, channel, &deleted);
        session->SetCallback(&owner);
        sink.AttachLower(session->GetChannelProtocol(), 0);
        // Registered so the read-failure test can check that a self-deleted session is no longer
        // polled by a dispatch pass.
        reactor.RegisterIO(session);
    }
    void Introduce()
    {
        CBytes package("abc");
        // This first datagram gives the channel's socket a port; without it the peer's replies
        // have nowhere to go.
        ASSERT_EQ(0, session->GetChannelProtocol()->Push(&package, &sink));
        std::string got;
        ASSERT_TRUE(peer.Receive(&got, TestTimeLeftMs()));
        EXPECT_EQ("abc", got);
    }
    int InputWhenReady()
    {
        // Waiting first means HandleInput finds the datagram already arrived instead of returning
        // with nothing read.
        WaitReadable(session->GetChannel()->GetSelectId(), TestTimeLeftMs());
        return session->HandleInput();
    }

    CSelectReactor reactor;
    CUdpPeer peer;
    CServiceName name;
    CRecordingOwner owner;
    CSink sink;
    int deleted = 0;
    CPTOPUdpSession* session = nullptr;
};

// Two replies give two packages in order, one per datagram; a third input with nothing waiting
// returns 0 and delivers nothing.
TEST_F(PTOPUdpSessionTest, OnePackageDownIsOneDatagramAndOneDatagramOnePackageUp)
{
    ASSERT_NO_FATAL_FAILURE(Introduce());
    ASSERT_TRUE(peer.Reply("hello"));
    ASSERT_TRUE(peer.Reply("x"));
    EXPECT_EQ(0, InputWhenReady());
    EXPECT_EQ(0, InputWhenReady());
    EXPECT_EQ(0, session->HandleInput());  // nothing waiting
    EXPECT_EQ((std::vector<std::string>{"hello", "x"}), sink.packages);
    EXPECT_TRUE(owner.reasons.empty());
}

TEST_F(PTOPUdpSessionTest, ReadFailureEndsAndDeletesTheSessionOnce)
{
    ASSERT_NO_FATAL_FAILURE(Introduce());
    ASSERT_TRUE(BreakSocket(session->GetChannel()->GetSelectId()));
    // With the socket broken, input returns -1, the session deletes itself exactly once, and the
    // owner gets 0x1001.
    EXPECT_EQ(-1, InputWhenReady());
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(std::vector<int>{0x1001}, owner.reasons);
    // Gone from the reactor: a pass polls nothing of it.
    reactor.DispatchIOs();
}

TEST_F(PTOPUdpSessionTest, DisconnectFromALayerAboveWaitsUntilTheInputHasReturned)
{
    ASSERT_NO_FATAL_FAILURE(Introduce());
    sink.endSession = session;
    ASSERT_TRUE(peer.Reply("bye"));
    EXPECT_EQ(0, InputWhenReady());
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(std::vector<int>{7}, owner.reasons);
}

TEST_F(PTOPUdpSessionTest, ReadIdIsTheSocketUnlessReadingIsSuspended)
{
    // The -5 sentinels show that GetIds wrote both outputs.
    int readId = -5, writeId = -5;
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(session->GetChannel()->GetSelectId(), readId);
    EXPECT_EQ(0, writeId);
    // Suspending reads turns the read id to 0; the write id was 0 already.
    session->SuspendRead(true);
    session->GetIds(&readId, &writeId);
    EXPECT_EQ(0, readId);
}

TEST_F(PTOPUdpSessionTest, FailureEventsEndTheSessionOthersAreIgnored)
{
    // 0x2001 is ignored; 0x1002 ends the session and becomes the owner's reason. Both calls return
    // 0.
    EXPECT_EQ(0, session->HandleEvent(0x2001, 0, nullptr));
    EXPECT_EQ(0, deleted);
    EXPECT_EQ(0, session->HandleEvent(0x1002, 0, nullptr));
    EXPECT_EQ(1, deleted);
    EXPECT_EQ(std::vector<int>{0x1002}, owner.reasons);
}

TEST_F(PTOPUdpSessionTest, SessionsMadeOneAfterTheOtherCountUpByOne)
{
    CUdpPeer other;
    ASSERT_TRUE(other.Bound());
    CServiceName otherName(other.Location().c_str());
    int otherDeleted = 0;
    // Made after the fixture's session, on its own peer, so its id is expected one further on.
    CCountedSession next(&reactor, CNetworkFactory::GetInstance()->CreateChannel(&otherName),
                         &otherDeleted);
    // Low 16 bits: the counter (the high part is the second of the time of day).
    EXPECT_EQ(1u, (next.GetSessionID() - session->GetSessionID()) & 0xFFFFu);
}

TEST(PTOPUdpSessionDeathTest, NullChannelIsADesignError)
{
    CSelectReactor reactor;
    // dup2 sends stdout to stderr in the death child, since EXPECT_DEATH matches only stderr and
    // the message may be printed on stdout.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            CPTOPUdpSession session(&reactor, nullptr, 64);
        },
        "DesignError:CXTPControl can't use NULL channel in line 12 of file .*PTOPUdpSession");
}

}  // namespace
