// The channel log file of a session: "<prefix><name>.slog", opened for appending and
// handed to the session's channel, closed and taken back from it. The caller owns the
// channel and calls from the thread that owns it; the stream belongs to whoever opened it
// here and is closed by closeChannelLogFile.
#ifndef VEMRA_COMM_NETWORK_CHANNELLOGFILE_H
#define VEMRA_COMM_NETWORK_CHANNELLOGFILE_H

class CChannel;

// Opens "<prefix><name>.slog" for appending as the log of channel; false when it cannot be
// opened or the path does not fit the path limit (the channel is then left as it was).
bool openChannelLogFile(CChannel* channel, const char* prefix, const char* name);

// Closes the channel's log stream, if any, and leaves the channel without one.
void closeChannelLogFile(CChannel* channel);

#endif
