// TChannelHolder: a channel a test owns, closed as the library's sessions close theirs
// (Disconnect, then delete): a channel never closes its socket itself (Channel.h), so a
// channel only deleted leaves its descriptor open. Whoever owns the holder, on any thread.
#ifndef VEMRA_TESTS_SUPPORT_CHANNELHOLDER_H
#define VEMRA_TESTS_SUPPORT_CHANNELHOLDER_H

#include <memory>

#include "comm/network/Channel.h"

struct CCloseChannel
{
    void operator()(CChannel* channel) const
    {
        channel->Disconnect();
        delete channel;
    }
};
using TChannelHolder = std::unique_ptr<CChannel, CCloseChannel>;

#endif
