// The XMP receive path of a front connection. Input: one byte that chooses how the rest
// is cut into reads (0: one read; else read sizes of 1 to 64 bytes from a generator it
// seeds, with a one-second timer tick after some reads), then the bytes a front sends.
// Framing across reads, extensions, heartbeats and write-timeout control frames; the layer
// must hand up only whole frames within the content limit and end the session at most once.
#include <cstdint>

#include "FuzzSupport.h"
#include "comm/channelprotocol/SessionCallback.h"
#include "comm/protocol/Protocol.h"
#include "comm/xmpprotocol/XMPPackage.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "comm/xmpprotocol/XMPSession.h"
#include "foundation/event/SelectReactor.h"
#include "support/MonotonicClockTestAccess.h"

namespace {

class COwner : public CSessionCallback
{
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int) override { ++disconnections; }
    void OnSessionWarning(CSession*, int, int) override {}
    int disconnections = 0;
};

class CUpper : public CProtocol
{
public:
    explicit CUpper(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol*) override
    {
        FUZZ_CHECK(package->Length() >= 0 && package->Length() <= XMP_MAX_CONTENT_LENGTH);
        // Every byte handed up is read: the sanitizers see a read past the frame.
        const char* p = package->Address();
        for (int i = 0; i < package->Length(); i++) {
            sum += static_cast<unsigned char>(p[i]);
        }
        return 0;
    }
    unsigned int sum = 0;
};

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
    CUpper data2(&reactor);
    CUpper data5(&reactor);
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
    return 0;
}
