/*
 * Opens a channel's log stream in binary append mode and attaches it to the channel, or closes the
 * stream and detaches it.
 */
#include "comm/network/ChannelLogFile.h"

#include <cstdio>

#include "comm/network/Channel.h"
#include "foundation/base/Path.h"

bool openChannelLogFile(CChannel* channel, const char* prefix, const char* name)
{
    char path[MAX_PATH_LENGTH + 1];
    if (!joinPath(path, prefix, name, ".slog")) {
        return false;
    }
    FILE* file = mfopen(path, "ab");
    if (file == nullptr) {
        return false;
    }
    channel->SetLogFile(file);
    return true;
}

void closeChannelLogFile(CChannel* channel)
{
    FILE* file = channel->GetLogFile();
    if (file != nullptr) {
        fclose(file);
        // The channel must not keep the stream pointer once fclose has released it.
        channel->SetLogFile(nullptr);
    }
}
