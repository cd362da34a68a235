/*
 * Tests CEventQueue as a ring of posted events plus a separate list of synchronous events. A
 * synchronous event is handed out before any waiting posted one. ClearEvent blanks a handler's
 * events without taking them out of the queue.
 */
#include <gtest/gtest.h>

#include "foundation/event/EventHandler.h"
#include "foundation/event/EventQueue.h"

namespace {
CEventHandler* const H1 = reinterpret_cast<CEventHandler*>(0x1000);
CEventHandler* const H2 = reinterpret_cast<CEventHandler*>(0x2000);
}  // namespace

TEST(EventQueueTest, FullRingRefusesTheEventAndKeepsThe2047Waiting)
{
    CEventQueue queue(2048);
    // One slot stays unused, so 2047 events fill a ring of 2048 and the next post is refused.
    for (int i = 0; i < 2047; ++i) ASSERT_TRUE(queue.AddPostEvent(H1, i, 0, nullptr));
    EXPECT_FALSE(queue.AddPostEvent(H1, 9999, 0, nullptr));
    EXPECT_EQ(2047, queue.PostedCount());
    CEvent event;
    ASSERT_TRUE(queue.PeekEvent(event));
    EXPECT_EQ(0, event.id);
    // Peeking the oldest event frees a slot, so this post succeeds and the ring keeps FIFO order
    // across the wrap.
    EXPECT_TRUE(queue.AddPostEvent(H1, 2047, 0, nullptr));
    for (int i = 1; i <= 2047; ++i) {
        ASSERT_TRUE(queue.PeekEvent(event));
        ASSERT_EQ(i, event.id);
    }
    EXPECT_FALSE(queue.PeekEvent(event));
    EXPECT_TRUE(queue.Empty());
}

TEST(EventQueueTest, SynchronousEventPassesEveryWaitingPostedEvent)
{
    CEventQueue queue(8);
    queue.AddPostEvent(H1, 1, 11, nullptr);
    queue.AddPostEvent(H1, 2, 22, nullptr);
    CSyncEvent sync;
    sync.event = CEvent{H2, 3, 33, &sync, nullptr};
    queue.AddSyncEvent(&sync);
    EXPECT_EQ(1, queue.SyncCount());

    CEvent event;
    ASSERT_TRUE(queue.PeekEvent(event));
    EXPECT_EQ(3, event.id);
    EXPECT_EQ(H2, event.handler);
    EXPECT_EQ(33u, event.param);
    EXPECT_EQ(&sync, event.syncEvent);
    ASSERT_TRUE(queue.PeekEvent(event));
    EXPECT_EQ(1, event.id);
    EXPECT_EQ(nullptr, event.syncEvent);
    ASSERT_TRUE(queue.PeekEvent(event));
    EXPECT_EQ(2, event.id);
    EXPECT_EQ(22u, event.param);
}

TEST(EventQueueTest, ClearEventNullsTheHandlerButKeepsTheEventsInPlace)
{
    CEventQueue queue(4);
    // Move the ring's indexes so the cleared range wraps.
    CEvent event;
    // After two posts and two peeks both indexes sit at slot 2, so the three posts below fill
    // slots 2, 3 and 0.
    queue.AddPostEvent(H2, 0, 0, nullptr);
    queue.AddPostEvent(H2, 0, 0, nullptr);
    queue.PeekEvent(event);
    queue.PeekEvent(event);
    queue.AddPostEvent(H1, 1, 0, nullptr);
    queue.AddPostEvent(H2, 2, 0, nullptr);
    queue.AddPostEvent(H1, 3, 0, nullptr);
    CSyncEvent sync;
    sync.event = CEvent{H1, 4, 0, nullptr, nullptr};
    queue.AddSyncEvent(&sync);

    // H1's posted and synchronous events are all still peeked, each in its place with its id, but
    // with a null handler.
    queue.ClearEvent(H1);
    const int ids[] = {4, 1, 2, 3};
    CEventHandler* const handlers[] = {nullptr, nullptr, H2, nullptr};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.PeekEvent(event));
        EXPECT_EQ(ids[i], event.id);
        EXPECT_EQ(handlers[i], event.handler);
    }
    EXPECT_FALSE(queue.PeekEvent(event));
}
