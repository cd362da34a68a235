/*
 * Tests COrderingQ, which takes records tagged with sequence numbers in any order and releases
 * them in order starting at 1. EnQueue accepts only sequences inside a window that begins at the
 * next expected number. QueueFront shows a record only when the expected one is present, and
 * DeQueue advances the expected number.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/datastruct/OrderingQ.h"

namespace {

// The front record as text, "-" when none.
std::string Front(COrderingQ& queue)
{
    // QueueFront reports the record length through the reference, and Front returns "-" when
    // nothing is ready.
    int length = -1;
    const void* data = queue.QueueFront(length);
    return data == nullptr
               ? "-"
               : std::string(static_cast<const char*>(data), static_cast<size_t>(length));
}

bool Put(COrderingQ& queue, int sequence, const std::string& text)
{
    return queue.EnQueue(sequence, text.data(), static_cast<int>(text.size()));
}

}  // namespace

// With the expected number at 1 and a window of 4, only 1 to 4 are taken. A repeated 3, values out
// of range at both ends, null data and a negative length are all refused.
TEST(OrderingQTest, WindowBoundsWhatIsTaken)
{
    COrderingQ queue(4, 64);
    struct
    {
        int sequence;
        bool taken;
    } cases[] = {{0, false},         {5, false}, {1, true}, {4, true},
                 {3, true},          {3, false}, {2, true}, {-2147483647 - 1, false},
                 {2147483647, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.taken, Put(queue, c.sequence, "x")) << c.sequence;
    }
    EXPECT_FALSE(queue.EnQueue(1, nullptr, 4));
    int length = 0;
    EXPECT_FALSE(queue.EnQueue(1, &length, -1));
}

TEST(OrderingQTest, RecordsComeOutInSequenceOrder)
{
    COrderingQ queue(4, 8);
    EXPECT_TRUE(Put(queue, 2, "two"));
    EXPECT_TRUE(Put(queue, 3, "three"));
    EXPECT_EQ("-", Front(queue));
    EXPECT_TRUE(Put(queue, 1, "one"));
    EXPECT_EQ("one", Front(queue));
    queue.DeQueue();
    EXPECT_EQ("two", Front(queue));
    queue.DeQueue();
    EXPECT_EQ("three", Front(queue));
    queue.DeQueue();
    EXPECT_EQ("-", Front(queue));
    EXPECT_EQ(4, queue.GetExpected());
}

// DeQueue with the expected record missing still advances past it, so 1 is refused afterwards and
// 2 becomes the front.
TEST(OrderingQTest, MissingRecordIsSkippedForGood)
{
    COrderingQ queue(3, 16);
    EXPECT_TRUE(Put(queue, 2, "b"));
    queue.DeQueue();
    EXPECT_FALSE(Put(queue, 1, "a"));
    EXPECT_EQ("b", Front(queue));
}

// Each pair fills the two-record window before either record can leave.
TEST(OrderingQTest, LongRunKeepsEveryRecordIntact)
{
    // Pairs arrive swapped (2, 1, 4, 3, ...) through a small store, so early records
    // wait in store behind later ones and blocks are reused many times.
    COrderingQ queue(2, 16);
    for (int base = 1; base < 400; base += 2) {
        std::string second = "record-" + std::to_string(base + 1);
        std::string first = "r" + std::to_string(base);
        ASSERT_TRUE(Put(queue, base + 1, second));
        ASSERT_TRUE(Put(queue, base, first));
        ASSERT_EQ(first, Front(queue));
        queue.DeQueue();
        ASSERT_EQ(second, Front(queue));
        queue.DeQueue();
    }
}

// Clear drops stored records and resets the expected number to 1.
TEST(OrderingQTest, ClearStartsOverAtOne)
{
    COrderingQ queue(4, 16);
    Put(queue, 1, "a");
    queue.DeQueue();
    Put(queue, 3, "c");
    queue.Clear();
    EXPECT_EQ(1, queue.GetExpected());
    EXPECT_EQ("-", Front(queue));
    EXPECT_TRUE(Put(queue, 1, "new"));
    EXPECT_EQ("new", Front(queue));
}

// A window of zero refuses everything, and DeQueue on the empty queue does not fail.
TEST(OrderingQTest, EmptyWindowTakesNothing)
{
    COrderingQ queue(0, 16);
    EXPECT_FALSE(Put(queue, 1, "a"));
    EXPECT_EQ("-", Front(queue));
    queue.DeQueue();
}
