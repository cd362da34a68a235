// Throughput of the front connection's layers: one order-sized request down through
// FTDC, compression and XMP into the channel layer's queue; received compressed
// packages up to the session's package handler; zero-run coding beside memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "comm/compressprotocol/CompressUtil.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCSession.h"
#include "comm/ftdprotocol/FTDCSessionCallback.h"
#include "comm/network/Channel.h"
#include "foundation/event/SelectReactor.h"
#include "support/FrontCodec.h"

namespace {

// Stream channel without a socket: writes are taken whole and dropped; reads replay a
// fixed byte stream from the position the benchmark rewinds.
class CBenchChannel : public CChannel
{
public:
    // The second argument is passed to CChannel as given; the channel reports itself as a TCP
    // stream.
    CBenchChannel() : CChannel(CT_TCP, 5000) {}
    // Copies the bytes and starts reading at their beginning; before it, every read returns 0
    // bytes.
    void Replay(const std::vector<uint8_t>& bytes)
    {
        m_stream = bytes;
        m_position = 0;
    }
    // Lets each benchmark iteration replay the same stream without copying it again.
    void Rewind() { m_position = 0; }
    // True once every byte has been read; the inbound benchmark calls HandleInput until then.
    bool Drained() const { return m_position >= m_stream.size(); }

protected:
    int ReadImp(int size, char* buffer) override
    {
        // A read takes what is left, capped at size: with 5000 bytes at position 4096 and size
        // 4096, n is 904; at the end n is 0.
        size_t n = m_stream.size() - m_position;
        if (n > static_cast<size_t>(size)) {
            n = static_cast<size_t>(size);
        }
        memcpy(buffer, m_stream.data() + m_position, n);
        m_position += n;
        return static_cast<int>(n);
    }
    // Reporting the whole length means the layers above see every write as complete.
    int WriteImp(int length, char*) override { return length; }
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }

private:
    std::vector<uint8_t> m_stream;
    size_t m_position = 0;
};

// Counts each package the session hands up; BM_InboundCompressed compares the count with the
// packages it sent.
class CCounter : public CFTDCSessionCallback
{
public:
    int HandlePackage(CFTDCPackage*, CFTDCSession*) override
    {
        count++;
        return 0;
    }
    long count = 0;
};

// An order-sized field: texts padded with zeros and a few numbers, about 400 bytes.
std::vector<uint8_t> OrderField()
{
    // Seven texts at offsets 0, 41, 82, 123, 164, 205 and 246, zeros between them, and eight bytes
    // at 320; the rest stays zero.
    std::vector<uint8_t> content(400, 0);
    const char* texts[] = {"9999", "00012345", "cu2501", "000000000042", "1", "0", "3"};
    size_t offset = 0;
    for (const char* text : texts) {
        memcpy(content.data() + offset, text, strlen(text));
        offset += 41;
    }
    // These eight bytes are copied verbatim as the price.
    const uint8_t price[8] = {0x40, 0xF1, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x00};
    memcpy(content.data() + 320, price, sizeof(price));
    return content;
}

void BM_OutboundOrder(benchmark::State& state)
{
    CSelectReactor reactor;
    CFTDCSession session(&reactor, new CBenchChannel());
    // The same method number 3 that BM_InboundCompressed's frames are encoded with.
    session.SetCompressMethod(3);
    // Made once and reused by every iteration; released after the loop.
    CFTDCPackage* request = session.CreatePackage();
    const std::vector<uint8_t> field = OrderField();
    for (auto _ : state) {
        // Each iteration prepares the package afresh with TID 0x4000 and version 0x34, the values
        // COrderWireEncoder uses for an order insert.
        request->PreparePackage(0x4000, 'L', 0x34);
        request->SetRequestId(1);
        memcpy(request->AllocField(0x1001, static_cast<unsigned short>(field.size())), field.data(),
               field.size());
        // The send's result is kept live so the call is not optimised away.
        benchmark::DoNotOptimize(session.SendRequestPackage(request));
    }
    request->Release();
    // One item per request sent.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OutboundOrder);

void BM_InboundCompressed(benchmark::State& state)
{
    // The stream is built once: 1000 frames of TID 0x4001, one order field each, sequence numbers
    // 0 to 999, encoded with method 3.
    const int kPackages = 1000;
    std::vector<uint8_t> stream;
    const std::vector<uint8_t> field = EncodeField(0x1001, OrderField());
    for (int i = 0; i < kPackages; i++) {
        std::vector<uint8_t> frame =
            EncodeFrontPackage(0x4001, 0, 0, static_cast<uint32_t>(i), field, 3);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    CSelectReactor reactor;
    CBenchChannel* channel = new CBenchChannel();
    // The stream is loaded before the session reads from the channel.
    channel->Replay(stream);
    CFTDCSession session(&reactor, channel);
    CCounter counter;
    session.RegisterPackageHandler(&counter);
    for (auto _ : state) {
        channel->Rewind();
        // Each HandleInput reads what ReadImp gives, so the loop ends only when the whole stream
        // has been read.
        while (!channel->Drained()) {
            session.HandleInput();
        }
    }
    // Checked after all iterations: 10 iterations must give exactly 10000 packages; fewer or more
    // skips the benchmark.
    if (counter.count != static_cast<long>(state.iterations()) * kPackages) {
        state.SkipWithError("packages lost");
    }
    state.SetItemsProcessed(state.iterations() * kPackages);
}
BENCHMARK(BM_InboundCompressed);

std::vector<uint8_t> Payload()
{
    std::vector<uint8_t> payload;
    const std::vector<uint8_t> field = OrderField();
    // Whole copies of the 400-byte field while they fit in 4000 bytes: the tenth makes exactly
    // 4000, an eleventh would not fit.
    while (payload.size() + field.size() <= 4000) {
        payload.insert(payload.end(), field.begin(), field.end());
    }
    return payload;
}

void BM_ZeroRunEncode(benchmark::State& state)
{
    const std::vector<uint8_t> input = Payload();
    // Twice the input, the room COrderWireEncoder also allows for a coded form.
    std::vector<uint8_t> output(2 * input.size());
    for (auto _ : state) {
        // Reset each time, because Zerocompress takes it as the room in the output and leaves the
        // coded length in it.
        unsigned long length = output.size();
        CompressUtil::Zerocompress(input.data(), input.size(), output.data(), length);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_ZeroRunEncode);

void BM_ZeroRunDecode(benchmark::State& state)
{
    const std::vector<uint8_t> plain = Payload();
    std::vector<uint8_t> coded(2 * plain.size());
    unsigned long codedLength = coded.size();
    // Coded once, outside the loop; codedLength then holds the coded size that every decode reads.
    CompressUtil::Zerocompress(plain.data(), plain.size(), coded.data(), codedLength);
    std::vector<uint8_t> output(plain.size());
    for (auto _ : state) {
        unsigned long length = output.size();
        CompressUtil::Zerodecompress(coded.data(), codedLength, output.data(), length);
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_ZeroRunDecode);

// The reference for the zero-run runs: a plain copy of the same 4000 bytes.
void BM_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t> input = Payload();
    std::vector<uint8_t> output(input.size());
    for (auto _ : state) {
        memcpy(output.data(), input.data(), input.size());
        // Keeps the copy's stores from being dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_Memcpy);

}  // namespace
