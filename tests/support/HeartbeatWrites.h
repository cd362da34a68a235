// ExpectHeartbeatsThenLogout: what a session wrote to the test front while the front pushed
// a record every second for 9 seconds and the application was silent, the front's write
// timeout being 3 s. The session looks once a second, on a pass of its own thread; steps of
// the test's clock taken between two of its looks count as one, so end to end the heartbeats
// are one to three (their seconds are checked on the protocol layer alone), the last perhaps
// after the logout; with the session's write taken for its read, none. Test thread only;
// fatal failures: callers wrap it in ASSERT_NO_FATAL_FAILURE. kWriteTimeout3: the frame by
// which the front tells that timeout.
#ifndef VEMRA_TESTS_SUPPORT_HEARTBEATWRITES_H
#define VEMRA_TESTS_SUPPORT_HEARTBEATWRITES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FrontCodec.h"

// The front's write timeout, 3 s, as it tells it: an XMP control frame (type 0) of a six-byte
// extension, tag 7, four data bytes.
const TFrontBytes kWriteTimeout3 = {0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x03};

// raw: every byte the client sent; start: where the 9 seconds began; pushed: what the front
// pushed ("returns", "market data"), for the messages.
inline void ExpectHeartbeatsThenLogout(const TFrontBytes& raw, size_t start, const char* pushed)
{
    // An XMP control frame (type 0) of a two-byte extension: tag 5 (heartbeat), no data.
    const TFrontBytes heartbeat = {0x00, 0x02, 0x00, 0x00, 0x05, 0x00};
    const std::vector<std::string> words = MessagesFrom(raw, start);
    const size_t heartbeats =
        static_cast<size_t>(std::count(words.begin(), words.end(), "heartbeat"));
    EXPECT_EQ(1, std::count(words.begin(), words.end(), "package 3002"))
        << "the logout, once, in what the session wrote";
    EXPECT_EQ(words.size(), heartbeats + 1)
        << "what the session wrote in 9 seconds of " << pushed
        << " pushed every second, the front's write timeout being 3 s, is its heartbeats and "
           "the logout; got "
        << ::testing::PrintToString(words);
    EXPECT_TRUE(heartbeats >= 1 && heartbeats <= 3)
        << heartbeats << " heartbeat(s) in 9 seconds of " << pushed
        << " pushed every second, the front's write timeout being 3 s: one to three are due";
    const size_t before =
        static_cast<size_t>(std::find(words.begin(), words.end(), "package 3002") - words.begin());
    ASSERT_LE(start + 6 * before, raw.size());
    TFrontBytes expected;
    for (size_t i = 0; i < before; ++i) {
        expected.insert(expected.end(), heartbeat.begin(), heartbeat.end());
    }
    EXPECT_EQ(expected, TFrontBytes(raw.begin() + static_cast<long>(start),
                                    raw.begin() + static_cast<long>(start + 6 * before)))
        << "the heartbeats before the logout, byte for byte";
}

#endif
