/*
 * Tests CIndex, a balanced binary tree of object pointers ordered by a caller's three-way compare
 * function. Nodes hold parent links and heights that CheckTree verifies after inserts and
 * removals. Ordered walks use getSmallest with getNextNode. The search family finds neighbours of
 * a key, while findObject matches one exact pointer. A compare result outside -1, 0 and 1 is
 * fatal.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>
#include <vector>

#include "foundation/datastruct/Index.h"

namespace {

struct TItem
{
    int key;
};

int CompareItems(const void* a, const void* b)
{
    int x = static_cast<const TItem*>(a)->key;
    int y = static_cast<const TItem*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Returns a value outside -1, 0 and 1, which every search treats as a design error.
int CompareBroken(const void*, const void*)
{
    return 2;
}

// Checks parent links, heights and balance; returns the subtree's height.
int CheckTree(const CIndexNode* node, const CIndexNode* parent)
{
    // Recurses to both children, so each node is checked to be at most one level unbalanced and to
    // hold a height of one more than its taller subtree.
    if (node == nullptr) {
        return 0;
    }
    EXPECT_EQ(parent, node->parent);
    int left = CheckTree(node->left, node);
    int right = CheckTree(node->right, node);
    EXPECT_LE(left - right, 1);
    EXPECT_LE(right - left, 1);
    int height = 1 + (left > right ? left : right);
    EXPECT_EQ(height, node->height);
    return height;
}

const TItem* ItemOf(const CIndexNode* node)
{
    return node != nullptr ? static_cast<const TItem*>(node->pObject) : nullptr;
}

}  // namespace

// Equal keys keep insertion order, so firstTwo comes before secondTwo. findObject compares
// pointers, not keys, which is why a separate item with key 2 is not found.
TEST(IndexTest, SearchesWithEqualKeys)
{
    TItem one = {1}, firstTwo = {2}, secondTwo = {2}, key = {2};
    CIndex index(CompareItems);
    index.addObject(&one);
    index.addObject(&firstTwo);
    index.addObject(&secondTwo);
    EXPECT_EQ(&firstTwo, ItemOf(index.searchFirstEqual(&key)));
    EXPECT_EQ(&secondTwo, ItemOf(index.searchLastEqual(&key)));
    EXPECT_EQ(nullptr, index.searchFirstGreat(&key));
    EXPECT_EQ(&one, ItemOf(index.searchLastLess(&key)));
    EXPECT_EQ(&firstTwo, ItemOf(index.searchFirstGreatEqual(&key)));
    EXPECT_EQ(&secondTwo, ItemOf(index.searchLastLessEqual(&key)));
    TItem zero = {0};
    EXPECT_EQ(&one, ItemOf(index.searchFirstGreat(&zero)));
    EXPECT_EQ(nullptr, index.searchLastLessEqual(&zero));
    EXPECT_EQ(&secondTwo, ItemOf(index.findObject(&secondTwo)));
    EXPECT_EQ(nullptr, index.findObject(&key));
}

// Ascending inserts are the case that would make an unbalanced tree into a list. 1000 nodes need a
// height of at least 10 (2^10 = 1024), and the test allows 11.
TEST(IndexTest, AscendingInsertsStayBalancedAndOrdered)
{
    std::vector<TItem> items(1000);
    CIndex index(CompareItems);
    for (int i = 0; i < 1000; i++) {
        items[static_cast<size_t>(i)].key = i + 1;
        index.addObject(&items[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(1000, index.getCount());
    CheckTree(index.getRoot(), nullptr);
    EXPECT_LE(index.getRoot()->height, 11);
    int expected = 1;
    for (CIndexNode* node = index.getSmallest(); node != nullptr; node = index.getNextNode(node)) {
        ASSERT_EQ(expected++, ItemOf(node)->key);
    }
    EXPECT_EQ(1001, expected);
    EXPECT_EQ(1000, ItemOf(index.getLargest())->key);
    EXPECT_EQ(999, ItemOf(index.getPrevNode(index.getLargest()))->key);
}

TEST(IndexTest, RemovalMovesANeighbourAndFreesALeaf)
{
    TItem items[7] = {{4}, {2}, {6}, {1}, {3}, {5}, {7}};
    CIndex index(CompareItems);
    for (TItem& item : items) {
        index.addObject(&item);
    }
    // The stranger has key 4 but is a different pointer, so nothing is removed.
    TItem stranger = {4};
    index.removeObject(&stranger);
    EXPECT_EQ(7, index.getCount());

    CIndexNode* root = index.getRoot();
    ASSERT_EQ(&items[0], ItemOf(root));
    index.removeObject(&items[0]);
    EXPECT_EQ(6, index.getCount());
    EXPECT_EQ(root, index.getRoot());
    // Removal keeps the root node and moves a neighbour's object into it. With both subtrees
    // equally tall, the right side's smallest, 5, is moved up, and the leaf that held it is freed.
    EXPECT_EQ(5, ItemOf(root)->key);  // equal heights: the nearest of the right subtree
    CheckTree(index.getRoot(), nullptr);

    // The freed node was a leaf and is the next one handed out.
    TItem eight = {8};
    // The freed leaf comes back for key 8, which sits at the far right as a new leaf with no
    // children.
    CIndexNode* reused = index.addObject(&eight);
    EXPECT_EQ(nullptr, reused->left);
    EXPECT_EQ(nullptr, reused->right);
    std::vector<int> keys;
    for (CIndexNode* node = index.getSmallest(); node != nullptr; node = index.getNextNode(node)) {
        keys.push_back(ItemOf(node)->key);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 5, 6, 7, 8}), keys);
    CheckTree(index.getRoot(), nullptr);
}

TEST(IndexTest, RandomRemovalsKeepBalance)
{
    std::vector<TItem> items(300);
    CIndex index(CompareItems);
    for (size_t i = 0; i < items.size(); i++) {
        // 300 items over 101 keys give about three items per key, so every removal must pick the
        // exact pointer among equal keys.
        items[i].key = static_cast<int>((i * 37) % 101);
        index.addObject(&items[i]);
    }
    for (size_t i = 0; i < items.size(); i += 2) {
        index.removeObject(&items[i]);
        ASSERT_EQ(nullptr, index.findObject(&items[i]));
    }
    EXPECT_EQ(150, index.getCount());
    CheckTree(index.getRoot(), nullptr);
    for (size_t i = 1; i < items.size(); i += 2) {
        ASSERT_EQ(&items[i], ItemOf(index.findObject(&items[i])));
    }
}

// Each search is tried through a member pointer and must die with the source line that it reports
// from Index.cpp.
TEST(IndexDeathTest, BrokenCompareIsFatalWithTheSearchLine)
{
    TItem a = {1}, b = {2};
    CIndex index(CompareBroken);
    index.addObject(&a);
    index.addObject(&b);
    struct
    {
        CIndexNode* (CIndex::*search)(void*);
        const char* line;
    } cases[] = {{&CIndex::searchFirstGreatEqual, "268"}, {&CIndex::searchFirstGreat, "296"},
                 {&CIndex::searchLastLessEqual, "324"},   {&CIndex::searchLastLess, "351"},
                 {&CIndex::searchFirstEqual, "379"},      {&CIndex::searchLastEqual, "406"}};
    for (const auto& c : cases) {
        EXPECT_DEATH((dup2(2, 1), (index.*c.search)(&a)),
                     std::string("^DesignError:Invalid return value of compare function in line ") +
                         c.line + " of file .*Index.cpp\n");
    }
}
