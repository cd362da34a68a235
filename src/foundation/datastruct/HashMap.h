// A keyed table with a bucket count fixed at construction, singly linked chains and
// nodes taken from a pool and recycled through a free list: once the pool has grown,
// erasing and inserting allocate nothing. Keys are unsigned integers hashed by HashInt
// (the key itself, bucket = key mod bucket count, computed unsigned); values are
// usually pointers, never owned. Insert does not replace: a key inserted twice has two
// entries, the later one found and erased first. No lock: the owner serialises access.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_HASHMAP_H
#define VEMRA_FOUNDATION_DATASTRUCT_HASHMAP_H

#include <deque>

#include "foundation/base/FatalError.h"

struct HashInt
{
    unsigned long operator()(unsigned long key) const { return key; }
};

template <class Key, class Value>
struct CHashNode
{
    Key key;
    Value value;
    CHashNode* next;
};

template <class Key, class Value, class Hash = HashInt>
class CHashMap
{
public:
    typedef CHashNode<Key, Value> Node;

    explicit CHashMap(int bucketCount = 53) : m_nBucketCount(bucketCount), m_nCount(0)
    {
        if (bucketCount <= 0) {
            RAISE_DESIGN_ERROR("Invalid bucket count of CHashMap");
        }
        m_pBuckets = new Node*[static_cast<size_t>(bucketCount)];
        Clear();
    }

    virtual ~CHashMap() { delete[] m_pBuckets; }

    CHashMap(const CHashMap&) = delete;
    CHashMap& operator=(const CHashMap&) = delete;

    // Empties every bucket and releases every node; the values are not touched.
    void Clear()
    {
        for (int i = 0; i < m_nBucketCount; i++) {
            m_pBuckets[i] = nullptr;
        }
        m_pool.clear();
        m_pFree = nullptr;
        m_nCount = 0;
    }

    // A node from the free list, else a new one at the back of the pool.
    Node* Alloc()
    {
        if (m_pFree != nullptr) {
            Node* node = m_pFree;
            m_pFree = node->next;
            return node;
        }
        m_pool.emplace_back();
        return &m_pool.back();
    }

    void Insert(const Key& key, const Value& value)
    {
        Node* node = Alloc();
        Node*& head = m_pBuckets[Bucket(key)];
        node->key = key;
        node->value = value;
        node->next = head;
        head = node;
        m_nCount++;
    }

    // Unlinks the first entry of key onto the free list and returns its node (key and
    // value stay readable until the node is reused); null when there is none.
    Node* Erase(const Key& key)
    {
        Node** link = &m_pBuckets[Bucket(key)];
        while (*link != nullptr) {
            Node* node = *link;
            if (node->key == key) {
                *link = node->next;
                node->next = m_pFree;
                m_pFree = node;
                m_nCount--;
                return node;
            }
            link = &node->next;
        }
        return nullptr;
    }

    // The value of the first entry of key, null when there is none.
    Value* Find(const Key& key)
    {
        for (Node* node = m_pBuckets[Bucket(key)]; node != nullptr; node = node->next) {
            if (node->key == key) {
                return &node->value;
            }
        }
        return nullptr;
    }

    int GetCount() const { return m_nCount; }
    int GetBucketCount() const { return m_nBucketCount; }
    // Nodes ever taken from the pool (entries and free nodes).
    int GetPoolSize() const { return static_cast<int>(m_pool.size()); }

    // Visiting order: buckets 0 up, each chain from its head. A visitor that erases
    // must start again from the first bucket.
    Node* GetBucketHead(int bucket) const { return m_pBuckets[bucket]; }

    // Calls visit(key, value) for every entry in visiting order.
    template <class Visit>
    void ForEach(Visit visit) const
    {
        for (int i = 0; i < m_nBucketCount; i++) {
            for (Node* node = m_pBuckets[i]; node != nullptr; node = node->next) {
                visit(node->key, node->value);
            }
        }
    }

    int Bucket(const Key& key) const
    {
        return static_cast<int>(
            static_cast<unsigned long>(m_hash(static_cast<unsigned long>(key))) %
            static_cast<unsigned long>(m_nBucketCount));
    }

private:
    Hash m_hash;
    Node** m_pBuckets;
    std::deque<Node> m_pool;
    Node* m_pFree;
    int m_nBucketCount;
    int m_nCount;
};

#endif
