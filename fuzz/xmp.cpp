// The XMP receive path of a front connection. Input: one byte that chooses how the rest
// is cut into reads (0: one read; else read sizes of 1 to 64 bytes from a generator it
// seeds, with a one-second timer tick after some reads), then the bytes a front sends.
// Framing across reads, extensions, heartbeats and write-timeout control frames. A model
// of the framing cuts the same bytes into frames on its own: the frames of types 2 and 5
// handed up must be the model's, in order, each with its content and nothing else; the
// session ends on a malformed header exactly where the model finds the first one (or
// earlier, by the read timeout, with a prefix of the model's frames), and at most once.
#include <cstdint>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "comm/channelprotocol/SessionCallback.h"
#include "comm/protocol/Protocol.h"
#include "comm/xmpprotocol/XMPPackage.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "comm/xmpprotocol/XMPSession.h"
#include "foundation/event/SelectReactor.h"
#include "support/MonotonicClockTestAccess.h"

namespace {

typedef std::vector<std::pair<int, Bytes>> Frames;

class COwner : public CSessionCallback
{
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int reason) override
    {
        ++disconnections;
        lastReason = reason;
    }
    void OnSessionWarning(CSession*, int, int) override {}
    int disconnections = 0;
    int lastReason = 0;
};

// Keeps every frame handed up (its id and content).
class CUpper : public CProtocol
{
public:
    CUpper(CReactor* reactor, Frames* frames)
        : CProtocol(reactor, 0, nullptr, nullptr), m_frames(frames)
    {
    }
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(package->Address());
        m_frames->emplace_back(GetActiveID(), Bytes(p, p + package->Length()));
        return 0;
    }

private:
    Frames* m_frames;
};

// The frame format on its own: header of type u8, extension length u8 (0, or 2 to 127),
// content length u16 big-endian (at most 4096), then the extension and the content.
// Returns the frames of the given types in the whole stream, and whether a malformed header
// ends it (the frames before it are whole).
bool ModelFrames(const uint8_t* p, size_t size, int typeA, int typeB, Frames* frames)
{
    size_t at = 0;
    while (size - at >= 4) {
        const int type = p[at];
        const size_t extension = p[at + 1];
        const size_t content = (static_cast<size_t>(p[at + 2]) << 8) | p[at + 3];
        if (content > 4096 || extension == 1 || extension > 127) {
            return true;
        }
        if (size - at < 4 + extension + content) {
            return false;
        }
        if (type == typeA || type == typeB) {
            const uint8_t* start = p + at + 4 + extension;
            frames->emplace_back(type, Bytes(start, start + content));
        }
        at += 4 + extension + content;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536) {
        return -1;
    }
    CSelectReactor reactor;
    COwner owner;
    CFuzzChannel* channel = new CFuzzChannel();
    CXMPSession session(&reactor, channel);
    session.SetCallback(&owner);
    uint32_t state = data[0];
    session.SetHeartbeatMode((state & 1) != 0);
    Frames handed;
    CUpper data2(&reactor, &handed);
    CUpper data5(&reactor, &handed);
    data2.AttachLower(session.GetXMPProtocol(), 2);
    data5.AttachLower(session.GetXMPProtocol(), 5);

    size_t at = 1;
    while (at < size && owner.disconnections == 0) {
        size_t length = size - at;
        bool tick = false;
        if (state != 0) {
            state = state * 1103515245u + 12345u;
            length = std::min(length, static_cast<size_t>(1 + (state >> 16) % 64));
            tick = ((state >> 8) & 7) == 0;
        }
        channel->AddInput(data + at, length);
        at += length;
        while (channel->HasInput() && owner.disconnections == 0) {
            session.HandleInput();
        }
        if (tick && owner.disconnections == 0) {
            CMonotonicClockTestAccess::AdvanceForTest(1000);
            reactor.SyncTime();
            session.GetXMPProtocol()->OnTimer(CProtocol::TIMER_LAYER);
        }
    }
    FUZZ_CHECK(owner.disconnections <= 1);

    Frames model;
    const bool malformed = ModelFrames(data + 1, size - 1, 2, 5, &model);
    if (owner.disconnections == 0 || owner.lastReason == EV_XMP_BAD_PACKAGE) {
        FUZZ_CHECK(malformed == (owner.disconnections == 1));
        FUZZ_CHECK(handed == model);
    } else {
        // Ended by the clock: the frames read until then.
        FUZZ_CHECK(handed.size() <= model.size());
        FUZZ_CHECK(std::equal(handed.begin(), handed.end(), model.begin()));
    }
    return 0;
}
