// The compression layers of a front connection fed a series of XMP contents. Input:
// records of {op u8, length u16 big-endian, bytes}; op % 4: 0 content for the zero-run/LZ4
// layer, 1 XMP type-5 content for the LZ4 layer, 2 another type's content for it, 3 bytes
// for the zero-run round trip and, taken as a code, for the expansion. Contents are at most
// 4096 bytes: the zero-run/LZ4 layer (methods 0, 3 and 4, fragments collected across
// contents) and the LZ4 layer of XMP type 5 (activation, fragments, pass-through).
// Everything handed up must lie within the layers' buffers; besides, the zero-run code must
// give back exactly what it coded, code the same in a room of exactly the coded length as in
// one of twice the bytes, and refuse a room one byte smaller (each room a buffer of exactly
// its size); and any bytes expanded as a code must give what a byte-at-a-time expansion
// gives, in a room of exactly that length, more, or the most the code can give and a block,
// and be refused a room one byte smaller.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "comm/compressprotocol/CompressProtocol.h"
#include "comm/compressprotocol/CompressUtil.h"
#include "comm/lz4protocol/Lz4Protocol.h"
#include "comm/xmpprotocol/XMPPackage.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "foundation/event/SelectReactor.h"

namespace {

// An XMP content as the XMP layer hands it up, with the frame's type.
class CContent : public CPackage
{
public:
    CContent(int type, const std::vector<uint8_t>& bytes) : m_nType(type)
    {
        ConstructAllocate(static_cast<int>(bytes.size()), 0);
        if (!bytes.empty()) {
            memcpy(AllocateMax(), bytes.data(), bytes.size());
        }
    }
    int GetActiveID() override { return m_nType; }

private:
    int m_nType;
};

class CLowerEnd : public CProtocol
{
public:
    explicit CLowerEnd(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int Push(CPackage*, CProtocol*) override { return 0; }
    int Deliver(CPackage* package) { return Pop(package); }
};

class CXmpEnd : public CXMPProtocol
{
public:
    explicit CXmpEnd(CReactor* reactor) : CXMPProtocol(reactor) {}
    int Push(CPackage*, CProtocol*) override { return 0; }
};

class CUpperEnd : public CProtocol
{
public:
    explicit CUpperEnd(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        FUZZ_CHECK(package->Length() >= 0 && package->Length() <= 65536);
        const char* p = package->Address();
        for (int i = 0; i < package->Length(); i++) {
            sum += static_cast<unsigned char>(p[i]);
        }
        return 0;
    }
    unsigned int sum = 0;
};

// A buffer of exactly length bytes (none past it for a write to go unseen); never null.
std::unique_ptr<uint8_t[]> ExactBuffer(unsigned long length)
{
    return std::unique_ptr<uint8_t[]>(new uint8_t[length]);
}

void CheckZeroRunRoundTrip(const std::vector<uint8_t>& plain)
{
    std::vector<uint8_t> coded(2 * plain.size() + 1);
    unsigned long codedLength = coded.size();
    FUZZ_CHECK(CompressUtil::Zerocompress(plain.data(), plain.size(), coded.data(), codedLength) ==
               0);
    FUZZ_CHECK(codedLength <= 2 * plain.size());
    // The same bytes in a room of exactly their length, and none in a room one byte less.
    std::unique_ptr<uint8_t[]> exact = ExactBuffer(codedLength);
    unsigned long exactLength = codedLength;
    FUZZ_CHECK(CompressUtil::Zerocompress(plain.data(), plain.size(), exact.get(), exactLength) ==
               0);
    FUZZ_CHECK(exactLength == codedLength &&
               std::equal(coded.begin(), coded.begin() + codedLength, exact.get()));
    if (codedLength > 0) {
        unsigned long lessLength = codedLength - 1;
        std::unique_ptr<uint8_t[]> less = ExactBuffer(lessLength);
        FUZZ_CHECK(CompressUtil::Zerocompress(plain.data(), plain.size(), less.get(), lessLength) ==
                   -1);
    }
    std::vector<uint8_t> back(plain.size() + 1);
    unsigned long backLength = back.size();
    FUZZ_CHECK(CompressUtil::Zerodecompress(coded.data(), codedLength, back.data(), backLength) ==
               0);
    FUZZ_CHECK(backLength == plain.size());
    FUZZ_CHECK(std::equal(plain.begin(), plain.end(), back.begin()));
}

// The expansion of any bytes as a code, worked out a byte at a time: 0xE0 and a byte give
// the byte, a lone 0xE0 at the end nothing, 0xE0 + n (1..15) n zeros, any other byte itself.
std::vector<uint8_t> ReferenceExpansion(const std::vector<uint8_t>& coded)
{
    std::vector<uint8_t> out;
    for (size_t at = 0; at < coded.size(); at++) {
        if (coded[at] == 0xE0) {
            if (at + 1 < coded.size()) {
                out.push_back(coded[++at]);
            }
        } else if (coded[at] > 0xE0 && coded[at] <= 0xEF) {
            out.insert(out.end(), coded[at] - 0xE0u, 0);
        } else {
            out.push_back(coded[at]);
        }
    }
    return out;
}

// The bytes expanded as a code: the reference's bytes in a room of exactly their length,
// in a larger one and in one for the most the code can give and a block (16 bytes) more,
// there also with readable codes after the input (a chunk and a block of them: none
// taken); refused in a room one byte less.
void CheckExpansion(const std::vector<uint8_t>& coded)
{
    const std::vector<uint8_t> expected = ReferenceExpansion(coded);
    const unsigned long roomy = std::max(expected.size(), 15 * coded.size() + 16);
    for (unsigned long room : {expected.size(), expected.size() + 100, roomy}) {
        std::unique_ptr<uint8_t[]> out = ExactBuffer(room);
        unsigned long length = room;
        FUZZ_CHECK(CompressUtil::Zerodecompress(coded.data(), coded.size(), out.get(), length) ==
                   0);
        FUZZ_CHECK(length == expected.size() &&
                   std::equal(expected.begin(), expected.end(), out.get()));
    }
    const unsigned long slack = 64 + 16;
    std::unique_ptr<uint8_t[]> readable = ExactBuffer(coded.size() + slack);
    std::copy(coded.begin(), coded.end(), readable.get());
    for (unsigned long i = 0; i < slack; i++) {
        readable[coded.size() + i] = static_cast<uint8_t>(0xE0 + i % 16);
    }
    std::unique_ptr<uint8_t[]> out = ExactBuffer(roomy);
    unsigned long length = roomy;
    FUZZ_CHECK(CompressUtil::Zerodecompress(readable.get(), coded.size(), coded.size() + slack,
                                            out.get(), length) == 0);
    FUZZ_CHECK(length == expected.size() &&
               std::equal(expected.begin(), expected.end(), out.get()));
    if (!expected.empty()) {
        unsigned long length = expected.size() - 1;
        std::unique_ptr<uint8_t[]> less = ExactBuffer(length);
        FUZZ_CHECK(CompressUtil::Zerodecompress(coded.data(), coded.size(), less.get(), length) ==
                   -1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000) {
        return -1;
    }
    CSelectReactor reactor;
    CLowerEnd lower(&reactor);
    CCompressProtocol compress(&reactor);
    CUpperEnd upper(&reactor);
    compress.AttachLower(&lower, 2);
    upper.AttachLower(&compress, 1);

    CXmpEnd xmp(&reactor);
    CLz4Protocol lz4(&reactor);
    CUpperEnd lz4Upper(&reactor);
    lz4.AttachLower(&xmp, LZ4_ACTIVE_ID);
    xmp.SetDefaultHandler(&lz4);
    lz4Upper.AttachLower(&lz4, 1);

    CFuzzReader input(data, size);
    while (input.Left() > 0) {
        const uint8_t op = input.U8();
        const size_t length = std::min<size_t>(input.U16(), XMP_MAX_CONTENT_LENGTH);
        const Bytes bytes = input.Take(length);
        switch (op % 4) {
        case 0: {
            CContent content(2, bytes);
            lower.Deliver(&content);
            break;
        }
        case 1:
        case 2: {
            CContent content(op % 4 == 1 ? LZ4_ACTIVE_ID : 1, bytes);
            lz4.HandlePackage(&content, &xmp);
            break;
        }
        default:
            CheckZeroRunRoundTrip(bytes);
            CheckExpansion(bytes);
            break;
        }
    }
    return 0;
}
