#include <gtest/gtest.h>

#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/compressprotocol/CompressPackage.h"
#include "comm/compressprotocol/CompressProtocol.h"
#include "comm/compressprotocol/Lz4Package.h"
#include "comm/compressprotocol/PageEndBytes.h"
#include "foundation/datastruct/PackageBuffer.h"
#include "foundation/event/SelectReactor.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// The bytes [from, to) of bytes in hex, the byte at mark bracketed ("[end]" when the bytes
// end there).
std::string Hex(const Bytes& bytes, size_t from, size_t to, size_t mark)
{
    std::string text;
    for (size_t i = from; i < to && i < bytes.size(); i++) {
        char byte[8];
        std::snprintf(byte, sizeof(byte), i == mark ? "[%02x]" : "%02x", bytes[i]);
        text += (text.empty() ? "" : " ") + std::string(byte);
    }
    if (mark >= bytes.size()) {
        text += (text.empty() ? "" : " ") + std::string("[end]");
    }
    return text;
}

// Success when actual is expected; else the lengths and the offset of the first byte that
// differs (or where the shorter ends), with the 8 bytes before it and after it on each side:
// a message that shows the difference however long the bytes are.
testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual)
{
    if (expected == actual) {
        return testing::AssertionSuccess();
    }
    const auto differ =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const size_t at = static_cast<size_t>(differ.first - expected.begin());
    const size_t from = at >= 8 ? at - 8 : 0;
    return testing::AssertionFailure()
           << "expected " << expected.size() << " bytes, got " << actual.size()
           << "; the first difference at offset " << at << " (bytes " << from << " on):\n"
           << "  expected: " << Hex(expected, from, at + 9, at) << "\n"
           << "  actual:   " << Hex(actual, from, at + 9, at);
}

// What the XMP layer hands to the compression layer (active id 2).
class CForCompression : public CPackage
{
public:
    int GetActiveID() override { return 2; }
};

// Bottom of the test stack: records what is pushed down, hands bytes up on demand.
class CLowerEnd : public CProtocol
{
public:
    explicit CLowerEnd(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int Push(CPackage* package, CProtocol*) override
    {
        pushed.push_back(Bytes(package->Address(), package->Address() + package->Length()));
        return 0;
    }
    int Deliver(const Bytes& bytes)
    {
        CForCompression data;
        data.ConstructAllocate(static_cast<int>(bytes.size()), 0);
        unsigned char* p = reinterpret_cast<unsigned char*>(data.AllocateMax());
        std::copy(bytes.begin(), bytes.end(), p);
        return Pop(&data);
    }
    // Hands up bytes that end their buffer where an unreadable page begins, with lead bytes
    // (headers of the layers below, or packages before them) ahead of them in the buffer.
    int DeliverAtPageEnd(CPageEndBytes& pageEnd, size_t lead, const Bytes& bytes)
    {
        Bytes buffered(lead, 0x5A);
        buffered.insert(buffered.end(), bytes.begin(), bytes.end());
        char* placed = reinterpret_cast<char*>(const_cast<unsigned char*>(pageEnd.Place(buffered)));
        CPackageBuffer* buffer = new CPackageBuffer(placed, static_cast<int>(buffered.size()));
        CForCompression data;
        data.AttachBuffer(buffer);
        buffer->Release();
        data.Pop(static_cast<int>(lead));
        return Pop(&data);
    }
    std::vector<Bytes> pushed;
};

class CUpperEnd : public CProtocol
{
public:
    explicit CUpperEnd(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        received.push_back(Bytes(package->Address(), package->Address() + package->Length()));
        ids.push_back(package->GetActiveID());
        return 0;
    }
    std::vector<Bytes> received;
    std::vector<int> ids;
};

class CompressProtocolTest : public ::testing::Test
{
protected:
    CompressProtocolTest() : lower(&reactor), compress(&reactor), upper(&reactor)
    {
        compress.AttachLower(&lower, 2);
        upper.AttachLower(&compress, 1);
    }
    Bytes Send(const Bytes& body)
    {
        CPackage package;
        package.ConstructAllocate(static_cast<int>(body.size()), 200);
        unsigned char* p = reinterpret_cast<unsigned char*>(package.AllocateMax());
        std::copy(body.begin(), body.end(), p);
        EXPECT_EQ(0, compress.Push(&package, &upper));
        EXPECT_FALSE(lower.pushed.empty());
        return lower.pushed.empty() ? Bytes() : lower.pushed.back();
    }
    static Bytes Join(Bytes head, const Bytes& tail)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    CSelectReactor reactor;
    CLowerEnd lower;
    CCompressProtocol compress;
    CUpperEnd upper;
};

Bytes Lz4(const Bytes& plain)
{
    Bytes out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                 reinterpret_cast<char*>(out.data()),
                                 static_cast<int>(plain.size()), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes Fragment(const Bytes& body, unsigned char mark)
{
    // Sized once and filled (an initialised vector grown by insert draws a false
    // -Warray-bounds from GCC 12 at -O3).
    Bytes bytes(6 + body.size());
    bytes[0] = 0x01;
    bytes[1] = 0x04;
    bytes[2] = static_cast<unsigned char>(body.size());
    bytes[3] = static_cast<unsigned char>(body.size() >> 8);
    bytes[4] = mark;
    std::copy(body.begin(), body.end(), bytes.begin() + 6);
    return bytes;
}

}  // namespace

TEST_F(CompressProtocolTest, ZeroRunPackagesGoOutOnlyWhenStrictlyShorter)
{
    compress.SetCompressMethod(1, 3);
    EXPECT_EQ(Bytes({0x01, 0x03, 0x41, 0xE3, 0xE0, 0xE5, 0x42}),
              Send({0x41, 0x00, 0x00, 0x00, 0xE5, 0x42}));
    // 00 00 E5 codes to E2 E0 E5: as long as itself, so it goes out as it is.
    EXPECT_EQ(Bytes({0x01, 0x00, 0x00, 0x00, 0xE5}), Send({0x00, 0x00, 0xE5}));
    EXPECT_EQ(Bytes({0x01, 0x00, 0x41, 0x42}), Send({0x41, 0x42}));
    Bytes zeros = Send(Bytes(4000, 0x00));
    EXPECT_TRUE(SameBytes(Join(Join({0x01, 0x03}, Bytes(266, 0xEF)), {0xEA}), zeros));
}

TEST_F(CompressProtocolTest, WithoutAMethodOrAfterALaterEntryTheFirstEntryRules)
{
    EXPECT_EQ(Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x00}), Send(Bytes(4, 0x00)));
    compress.SetCompressMethod(1, 3);
    compress.SetCompressMethod(1, 0);
    EXPECT_EQ(3, compress.GetCompressMethod(1));
    EXPECT_EQ(Bytes({0x01, 0x03, 0xE4}), Send(Bytes(4, 0x00)));
}

TEST_F(CompressProtocolTest, ExpandsZeroRunsAndPassesOtherMethodsThrough)
{
    lower.Deliver({0x01, 0x03, 0x41, 0xE3, 0xE0, 0xE5, 0x42});
    lower.Deliver({0x01, 0x00, 0xE3});
    lower.Deliver({0x01});
    ASSERT_EQ(2u, upper.received.size());
    EXPECT_EQ(Bytes({0x41, 0x00, 0x00, 0x00, 0xE5, 0x42}), upper.received[0]);
    EXPECT_EQ(Bytes({0xE3}), upper.received[1]);
    EXPECT_EQ((std::vector<int>{1, 1}), upper.ids);
}

TEST_F(CompressProtocolTest, TheLargestExpansionIsHandedUpWhole)
{
    // The most one XMP content of 4096 bytes can carry: 4094 codes of 15 zeros.
    lower.Deliver(Join({0x01, 0x03}, Bytes(4094, 0xEF)));
    ASSERT_EQ(1u, upper.received.size());
    EXPECT_TRUE(SameBytes(Bytes(4094 * 15, 0x00), upper.received[0]));
}

// The expansion reads past a package no further than the end of the package's buffer, a
// bound measured from the package (which lies past its own 2-byte header and past the lead
// bytes of the buffer): packages that end their buffer at an unreadable page, with from no
// lead to more than a chunk (64 bytes) of it, of every length up to three chunks and a
// block. Their codes, a run of 3 zeros after every 7 plain bytes, keep the chunk walk going
// (a code in each 8 bytes, one at the end of each chunk); each ends with a plain byte, so no
// run at its end is set aside.
TEST_F(CompressProtocolTest, ExpansionReadsNoFurtherThanThePackagesBuffer)
{
    CPageEndBytes pageEnd(4096);
    for (size_t lead : {0u, 4u, 20u, 62u, 70u}) {
        for (size_t length = 1; length <= 3 * 64 + 16; length++) {
            SCOPED_TRACE("lead " + std::to_string(lead) + ", length " + std::to_string(length));
            Bytes coded = {0x01, 0x03};
            Bytes plain;
            for (size_t i = 0; i < length; i++) {
                const bool code = i % 8 == 7 && i + 1 < length;
                coded.push_back(code ? 0xE3 : static_cast<unsigned char>('a' + i % 8));
                if (code) {
                    plain.insert(plain.end(), 3, 0x00);
                } else {
                    plain.push_back(static_cast<unsigned char>('a' + i % 8));
                }
            }
            upper.received.clear();
            lower.DeliverAtPageEnd(pageEnd, lead, coded);
            ASSERT_EQ(1u, upper.received.size());
            ASSERT_TRUE(SameBytes(plain, upper.received[0]));
        }
    }
}

TEST_F(CompressProtocolTest, Lz4FragmentsAreCollectedUntilTheLast)
{
    Bytes plain;
    for (int i = 0; i < 3000; i++) {
        plain.push_back(static_cast<unsigned char>(i % 7 == 0 ? i : 0x20));
    }
    const Bytes packed = Lz4(plain);
    ASSERT_GT(packed.size(), 3u);
    const size_t third = packed.size() / 3;
    lower.Deliver(Fragment(Bytes(packed.begin(), packed.begin() + third), 'C'));
    lower.Deliver(Fragment(Bytes(packed.begin() + third, packed.begin() + 2 * third), 'C'));
    EXPECT_TRUE(upper.received.empty());
    lower.Deliver(Fragment(Bytes(packed.begin() + 2 * third, packed.end()), 'L'));
    ASSERT_EQ(1u, upper.received.size());
    EXPECT_TRUE(SameBytes(plain, upper.received[0]));

    lower.Deliver(Fragment(packed, 'L'));
    ASSERT_EQ(2u, upper.received.size());
    EXPECT_TRUE(SameBytes(plain, upper.received[1]));
    EXPECT_EQ((std::vector<int>{1, 1}), upper.ids);
}

TEST_F(CompressProtocolTest, FragmentsBeyondTheCollectionAreDroppedAndTheNextPackageArrives)
{
    // 17 fragments of 4000 bytes (68000) overrun the 65536 bytes of the collection: the
    // 17th empties it and is dropped, so the last fragment stands alone.
    for (int i = 0; i < 17; i++) {
        lower.Deliver(Fragment(Bytes(4000, 0x11), 'C'));
    }
    EXPECT_TRUE(upper.received.empty());
    const Bytes plain(100, 0x42);
    lower.Deliver(Fragment(Lz4(plain), 'L'));
    ASSERT_EQ(1u, upper.received.size());
    EXPECT_TRUE(SameBytes(plain, upper.received[0]));
}

TEST_F(CompressProtocolTest, UndecodableLz4DataIsDropped)
{
    lower.Deliver(Fragment({0xFF, 0xFF, 0xFF}, 'L'));
    // A fragment shorter than its length field is incomplete and dropped too.
    lower.Deliver({0x01, 0x04, 0x09, 0x00, 'L', 0x00, 0x01});
    EXPECT_TRUE(upper.received.empty());
}

TEST(Lz4PackageTest, HeaderIsLittleEndianAndTheWindowIsCutToTheLengthField)
{
    CLz4Package fragment;
    fragment.ConstructAllocate(300, 6);
    fragment.PreparePackage(1, 4, 'C');
    const Bytes body(258, 0x77);
    ASSERT_TRUE(
        fragment.Append(reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size())));
    ASSERT_EQ(0, fragment.MakePackage());
    EXPECT_EQ(Bytes({0x01, 0x04, 0x02, 0x01, 'C', 0x00}),
              Bytes(fragment.Address(), fragment.Address() + 6));

    CLz4Package received;
    received.ConstructAllocate(10, 0);
    const Bytes bytes = {0x01, 0x04, 0x02, 0x00, 'L', 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<unsigned char*>(received.AllocateMax()));
    EXPECT_EQ(8, received.ValidPackage());
    EXPECT_EQ(Bytes({0xAA, 0xBB}),
              Bytes(received.Address(), received.Address() + received.Length()));
    EXPECT_FALSE(received.Append(reinterpret_cast<const char*>(bytes.data()), 3));
}

TEST_F(CompressProtocolTest, Lz4FragmentsThatFillTheCollectionExactlyArriveWhole)
{
    // One literal run of 65279 bytes is an LZ4 block of exactly 65536 bytes, the
    // collection's room: token 0xF0, 255 bytes 0xFF and 239 (15 + 255 * 255 + 239 =
    // 65279), then the literals. Sent as 16 fragments of 4000 bytes and a last of 1536.
    Bytes plain(65279);
    for (size_t i = 0; i < plain.size(); i++) {
        plain[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    Bytes block = {0xF0};
    block.insert(block.end(), 255, 0xFF);
    block.push_back(239);
    block.insert(block.end(), plain.begin(), plain.end());
    ASSERT_EQ(65536u, block.size());
    for (size_t at = 0; at < 64000; at += 4000) {
        lower.Deliver(Fragment(Bytes(block.begin() + at, block.begin() + at + 4000), 'C'));
    }
    EXPECT_TRUE(upper.received.empty()) << "a package was handed up before its last fragment";
    lower.Deliver(Fragment(Bytes(block.begin() + 64000, block.end()), 'L'));
    ASSERT_EQ(1u, upper.received.size())
        << "a package whose fragments fill the collection to its last byte was lost";
    EXPECT_TRUE(SameBytes(plain, upper.received[0]));
}
