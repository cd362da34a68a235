// A name server's reply (groups of packed IPv4/IPv6 front entries) read by the
// name-server factory: once whole, then split in two at every point. Every split must
// register the same fronts, in the same order, as the whole reply, and end the exchange
// when the whole reply ends it.
#include <cstdint>
#include <string>
#include <vector>

#include "FrontListFactory.h"
#include "FuzzSupport.h"
#include "comm/channelprotocol/Session.h"
#include "comm/nsprotocol/NsPackage.h"
#include "comm/nsprotocol/NsSessionFactory.h"
#include "foundation/event/SelectReactor.h"

namespace {

void Feed(CFrontListFactory& factory, const uint8_t* data, size_t size)
{
    CNsPackage* package = new CNsPackage();
    package->ConstructAllocate(static_cast<int>(size) + 1, 0);
    if (size > 0) {
        memcpy(package->AllocateMax(), data, size);
    }
    package->Truncate(static_cast<int>(size));
    factory.HandlePackage(package, nullptr);
    package->Release();
}

struct TOutcome
{
    std::vector<std::string> fronts;
    bool nameServerMode;
};

TOutcome Read(const uint8_t* data, size_t size, size_t cut)
{
    CSelectReactor reactor;
    CFrontListFactory factory(&reactor);
    factory.RegisterNameServer("tcp://127.0.0.1:1");
    FUZZ_CHECK(factory.IsNameServerMode());
    Feed(factory, data, cut);
    if (cut < size) {
        Feed(factory, data + cut, size - cut);
    }
    return {factory.fronts, factory.IsNameServerMode()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1024) {
        return -1;
    }
    // The registration prints nothing for a valid location; keep standard output quiet anyway.
    const TOutcome whole = Read(data, size, size);
    for (size_t cut = 1; cut < size; cut++) {
        const TOutcome split = Read(data, size, cut);
        // A piece that ends on a whole unit with no entry owed ends the reply (the reply
        // carries no length), so a split may end it early; it must never keep it open
        // when the whole reply ended it.
        if (split.fronts != whole.fronts || (!whole.nameServerMode && split.nameServerMode)) {
            fprintf(stderr, "split at %zu: %zu fronts (mode %d), whole: %zu fronts (mode %d)\n",
                    cut, split.fronts.size(), split.nameServerMode, whole.fronts.size(),
                    whole.nameServerMode);
            abort();
        }
    }
    return 0;
}
