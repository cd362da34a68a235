/*
 * Checks CHashMap's bucket choice, chaining, duplicate keys, node reuse and visiting order, all
 * through a map of 53 buckets, so keys 1 and 54 share bucket 1.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/datastruct/HashMap.h"

TEST(HashMapTest, BucketIsKeyModuloUnsigned)
{
    // The key is reduced as unsigned: 54 % 53 = 1 and 4294967295 % 53 = 41, so the largest key
    // lands in a valid bucket.
    CHashMap<unsigned int, int*> map(53);
    EXPECT_EQ(1, map.Bucket(54u));
    EXPECT_EQ(41, map.Bucket(4294967295u));
    int a = 1;
    map.Insert(4294967295u, &a);
    ASSERT_NE(nullptr, map.Find(4294967295u));
    EXPECT_EQ(&a, *map.Find(4294967295u));
}

TEST(HashMapTest, SharedBucketKeepsBothKeys)
{
    CHashMap<unsigned int, int> map(53);
    map.Insert(1, 10);
    map.Insert(54, 540);
    EXPECT_EQ(10, *map.Find(1));
    EXPECT_EQ(540, *map.Find(54));
    EXPECT_EQ(nullptr, map.Erase(2));
    EXPECT_EQ(2, map.GetCount());
    ASSERT_NE(nullptr, map.Erase(54));
    EXPECT_EQ(nullptr, map.Find(54));
    EXPECT_EQ(10, *map.Find(1));
    EXPECT_EQ(1, map.GetCount());
}

// Insert never replaces. Both entries count, Find sees the newest first, and Erase removes the
// newest and hands back its node.
TEST(HashMapTest, DuplicateKeysLastInsertedFirst)
{
    CHashMap<unsigned short, int> map(53);
    map.Insert(7, 1);
    map.Insert(7, 2);
    EXPECT_EQ(2, map.GetCount());
    EXPECT_EQ(2, *map.Find(7));
    CHashNode<unsigned short, int>* erased = map.Erase(7);
    ASSERT_NE(nullptr, erased);
    EXPECT_EQ(2, erased->value);
    EXPECT_EQ(1, *map.Find(7));
}

// The node returned by Erase stays valid and is the next one Insert uses, so the pool stays at two
// nodes.
TEST(HashMapTest, ErasedNodeIsReused)
{
    CHashMap<unsigned int, int> map(53);
    map.Insert(3, 3);
    map.Insert(5, 5);
    CHashNode<unsigned int, int>* node = map.Erase(3);
    map.Insert(100, 100);
    EXPECT_EQ(2, map.GetPoolSize());
    EXPECT_EQ(100, node->value);
    EXPECT_EQ(100, *map.Find(100));
}

// Buckets are walked in ascending order and each chain from its head. Key 54, inserted after 1,
// heads bucket 1, giving 54, 1, 2.
TEST(HashMapTest, VisitsBucketsInOrderChainsFromTheHead)
{
    CHashMap<unsigned int, int> map(53);
    map.Insert(2, 0);
    map.Insert(1, 0);
    map.Insert(54, 0);
    std::vector<unsigned int> keys;
    map.ForEach([&](unsigned int key, int) { keys.push_back(key); });
    EXPECT_EQ((std::vector<unsigned int>{54, 1, 2}), keys);
    map.Clear();
    EXPECT_EQ(0, map.GetCount());
    EXPECT_EQ(nullptr, map.Find(1));
}
