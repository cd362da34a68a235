/*
 * Exercises CAVLTree, which orders object pointers by a caller's compare function and keeps its
 * nodes in a CFixMem pool taken from a CNormalMemoryAllocator. Each fixture test gets a fresh
 * allocator over the tests' area and initialises it before building a tree. The tests cover
 * rotations and heights, insertion order among equal keys, the six boundary searches, and isValid
 * on empty and damaged trees. They also cover rebuilding a tree from its pool's reuse id and the
 * logged output. CHashIndex's bucket sizing is checked last. Fatal paths run as death tests with
 * standard output redirected to standard error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/datastruct/AVLTree.h"
#include "foundation/datastruct/FixMem.h"
#include "foundation/datastruct/HashIndex.h"
#include "foundation/datastruct/NormalMemoryAllocator.h"
#include "foundation/datastruct/TestArea.h"
#include "foundation/utility/Logger.h"
#include "support/CaptureLogger.h"

namespace {

// In the death test's child process, standard output becomes standard error, which is the only
// stream the death test matches.
void ToStderr()
{
    dup2(2, 1);
}

struct Item
{
    int key;
};

// Returns only -1, 0 or 1, since the tree treats any other value as fatal.
int CompareItems(const void* a, const void* b)
{
    int x = static_cast<const Item*>(a)->key;
    int y = static_cast<const Item*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Always returns 2, a value outside -1 to 1, so that every search reaches the fatal check.
int CompareBroken(const void*, const void*)
{
    return 2;
}

// A missing node reads as -999, so an absent child fails the comparison with a visible number
// instead of dereferencing null.
int Key(const CAVLNode* node)
{
    return node != nullptr ? static_cast<const Item*>(node->object)->key : -999;
}

class AVLTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Confirms the allocator received the whole area before init lays it out.
        ASSERT_EQ(AreaBytes(), allocator_->GetMemorySize()) << "the tests' area did not take";
        allocator_->init(false);
    }
    std::unique_ptr<CNormalMemoryAllocator> allocator_ = NewAllocatorOfArea();
};

TEST_F(AVLTreeTest, ThreeAscendingKeysRotateToBalancedTree)
{
    Item items[] = {{1}, {2}, {3}};
    CAVLTree tree(10, CompareItems, allocator_.get(), false, -1, 0);
    for (Item& item : items) {
        tree.addObject(&item);
    }
    CAVLNode* root = tree.getRoot();
    // Inserting 1, 2, 3 in order makes a right-leaning chain. One rotation lifts 2 to the root
    // with height 2, and each leaf counts height 1.
    EXPECT_EQ(2, Key(root));
    EXPECT_EQ(2, root->height);
    EXPECT_EQ(nullptr, root->parent);
    EXPECT_EQ(1, Key(root->left));
    EXPECT_EQ(3, Key(root->right));
    EXPECT_EQ(1, root->left->height);
    EXPECT_EQ(1, root->right->height);
    EXPECT_EQ(nullptr, tree.isValid(3));
}

TEST_F(AVLTreeTest, EqualKeysKeepInsertionOrder)
{
    Item items[] = {{5}, {5}, {5}};
    CAVLTree tree(10, CompareItems, allocator_.get(), false, -1, 0);
    for (Item& item : items) {
        tree.addObject(&item);
    }
    // All three items compare equal. First-equal gives items[0] and last-equal gives items[2], so
    // each new equal key goes after the existing ones. findObject matches the pointer as well, so
    // a separate item with key 5 is not found.
    EXPECT_EQ(&items[0], tree.searchFirstEqual(&items[1])->object);
    EXPECT_EQ(&items[2], tree.searchLastEqual(&items[1])->object);
    EXPECT_EQ(&items[1], tree.findObject(&items[1])->object);
    Item stranger = {5};
    EXPECT_EQ(nullptr, tree.findObject(&stranger));
    CAVLNode* node = tree.getSmallest();
    for (Item& item : items) {
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(&item, node->object);
        node = tree.getNextNode(node);
    }
    EXPECT_EQ(nullptr, node);
}

TEST_F(AVLTreeTest, RemovingRootOfBalancedTreePromotesSuccessor)
{
    Item items[] = {{2}, {1}, {3}};
    CAVLTree tree(10, CompareItems, allocator_.get(), false, -1, 0);
    for (Item& item : items) {
        tree.addObject(&item);
    }
    // Removing root 2 from {1, 2, 3} promotes its successor 3, with 1 on its left.
    tree.removeObject(&items[0]);
    EXPECT_EQ(3, Key(tree.getRoot()));
    EXPECT_EQ(1, Key(tree.getRoot()->left));
    EXPECT_EQ(nullptr, tree.isValid(2));
    Item absent = {1};
    // This item has key 1 but is not the stored pointer, so removing it leaves the tree unchanged.
    tree.removeObject(&absent);
    EXPECT_EQ(nullptr, tree.isValid(2));
    // The pool counts one unit more than the tree's nodes; after removeAll below, it still counts
    // 1.
    EXPECT_EQ(2, tree.getPool()->getCount() - 1);
}

TEST_F(AVLTreeTest, SearchesFindBoundaries)
{
    Item items[] = {{10}, {20}, {20}, {30}};
    CAVLTree tree(10, CompareItems, allocator_.get(), false, -1, 0);
    for (Item& item : items) {
        tree.addObject(&item);
    }
    struct Case
    {
        int key;
        const Item* firstGreatEqual;
        const Item* firstGreat;
        const Item* lastLessEqual;
        const Item* lastLess;
        const Item* firstEqual;
        const Item* lastEqual;
    };
    // Example for key 20 over 10, 20, 20, 30: first at or above is items[1], first above is 30,
    // last at or below is items[2], and last below is 10. Key 5 has nothing below it and key 35
    // has nothing above it.
    const Case cases[] = {
        {5, &items[0], &items[0], nullptr, nullptr, nullptr, nullptr},
        {10, &items[0], &items[1], &items[0], nullptr, &items[0], &items[0]},
        {20, &items[1], &items[3], &items[2], &items[0], &items[1], &items[2]},
        {25, &items[3], &items[3], &items[2], &items[2], nullptr, nullptr},
        {35, nullptr, nullptr, &items[3], &items[3], nullptr, nullptr},
    };
    // Maps a null node to a null object, so misses compare directly against nullptr.
    auto object = [](CAVLNode* node) { return node != nullptr ? node->object : nullptr; };
    for (const Case& c : cases) {
        Item key = {c.key};
        EXPECT_EQ(c.firstGreatEqual, object(tree.searchFirstGreatEqual(&key))) << c.key;
        EXPECT_EQ(c.firstGreat, object(tree.searchFirstGreat(&key))) << c.key;
        EXPECT_EQ(c.lastLessEqual, object(tree.searchLastLessEqual(&key))) << c.key;
        EXPECT_EQ(c.lastLess, object(tree.searchLastLess(&key))) << c.key;
        EXPECT_EQ(c.firstEqual, object(tree.searchFirstEqual(&key))) << c.key;
        EXPECT_EQ(c.lastEqual, object(tree.searchLastEqual(&key))) << c.key;
    }
}

TEST_F(AVLTreeTest, CompareOutsideMinusOneToOneIsFatalInEverySearch)
{
    Item item = {1};
    CAVLTree tree(10, CompareBroken, allocator_.get(), false, -1, 0);
    tree.addObject(&item);
    // A pointer-to-member array lets each search run in its own death test.
    CAVLNode* (CAVLTree::*searches[])(const void*) = {
        &CAVLTree::searchFirstGreatEqual, &CAVLTree::searchFirstGreat,
        &CAVLTree::searchLastLessEqual,   &CAVLTree::searchLastLess,
        &CAVLTree::searchFirstEqual,      &CAVLTree::searchLastEqual,
    };
    for (auto search : searches) {
        EXPECT_DEATH(
            {
                ToStderr();
                (tree.*search)(&item);
            },
            "DesignError:Invalid return value of compare function");
    }
}

TEST_F(AVLTreeTest, ValidityOfEmptyAndDamagedTrees)
{
    CAVLTree tree(10, CompareItems, allocator_.get(), false, -1, 0);
    // With -1 the node count is not checked, which the removal loop below relies on. With a count
    // that differs from the real one, isValid reports "invalid node count".
    EXPECT_EQ(nullptr, tree.isValid(-1));
    EXPECT_EQ(nullptr, tree.isValid(0));
    EXPECT_STREQ("invalid node count", tree.isValid(3));
    Item items[] = {{1}, {2}, {3}};
    for (Item& item : items) {
        tree.addObject(&item);
    }
    CAVLNode* node = tree.findObject(&items[0]);
    // Changing the key in place breaks the ordering. updateNode re-places the node, after which
    // key 9 is the largest.
    items[0].key = 9;  // changed behind the tree's back
    EXPECT_STREQ("Order invalid", tree.isValid(3));
    tree.updateNode(node);
    EXPECT_EQ(nullptr, tree.isValid(3));
    EXPECT_EQ(&items[0], tree.getLargest()->object);
    // A height that does not match the subtrees is reported as a node fault.
    tree.getRoot()->height = 5;
    EXPECT_STREQ("Node invalid", tree.isValid(3));
}

TEST_F(AVLTreeTest, ManyInsertsAndRemovesStayBalancedAndOrdered)
{
    std::vector<Item> items(600);
    unsigned seed = 12345;
    for (Item& item : items) {
        // A fixed seed gives the same 600 keys on every run. Taking the keys mod 200 guarantees
        // many duplicates.
        seed = seed * 1103515245 + 12345;
        item.key = static_cast<int>((seed >> 16) % 200);
    }
    CAVLTree tree(100, CompareItems, allocator_.get(), false, -1, 0);
    for (Item& item : items) {
        tree.addObject(&item);
    }
    ASSERT_EQ(nullptr, tree.isValid(600));
    // Removes the even-indexed items and checks balance after each removal. The odd-indexed keys,
    // sorted, must match both walks.
    for (size_t i = 0; i < items.size(); i += 2) {
        tree.removeObject(&items[i]);
        ASSERT_EQ(nullptr, tree.isValid(-1)) << i;
    }
    std::vector<int> expected;
    for (size_t i = 1; i < items.size(); i += 2) {
        expected.push_back(items[i].key);
    }
    std::sort(expected.begin(), expected.end());
    std::vector<int> walked;
    for (CAVLNode* node = tree.getSmallest(); node != nullptr; node = tree.getNextNode(node)) {
        walked.push_back(Key(node));
    }
    EXPECT_EQ(expected, walked);
    std::vector<int> backwards;
    for (CAVLNode* node = tree.getLargest(); node != nullptr; node = tree.getPrevNode(node)) {
        // Each backward step is inserted at the front, so the list reads ascending and compares
        // directly with expected.
        backwards.insert(backwards.begin(), Key(node));
    }
    EXPECT_EQ(expected, backwards);
    tree.removeAll();
    EXPECT_EQ(nullptr, tree.getRoot());
    EXPECT_EQ(1, tree.getPool()->getCount());
}

TEST_F(AVLTreeTest, ReusedTreeFindsItsRoot)
{
    Item items[] = {{1}, {2}};
    CAVLTree tree(10, CompareItems, allocator_.get(), false, -1, 0);
    tree.addObject(&items[0]);
    tree.addObject(&items[1]);
    // With the reuse flag set and the first tree's reuse id, the new tree attaches to the same
    // pool and finds the same root.
    CAVLTree again(10, CompareItems, allocator_.get(), true, tree.getReuseID(), 1);
    EXPECT_EQ(tree.getRoot(), again.getRoot());
    EXPECT_EQ(nullptr, again.isValid(2));
    // An empty CFixMem holds no tree, so building a tree from its reuse id is fatal.
    CFixMem empty(sizeof(CAVLNode), 11, allocator_.get(), false, -1, 0, 1);
    EXPECT_DEATH(
        {
            ToStderr();
            CAVLTree broken(10, CompareItems, allocator_.get(), true, empty.GetReuseID(), 0);
        },
        "RuntimeError:Reuse invalid index");
}

TEST_F(AVLTreeTest, OutputNamesTreeThenPool)
{
    CCaptureLogger logger(CCaptureLogger::kAnyLevel, 512);
    CAVLTree tree(10, CompareItems, allocator_.get(), false, -1, 0);
    tree.output(&logger, 0);
    char expected[256];
    // The expected text is the tree's name line followed by the pool's description. max_unit is
    // 11, one more than the 10 the tree was built with.
    snprintf(expected, sizeof(expected),
             "\nCAVLTree\n\tCFixMem:readWrite:unit_size=40,max_unit=11,alloc_unit=1,address=%p,",
             tree.getPool()->getStartAddress());
    EXPECT_EQ(expected, logger.m_text);
    EXPECT_TRUE(tree.isA("CAVLTree"));
    // The tree answers isA for itself but not for the pool class it contains.
    EXPECT_FALSE(tree.isA("CFixMem"));
}

TEST(HashIndexTest, BucketCountIsFirstPrimeNotBelowSize)
{
    const struct
    {
        int size;
        long long buckets;
    } cases[] = {{0, 53}, {53, 53}, {54, 97}, {1000, 1543}, {2147483647, 3221225473LL}, {-1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.buckets, CHashIndex::BucketCountFor(c.size)) << c.size;
    }
}

TEST(HashIndexTest, BucketsAreZeroedPoolUnits)
{
    std::unique_ptr<CNormalMemoryAllocator> allocator = NewAllocatorOfArea();
    ASSERT_EQ(AreaBytes(), allocator->GetMemorySize()) << "the tests' area did not take";
    allocator->init(false);
    CHashIndex index(54, allocator.get(), false, -1, 0);
    EXPECT_EQ(97, index.GetBucketCount());
    EXPECT_EQ(97, index.getPool()->getCount());
    // With 97 buckets, unit 96 is the last one; its first 16 bytes must be zero.
    const char* bucket = static_cast<const char*>(index.getPool()->getObject(96));
    ASSERT_NE(nullptr, bucket);
    EXPECT_EQ(std::string(16, '\0'), std::string(bucket, 16));
    index.init();
    // init adds another 97 units, bringing the pool to 194.
    EXPECT_EQ(194, index.getPool()->getCount());
    // A size of -1 gives 0 buckets, and construction stops with "Too large hash size".
    EXPECT_DEATH(
        {
            ToStderr();
            CHashIndex tooLarge(-1, allocator.get(), false, -1, 0);
        },
        "RuntimeError:Too large hash size");
}

}  // namespace
