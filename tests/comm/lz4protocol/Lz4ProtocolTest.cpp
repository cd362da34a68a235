/*
 * Checks an LZ4 layer that sits on an XMP layer and passes an upper protocol's packages through
 * unchanged until the peer's activation message arrives. After activation it compresses each
 * package and sends the block in fragments of up to 4086 bytes, each behind a six-byte header
 * marked 'C' for more or 'L' for the last. CXmpCapture sits below and records each pushed package
 * with the type the layer reports, CXmpContent hands content up as if the XMP layer had split it
 * from a frame, and CUpperEnd collects what comes up. The receiving side gathers fragments until
 * an 'L' one arrives and then decompresses the block. Later tests put a real XMP layer over a byte
 * wire, so frames are checked on the wire and read back by a second stack.
 */
#include <gtest/gtest.h>

#include <lz4.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comm/compressprotocol/Lz4Package.h"
#include "comm/lz4protocol/Lz4Protocol.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "foundation/event/SelectReactor.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// A package as the XMP layer hands it up: its content, with the frame's type.
class CXmpContent : public CPackage
{
public:
    CXmpContent(int type, const Bytes& bytes) : m_nType(type)
    {
        // No header room is reserved, because nothing is prepended to content going up; the buffer
        // holds exactly the given bytes.
        ConstructAllocate(static_cast<int>(bytes.size()), 0);
        unsigned char* p = reinterpret_cast<unsigned char*>(AllocateMax());
        std::copy(bytes.begin(), bytes.end(), p);
    }
    int GetActiveID() override { return m_nType; }

private:
    int m_nType;
};

// The XMP layer below: records what is pushed and the type it would carry.
class CXmpCapture : public CXMPProtocol
{
public:
    explicit CXmpCapture(CReactor* reactor) : CXMPProtocol(reactor) {}
    int Push(CPackage* package, CProtocol* upper) override
    {
        // The type comes from the pushing layer's GetActiveID at push time, or -1 when no upper is
        // given: 5 for the layer's own frames, 1 for a package passed through from the upper.
        pushed.push_back(Bytes(package->Address(), package->Address() + package->Length()));
        types.push_back(upper != nullptr ? static_cast<int>(upper->GetActiveID()) : -1);
        return 0;
    }
    std::vector<Bytes> pushed;
    std::vector<int> types;
};

class CUpperEnd : public CProtocol
{
public:
    // Top of the stack; it only receives, keeping each package's bytes in arrival order.
    explicit CUpperEnd(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        received.push_back(Bytes(package->Address(), package->Address() + package->Length()));
        return 0;
    }
    std::vector<Bytes> received;
};

class Lz4ProtocolTest : public ::testing::Test
{
protected:
    Lz4ProtocolTest() : xmp(&reactor), lz4(&reactor), upper(&reactor)
    {
        // The layer is bound to the capture under LZ4_ACTIVE_ID, and the upper to the layer under
        // id 1, the id that SetCompressMethod and the pass-through type use.
        lz4.AttachLower(&xmp, LZ4_ACTIVE_ID);
        xmp.SetDefaultHandler(&lz4);
        upper.AttachLower(&lz4, 1);
    }
    int Send(const Bytes& body)
    {
        // 200 bytes of header room sit in front of the body for the headers the layers below
        // write.
        CPackage package;
        package.ConstructAllocate(static_cast<int>(body.size()), 200);
        unsigned char* p = reinterpret_cast<unsigned char*>(package.AllocateMax());
        std::copy(body.begin(), body.end(), p);
        // The package is pushed as if from upper, so the layer sees id 1 as the sender.
        return lz4.Push(&package, &upper);
    }
    int Receive(int type, const Bytes& bytes)
    {
        CXmpContent content(type, bytes);
        // Content is delivered to the layer as if from the XMP layer, without going through xmp's
        // own handling.
        return lz4.HandlePackage(&content, &xmp);
    }
    // The peer's activation message arrives; a fatal failure when the layer refuses it.
    void Activate()
    {
        // These are the same six bytes that ActivateRemoteCompress pushes, so here the test acts
        // as the peer asking for compression.
        ASSERT_EQ(0, Receive(5, {0x00, 0x05, 0x00, 0x00, 0x4C, 0x41}))
            << "the peer's activation message was refused";
    }

    CSelectReactor reactor;
    CXmpCapture xmp;
    CLz4Protocol lz4;
    CUpperEnd upper;
};

// Bytes of a linear congruential generator: no 4-byte run repeats in them, so LZ4
// writes them as one literal run (8963 of them take 9000 bytes: token 0xF0, 36 length
// bytes and the literals).
Bytes Incompressible(int size)
{
    Bytes bytes;
    // A fixed seed gives the same bytes on every run, so the compressed sizes the tests assert
    // stay exact.
    unsigned int state = 12345;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 of the state form each byte.
        bytes.push_back(static_cast<unsigned char>(state >> 16));
    }
    return bytes;
}

const Bytes kHelloBlock = {0x50, 'h', 'e', 'l', 'l', 'o'};  // 5 literals, no match

}  // namespace

TEST_F(Lz4ProtocolTest, ActivationMessageOnTheWire)
{
    // The message goes down under type 5, the layer's own id, not the upper's 1.
    ASSERT_EQ(0, lz4.ActivateRemoteCompress());
    ASSERT_EQ(1u, xmp.pushed.size());
    EXPECT_EQ((Bytes{0x00, 0x05, 0x00, 0x00, 0x4C, 0x41}), xmp.pushed[0]);
    EXPECT_EQ(5, xmp.types[0]);
}

TEST_F(Lz4ProtocolTest, PassesThroughUntilThePeerAsks)
{
    // LZ4_METHOD is set for upper id 1, yet 300 zero bytes still go out unchanged as type 1,
    // because the peer has not asked for compression.
    lz4.SetCompressMethod(1, LZ4_METHOD);
    const Bytes body(300, 0x00);
    ASSERT_EQ(0, Send(body));
    ASSERT_EQ(1u, xmp.pushed.size());
    EXPECT_EQ(body, xmp.pushed[0]);
    EXPECT_EQ(1, xmp.types[0]);

    // Receiving the activation turns on remote compression and passes nothing up.
    ASSERT_NO_FATAL_FAILURE(Activate());
    EXPECT_TRUE(lz4.IsRemoteCompressEnabled());
    EXPECT_TRUE(upper.received.empty());

    // An upper without a method, or with method 0, still passes through.
    lz4.SetCompressMethod(1, 0);
    ASSERT_EQ(0, Send(body));
    EXPECT_EQ(body, xmp.pushed.back());
    EXPECT_EQ(1, xmp.types.back());
}

TEST_F(Lz4ProtocolTest, CompressedPackageGoesOutInFragmentsAndComesBackWhole)
{
    // The library check first fixes the block at 9000 bytes, so the split is 4086 + 4086 + 828 =
    // 9000 and the length fields read 0x0FF6 and 0x033C in little-endian order.
    const Bytes body = Incompressible(8963);
    std::vector<char> check(LZ4_compressBound(8963));
    ASSERT_EQ(9000, LZ4_compress_default(reinterpret_cast<const char*>(body.data()), check.data(),
                                         8963, static_cast<int>(check.size())));

    lz4.SetCompressMethod(1, LZ4_METHOD);
    ASSERT_NO_FATAL_FAILURE(Activate());
    ASSERT_EQ(0, Send(body));
    ASSERT_EQ(3u, xmp.pushed.size());
    const int sizes[3] = {4086, 4086, 828};
    const Bytes headers[3] = {{0x01, 0x05, 0xF6, 0x0F, 'C', 0x00},
                              {0x01, 0x05, 0xF6, 0x0F, 'C', 0x00},
                              {0x01, 0x05, 0x3C, 0x03, 'L', 0x00}};
    Bytes joined;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(static_cast<size_t>(6 + sizes[i]), xmp.pushed[i].size());
        EXPECT_EQ(headers[i], Bytes(xmp.pushed[i].begin(), xmp.pushed[i].begin() + 6));
        EXPECT_EQ(5, xmp.types[i]);
        // Joining the payloads without their six-byte headers rebuilds the compressed block.
        joined.insert(joined.end(), xmp.pushed[i].begin() + 6, xmp.pushed[i].end());
    }
    // Literal run: token 0xF0, 35 bytes 0xFF, then 8963 - 15 - 35 * 255 = 23.
    EXPECT_EQ(0xF0, joined[0]);
    EXPECT_EQ(0xFF, joined[35]);
    EXPECT_EQ(23, joined[36]);
    // The literals start at 37 = 1 token + 36 length bytes, and 37 + 8963 = 9000.
    EXPECT_EQ(body, Bytes(joined.begin() + 37, joined.end()));

    // Fed back into the same layer, the two 'C' fragments are held, and only the 'L' one releases
    // the whole package.
    ASSERT_EQ(0, Receive(5, xmp.pushed[0]));
    ASSERT_EQ(0, Receive(5, xmp.pushed[1]));
    EXPECT_TRUE(upper.received.empty());
    ASSERT_EQ(0, Receive(5, xmp.pushed[2]));
    ASSERT_EQ(1u, upper.received.size());
    EXPECT_EQ(body, upper.received[0]);
}

// The last fragment is the one that ends the compressed block, whatever its length: a block
// of exactly one or two whole fragments ends on a full one. Literal runs of n bytes compress
// to 1 + n + (n - 15) / 255 + 1 bytes, so 4068, 4069, 4070, 8138, 8139 and 8140 bytes give
// 4085, 4086, 4087, 8171, 8172 and 8173: each fragment boundary and a byte either side.
TEST_F(Lz4ProtocolTest, LastFragmentIsMarkedByItsPlaceAtEveryFragmentBoundary)
{
    const Bytes more4086 = {0x01, 0x05, 0xF6, 0x0F, 'C', 0x00};
    const struct
    {
        int size;
        int compressed;
        std::vector<Bytes> headers;  // of each fragment: id 1, method 5, length (LE), mark, 0
    } cases[] = {
        {4068, 4085, {{0x01, 0x05, 0xF5, 0x0F, 'L', 0x00}}},
        {4069, 4086, {{0x01, 0x05, 0xF6, 0x0F, 'L', 0x00}}},
        {4070, 4087, {more4086, {0x01, 0x05, 0x01, 0x00, 'L', 0x00}}},
        {8138, 8171, {more4086, {0x01, 0x05, 0xF5, 0x0F, 'L', 0x00}}},
        {8139, 8172, {more4086, {0x01, 0x05, 0xF6, 0x0F, 'L', 0x00}}},
        {8140, 8173, {more4086, more4086, {0x01, 0x05, 0x01, 0x00, 'L', 0x00}}},
    };
    // Each case builds its own sender and receiver, so no collected fragments carry over between
    // cases. With 4086 bytes per fragment, 4086 fits in one fragment, 8171 splits as 4086 + 4085,
    // and 8173 splits as 4086 + 4086 + 1.
    for (const auto& c : cases) {
        SCOPED_TRACE("a package that compresses to " + std::to_string(c.compressed) + " bytes");
        const Bytes body = Incompressible(c.size);
        std::vector<char> check(LZ4_compressBound(c.size));
        ASSERT_EQ(c.compressed,
                  LZ4_compress_default(reinterpret_cast<const char*>(body.data()), check.data(),
                                       c.size, static_cast<int>(check.size())))
            << "the test's own input does not compress as worked out";

        CSelectReactor r;
        CXmpCapture sent(&r);
        CLz4Protocol sender(&r);
        CUpperEnd from(&r);
        sender.AttachLower(&sent, LZ4_ACTIVE_ID);
        from.AttachLower(&sender, 1);
        sender.SetCompressMethod(1, LZ4_METHOD);
        CXmpContent activation(5, {0x00, 0x05, 0x00, 0x00, 0x4C, 0x41});
        // The activation is handed straight to the sender, turning on compression without a peer
        // stack.
        ASSERT_EQ(0, sender.HandlePackage(&activation, &sent));
        CPackage package;
        package.ConstructAllocate(c.size, 200);
        std::copy(body.begin(), body.end(),
                  reinterpret_cast<unsigned char*>(package.AllocateMax()));
        ASSERT_EQ(0, sender.Push(&package, &from));

        std::vector<Bytes> headers;
        // Only the first six bytes of each fragment are kept for the header comparison.
        for (const Bytes& fragment : sent.pushed) {
            headers.push_back(Bytes(fragment.begin(), fragment.begin() + 6));
        }
        EXPECT_EQ(c.headers, headers)
            << "fragment headers (active id, method, length, mark 'C' more / 'L' last, spare)";

        CXmpCapture received(&r);
        CLz4Protocol receiver(&r);
        CUpperEnd to(&r);
        receiver.AttachLower(&received, LZ4_ACTIVE_ID);
        to.AttachLower(&receiver, 1);
        // Every fragment goes to a separate receiver, which must give the package back only after
        // the last one.
        for (const Bytes& fragment : sent.pushed) {
            CXmpContent content(5, fragment);
            ASSERT_EQ(0, receiver.HandlePackage(&content, &received));
        }
        ASSERT_EQ(1u, to.received.size())
            << "the package did not come back after its last fragment";
        EXPECT_EQ(body, to.received[0]) << "the package came back changed";
    }
}

TEST_F(Lz4ProtocolTest, ReceivesFragmentsAndUnframedPackages)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> packages;  // XMP type 5 contents, except the unframed case
        int unframedType;
        std::vector<Bytes> expected;
    };
    // One 'L' fragment whose length of 6 is exactly kHelloBlock's six bytes.
    Bytes both = {0x01, 0x05, 0x06, 0x00, 'L', 0x00};
    both.insert(both.end(), kHelloBlock.begin(), kHelloBlock.end());
    // Two LZ4 packages in one XMP content: the second is cut after the first.
    Bytes twice = both;
    twice.insert(twice.end(), both.begin(), both.end());
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    // A 'C' fragment claiming 0xFFFE = 65534 bytes. Coming after the three bytes of the first
    // fragment, it is the one the case expects to be dropped without losing those three.
    Bytes huge = {0x01, 0x05, 0xFE, 0xFF, 'C', 0x00};
    // Filling to 6 + 65534 bytes makes the content match its own length field.
    huge.resize(6 + 65534, 0x11);
    const std::vector<Case> cases = {
        {"single last fragment", {both}, 0, {hello}},
        {"two packages in one content", {twice}, 0, {hello, hello}},
        {"two fragments",
         {{0x01, 0x05, 0x03, 0x00, 'C', 0x00, 0x50, 'h', 'e'},
          {0x01, 0x05, 0x03, 0x00, 'L', 0x00, 'l', 'l', 'o'}},
         0,
         {hello}},
        {"fragment that overflows the collection is dropped, the collection kept",
         {{0x01, 0x05, 0x03, 0x00, 'C', 0x00, 0x50, 'h', 'e'},
          huge,
          {0x01, 0x05, 0x03, 0x00, 'L', 0x00, 'l', 'l', 'o'}},
         0,
         {hello}},
        {"undecodable data is dropped", {{0x01, 0x05, 0x01, 0x00, 'L', 0x00, 0xFF}}, 0, {}},
        {"unframed package goes up whole by its own type",
         {{0x01, 0x05, 0x00}},
         1,
         {{0x01, 0x05, 0x00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSelectReactor r;
        CXmpCapture x(&r);
        CLz4Protocol layer(&r);
        CUpperEnd up(&r);
        layer.AttachLower(&x, LZ4_ACTIVE_ID);
        up.AttachLower(&layer, 1);
        for (const Bytes& p : c.packages) {
            // A type of 0 in a case means type 5, the layer's own frames.
            CXmpContent content(c.unframedType != 0 ? c.unframedType : 5, p);
            EXPECT_EQ(0, layer.HandlePackage(&content, &x));
        }
        EXPECT_EQ(c.expected, up.received);
        // Receiving data never turns on remote compression; only the activation does.
        EXPECT_FALSE(layer.IsRemoteCompressEnabled());
    }
}

TEST_F(Lz4ProtocolTest, IncompressibleOversizePackageIsRefused)
{
    lz4.SetCompressMethod(1, LZ4_METHOD);
    ASSERT_NO_FATAL_FAILURE(Activate());
    // An incompressible package of 65536 bytes is refused with LZ4_COMPRESS_FAILED rather than
    // sent, and nothing reaches the XMP layer.
    EXPECT_EQ(LZ4_COMPRESS_FAILED, Send(Incompressible(65536)));
    EXPECT_TRUE(xmp.pushed.empty());
}

TEST(Lz4ProtocolDeathTest, LowerMustBeTheXmpLayer)
{
    EXPECT_DEATH(
        {
            dup2(2, 1);
            CSelectReactor r;
            CUpperEnd notXmp(&r);
            CLz4Protocol layer(&r);
            layer.AttachLower(&notXmp, 5);
        },
        "DesignError:dynamic_cast<CXMPProtocol\\*>\\(pLower\\) != NULL in line 113 of file "
        ".*Lz4Protocol");
}

namespace {

// The bottom of a stack: keeps every byte pushed down to it.
class CWire : public CProtocol
{
public:
    explicit CWire(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int Push(CPackage* package, CProtocol*) override
    {
        // Bytes from every push are appended in order, so the wire holds the frames back to back.
        bytes.insert(bytes.end(), package->Address(), package->Address() + package->Length());
        return 0;
    }
    Bytes bytes;
};

// wire <- XMP <- LZ4 (id 5, also the XMP layer's default handler) <- upper (id 1).
struct CXmpStack
{
    explicit CXmpStack(CReactor* reactor)
        : wire(reactor), xmp(reactor), lz4(reactor), upper(reactor)
    {
        // The LZ4 layer is also the XMP layer's default handler, which is how the receiving
        // stack's type 1 frame reaches the upper in the test below.
        xmp.AttachLower(&wire, 0);
        lz4.AttachLower(&xmp, LZ4_ACTIVE_ID);
        xmp.SetDefaultHandler(&lz4);
        upper.AttachLower(&lz4, 1);
        // The method is set once per stack, so each side compresses as soon as its peer activates
        // it.
        lz4.SetCompressMethod(1, LZ4_METHOD);
    }
    int Send(const Bytes& body)
    {
        CPackage package;
        package.ConstructAllocate(static_cast<int>(body.size()), 200);
        std::copy(body.begin(), body.end(),
                  reinterpret_cast<unsigned char*>(package.AllocateMax()));
        return lz4.Push(&package, &upper);
    }
    int Receive(const Bytes& bytes)
    {
        // Raw wire bytes enter the XMP layer as one content of type 0, which it splits into
        // frames.
        CXmpContent stream(0, bytes);
        return xmp.HandlePackage(&stream, &wire);
    }
    CWire wire;
    CXMPProtocol xmp;
    CLz4Protocol lz4;
    CUpperEnd upper;
};

}  // namespace

TEST(Lz4OverXmpTest, FramesOnTheWireAndBackThroughTheReceivingXmpLayer)
{
    CSelectReactor reactor;
    CXmpStack sender(&reactor);
    CXmpStack receiver(&reactor);

    // Before the activation: plain XMP frame of type 1.
    ASSERT_EQ(0, sender.Send({'a', 'b', 'c'}));
    // The XMP frame header is four bytes: type 1, then 0, then the length 3 in big-endian order.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x03, 'a', 'b', 'c'}), sender.wire.bytes);
    ASSERT_EQ(0, receiver.Receive(sender.wire.bytes));
    ASSERT_EQ(1u, receiver.upper.received.size());
    EXPECT_EQ((Bytes{'a', 'b', 'c'}), receiver.upper.received[0]);

    ASSERT_EQ(0, receiver.lz4.ActivateRemoteCompress());
    // The activation goes out as an XMP frame of type 5 and length 6 around the six-byte message.
    EXPECT_EQ((Bytes{0x05, 0x00, 0x00, 0x06, 0x00, 0x05, 0x00, 0x00, 0x4C, 0x41}),
              receiver.wire.bytes);
    ASSERT_EQ(0, sender.Receive(receiver.wire.bytes));
    EXPECT_TRUE(sender.lz4.IsRemoteCompressEnabled());
    EXPECT_TRUE(sender.upper.received.empty());

    // 9000 compressed bytes: XMP frames of 4 + 4092 (0x0FFC), 4 + 4092 and 4 + 834 (0x0342).
    const Bytes body = Incompressible(8963);
    sender.wire.bytes.clear();
    ASSERT_EQ(0, sender.Send(body));
    const Bytes& wire = sender.wire.bytes;
    // 9000 compressed bytes plus three frames of 4 + 6 header bytes give 9030, and the frames
    // start at offsets 0, 4096 and 8192.
    ASSERT_EQ(9030u, wire.size());
    EXPECT_EQ((Bytes{0x05, 0x00, 0x0F, 0xFC, 0x01, 0x05, 0xF6, 0x0F, 'C', 0x00}),
              Bytes(wire.begin(), wire.begin() + 10));
    EXPECT_EQ((Bytes{0x05, 0x00, 0x0F, 0xFC, 0x01, 0x05, 0xF6, 0x0F, 'C', 0x00}),
              Bytes(wire.begin() + 4096, wire.begin() + 4106));
    EXPECT_EQ((Bytes{0x05, 0x00, 0x03, 0x42, 0x01, 0x05, 0x3C, 0x03, 'L', 0x00}),
              Bytes(wire.begin() + 8192, wire.begin() + 8202));
    // The literal run's last bytes end the last frame.
    EXPECT_EQ(Bytes(body.end() - 828, body.end()), Bytes(wire.begin() + 8202, wire.end()));

    ASSERT_EQ(0, receiver.Receive(wire));
    // The receiver's first package is the earlier 'abc', so the body is the second one.
    ASSERT_EQ(2u, receiver.upper.received.size());
    EXPECT_EQ(body, receiver.upper.received[1]);
}

TEST_F(Lz4ProtocolTest, TheLargestPackageComesBackWhole)
{
    // 65536 bytes (the most a package expands to) of a pattern LZ4 shortens to a few
    // hundred bytes: one last fragment, expanded whole.
    Bytes body(LZ4_BUFFER_SIZE);
    for (size_t i = 0; i < body.size(); i++) {
        body[i] = static_cast<unsigned char>(i % 251);
    }
    lz4.SetCompressMethod(1, LZ4_METHOD);
    ASSERT_NO_FATAL_FAILURE(Activate());
    ASSERT_EQ(0, Send(body));
    // A single fragment means the block fit in 4086 bytes and went out as the last fragment.
    ASSERT_EQ(1u, xmp.pushed.size()) << "the package did not compress into one fragment";
    ASSERT_EQ(0, Receive(5, xmp.pushed[0]));
    ASSERT_EQ(1u, upper.received.size())
        << "a package that expands to the largest size, 65536 bytes, was dropped";
    EXPECT_EQ(body, upper.received[0]);
}
