// The heartbeat of a session that only receives, end to end: the front has told its write
// timeout (3 s) and pushes a record every second for 9 seconds while the application is
// silent. StepSecondSeen moves the test's clock one second on and waits until a whole pass of
// the session's reactor has run after the step, so the session's once-a-second look sees each
// second alone and fires what came due in it. ExpectHeartbeatsThenLogout then checks what the
// session wrote over the 9 seconds: its heartbeats at seconds 3, 6 and 9, then the logout (a
// heartbeat late by a second leaves two in the 9 seconds; a look every two seconds, two).
// Test thread only; fatal failures: callers wrap them in ASSERT_NO_FATAL_FAILURE.
// kWriteTimeout3: the frame by which the front tells that timeout.
#ifndef VEMRA_TESTS_SUPPORT_HEARTBEATWRITES_H
#define VEMRA_TESTS_SUPPORT_HEARTBEATWRITES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/event/Reactor.h"
#include "support/FrontCodec.h"
#include "support/MonotonicClockTestAccess.h"
#include "support/TestDeadline.h"

// The front's write timeout, 3 s, as it tells it: an XMP control frame (type 0) of a six-byte
// extension, tag 7, four data bytes.
const TFrontBytes kWriteTimeout3 = {0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x03};

// One second on the test's clock (held by the caller), then two more passes of reactor, the
// session's: the second of them begins after the step, reads the clock and fires the timers
// due, before the caller can step again. second: for the message.
inline void StepSecondSeen(CReactor* reactor, int second)
{
    CMonotonicClockTestAccess::AdvanceForTest(1000);
    ASSERT_TRUE(reactor->WaitForPasses(2, TestTimeLeftMs()))
        << "the session's reactor made no whole pass after the clock reached second " << second;
}

// raw: every byte the client sent; start: where the 9 seconds began; pushed: what the front
// pushed ("returns", "market data"), for the messages.
inline void ExpectHeartbeatsThenLogout(const TFrontBytes& raw, size_t start, const char* pushed)
{
    const std::vector<std::string> words = MessagesFrom(raw, start);
    EXPECT_EQ((std::vector<std::string>{"heartbeat", "heartbeat", "heartbeat", "package 3002"}),
              words)
        << "what the session wrote in 9 seconds of " << pushed
        << " pushed every second, the front's write timeout being 3 s: its heartbeats at "
           "seconds 3, 6 and 9, then the logout";
    // Three XMP control frames (type 0) of a two-byte extension: tag 5 (heartbeat), no data.
    const TFrontBytes heartbeats = {0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02, 0x00,
                                    0x00, 0x05, 0x00, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00};
    ASSERT_LE(start + heartbeats.size(), raw.size())
        << "fewer bytes than three heartbeats after the 9 seconds began";
    EXPECT_EQ(heartbeats, TFrontBytes(raw.begin() + static_cast<long>(start),
                                      raw.begin() + static_cast<long>(start + heartbeats.size())))
        << "the three heartbeats before the logout, byte for byte";
}

#endif
