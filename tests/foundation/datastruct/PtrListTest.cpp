/*
 * Checks that CPtrList keeps insertion order, that Remove drops every copy of a pointer, and that
 * Erase and Clear leave Begin equal to End. It then checks that the node allocator hands out nodes
 * from contiguous chunks of 32 and gives back a returned node first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/datastruct/PtrList.h"

namespace {

std::vector<void*> Items(const CPtrList& list)
{
    std::vector<void*> items;
    for (CPtrListIterator it = list.Begin(); it != list.End(); ++it) {
        items.push_back(*it);
    }
    return items;
}

}  // namespace

TEST(PtrListTest, InsertEraseAndRemove)
{
    int a = 0;
    int b = 0;
    CPtrList list;
    EXPECT_EQ(list.End(), list.Begin());
    list.Insert(list.End(), &a);
    CPtrListIterator bPosition = list.Insert(list.End(), &b);
    // Insert places the item before the given position, so the list goes from a, b to a, a, b, and
    // the front insert below makes a, a, a, b.
    list.Insert(bPosition, &a);
    list.Insert(list.Begin(), &a);
    EXPECT_EQ((std::vector<void*>{&a, &a, &a, &b}), Items(list));
    EXPECT_EQ(4, list.GetCount());

    list.Remove(&a);
    EXPECT_EQ((std::vector<void*>{&b}), Items(list));
    EXPECT_EQ(1, list.GetCount());

    // Erase returns the position after the erased one, here End; erasing End on an empty list
    // changes nothing.
    EXPECT_EQ(list.End(), list.Erase(list.Begin()));
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(list.End(), list.Erase(list.End()));
    EXPECT_EQ(0, list.GetCount());

    list.Insert(list.End(), &a);
    list.Insert(list.End(), &b);
    list.Clear();
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(list.End(), list.Begin());
}

TEST(PtrListTest, AllocatorTakesChunksOfThirtyTwo)
{
    CPtrListAllocator allocator;
    std::vector<TPtrListNode*> nodes;
    for (int i = 0; i < 32; ++i) {
        nodes.push_back(allocator.GetNode());
    }
    EXPECT_EQ(1, allocator.GetChunkCount());
    for (int i = 1; i < 32; ++i) {
        EXPECT_EQ(nodes[0] + i, nodes[static_cast<size_t>(i)]);  // address order
    }
    TPtrListNode* thirtyThird = allocator.GetNode();
    EXPECT_EQ(2, allocator.GetChunkCount());
    // The 33rd node comes from the new second chunk, outside the first chunk's address range.
    EXPECT_TRUE(thirtyThird < nodes[0] || thirtyThird > nodes[31]);
    allocator.PutNode(nodes[5]);
    EXPECT_EQ(nodes[5], allocator.GetNode());
}
