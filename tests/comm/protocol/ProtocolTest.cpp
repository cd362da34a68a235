/*
 * Tests a protocol layer in both directions using a small package format. Incoming bytes are split
 * into packages and handed to the upper layer attached under each package's id. Outgoing packages
 * get a header put in front and are pushed to every lower layer. CTinyPackage parses and builds
 * the format, and CTinyLayer runs it inside a CProtocol and counts malformed input. CRecorder
 * stands in as either neighbour and records what reaches it, while CData fills a package with
 * given bytes and room in front. Each test attaches layers with AttachLower, then calls
 * HandlePackage or Push directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/protocol/Protocol.h"
#include "foundation/event/SelectReactor.h"

namespace {

// A package of a made-up layer: one byte of active id, one byte of body length, then
// the body; a length byte of 0xFF is malformed.
class CTinyPackage : public CPackage
{
public:
    int GetActiveID() override { return m_id; }
    // Returns -1 while the two header bytes or the announced body are not all present, and -5 for
    // a length byte of 0xFF. Otherwise it keeps the id, strips the header, trims to the body and
    // returns the bytes used. For example, "\x07\x02ab\x07…" gives id 7, body "ab" and a result of
    // 4.
    int ValidPackage() override
    {
        if (Length() < 2) {
            return -1;
        }
        const unsigned char* p = reinterpret_cast<const unsigned char*>(Address());
        if (p[1] == 0xFF) {
            return -5;
        }
        if (Length() < 2 + p[1]) {
            return -1;
        }
        m_id = p[0];
        // Pop drops the header and Truncate keeps just the body; p still addresses the original
        // bytes, so p[1] is still the length.
        Pop(2);
        Truncate(p[1]);
        return 2 + p[1];
    }
    // The body length is read before Push adds the header, so the length byte counts only the
    // body. With id 9, "xyz" becomes "\x09\x03xyz". Returns -1 when Push gives no room.
    int MakePackage() override
    {
        const int body = Length();
        char* p = Push(2);
        if (p == nullptr) {
            return -1;
        }
        p[0] = static_cast<char>(m_id);
        p[1] = static_cast<char>(body);
        return 0;
    }
    int m_id = 0;
};

class CTinyLayer : public CProtocol
{
public:
    explicit CTinyLayer(CReactor* reactor)
        : CProtocol(reactor, 2, new CTinyPackage(), new CTinyPackage())
    {
    }
    int OnRecvErrorPackage(CPackage*) override
    {
        errors++;
        return 0;
    }
    // Stamps the outgoing header with the id under which the sending upper layer is attached
    // before the base class sends.
    int Push(CPackage* package, CProtocol* upper) override
    {
        static_cast<CTinyPackage*>(m_pSendPackage)->m_id = static_cast<int>(upper->GetActiveID());
        return CProtocol::Push(package, upper);
    }
    int errors = 0;
};

// Records what is handed to it from either side.
class CRecorder : public CProtocol
{
public:
    CRecorder(CReactor* reactor, int headerSize, int result = 0)
        : CProtocol(reactor, headerSize, nullptr, nullptr), m_result(result)
    {
    }
    // Both overrides return m_result, so a test can make this neighbour refuse (-1) or fail (-4).
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        received.push_back(std::string(package->Address(), static_cast<size_t>(package->Length())));
        return m_result;
    }
    int Push(CPackage* package, CProtocol*) override
    {
        pushed.push_back(std::string(package->Address(), static_cast<size_t>(package->Length())));
        return m_result;
    }
    std::vector<std::string> received;
    std::vector<std::string> pushed;
    int m_result;
};

class CData : public CPackage
{
public:
    // Allocates a body of bytes.size() with reserve bytes of room in front for headers, then
    // copies the bytes into it.
    explicit CData(const std::string& bytes, int reserve = 0)
    {
        ConstructAllocate(static_cast<int>(bytes.size()), reserve);
        memcpy(AllocateMax(), bytes.data(), bytes.size());
    }
};

class ProtocolTest : public ::testing::Test
{
protected:
    CSelectReactor reactor;
};

}  // namespace

// The third package announces 5 body bytes but only 2 follow, so its 4 bytes stay in data after
// the two complete packages go up in order.
TEST_F(ProtocolTest, HandsUpEveryCompletePackageInOrderAndKeepsTheRest)
{
    CTinyLayer layer(&reactor);
    CRecorder upper(&reactor, 0);
    upper.AttachLower(&layer, 7);
    CData data(
        std::string("\x07\x02"
                    "ab"
                    "\x07\x01"
                    "c"
                    "\x07\x05"
                    "de",
                    11));

    EXPECT_EQ(0, layer.HandlePackage(&data, nullptr));
    EXPECT_EQ((std::vector<std::string>{"ab", "c"}), upper.received);
    EXPECT_EQ(std::string("\x07\x05"
                          "de",
                          4),
              std::string(data.Address(), 4));
    EXPECT_EQ(4, data.Length());
}

// Id 9 has no upper layer. Without a default handler its package is dropped but still consumed
// (length 0); once SetDefaultHandler is called, it goes to the fallback.
TEST_F(ProtocolTest, UnknownIdGoesToTheDefaultHandlerOrIsDropped)
{
    CTinyLayer layer(&reactor);
    CRecorder upper(&reactor, 0);
    upper.AttachLower(&layer, 7);
    CData first(
        std::string("\x09\x01"
                    "x"
                    "\x07\x01"
                    "y",
                    6));

    EXPECT_EQ(0, layer.HandlePackage(&first, nullptr));
    EXPECT_EQ(std::vector<std::string>{"y"}, upper.received);
    EXPECT_EQ(0, first.Length());

    CRecorder fallback(&reactor, 0);
    layer.SetDefaultHandler(&fallback);
    CData second(
        std::string("\x09\x01"
                    "z",
                    3));
    layer.HandlePackage(&second, nullptr);
    EXPECT_EQ(std::vector<std::string>{"z"}, fallback.received);
}

// An upper layer's -1 comes back from HandlePackage, and the package keeps all 3 bytes. The 0xFF
// length gives -5 and one OnRecvErrorPackage call.
TEST_F(ProtocolTest, RefusalConsumesNothingAndMalformedBytesAreReported)
{
    CTinyLayer layer(&reactor);
    CRecorder upper(&reactor, 0, -1);
    upper.AttachLower(&layer, 7);
    CData refused(
        std::string("\x07\x01"
                    "a",
                    3));
    EXPECT_EQ(-1, layer.HandlePackage(&refused, nullptr));
    EXPECT_EQ(3, refused.Length());

    CData bad(std::string("\x07\xFF", 2));
    EXPECT_EQ(-5, layer.HandlePackage(&bad, nullptr));
    EXPECT_EQ(1, layer.errors);
}

// A second upper layer under the same id gets nothing, and destroying it at the end of the block
// leaves the first one attached.
TEST_F(ProtocolTest, OnlyTheFirstUpperOfAnIdReceivesAndDetachingTheSecondKeepsIt)
{
    CTinyLayer layer(&reactor);
    CRecorder first(&reactor, 0);
    first.AttachLower(&layer, 7);
    {
        CRecorder second(&reactor, 0);
        second.AttachLower(&layer, 7);
        CData data(
            std::string("\x07\x01"
                        "a",
                        3));
        layer.HandlePackage(&data, nullptr);
        EXPECT_EQ(std::vector<std::string>{"a"}, first.received);
        EXPECT_TRUE(second.received.empty());
    }
    CData data(
        std::string("\x07\x01"
                    "b",
                    3));
    layer.HandlePackage(&data, nullptr);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), first.received);
}

TEST_F(ProtocolTest, SendPushesTheHeaderToEveryLowerAndStopsAtTheFirstFailure)
{
    CRecorder good(&reactor, 3);
    CRecorder failing(&reactor, 0, -4);
    CRecorder never(&reactor, 0);
    CTinyLayer layer(&reactor);
    layer.AttachLower(&good, 7);
    layer.AttachLower(&failing, 7);
    layer.AttachLower(&never, 7);
    // 5 is good's 3 plus the layer's own 2; the other lower layers add nothing.
    EXPECT_EQ(5, layer.GetHeaderReserve());

    CRecorder top(&reactor, 0);
    top.AttachLower(&layer, 9);
    CData body("xyz", 8);
    // The -4 from failing is returned, so never gets nothing. Afterwards body starts with "xyz"
    // again, without the header.
    EXPECT_EQ(-4, layer.Push(&body, &top));
    EXPECT_EQ(std::vector<std::string>{std::string("\x09\x03"
                                                   "xyz",
                                                   5)},
              good.pushed);
    EXPECT_EQ(1u, failing.pushed.size());
    EXPECT_TRUE(never.pushed.empty());
    EXPECT_EQ("xyz", std::string(body.Address(), 3));
}
