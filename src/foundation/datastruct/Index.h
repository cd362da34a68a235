// An ordered index over objects it does not own, by a compare function the caller gives,
// in a height-balanced binary tree with parent links. Objects that compare equal keep
// their insertion order. Nodes live in chunked storage (they never move) and removed
// nodes are reused. After any removal a node pointer names a place in the order, not an
// object: another node's object may have moved into it.
//
// compare(a, b) must return exactly -1, 0 or 1; a search that sees anything else is a
// fatal design error. No lock: the owner serialises access.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_INDEX_H
#define VEMRA_FOUNDATION_DATASTRUCT_INDEX_H

#include <deque>

struct CIndexNode
{
    void* pObject;
    CIndexNode* parent;
    CIndexNode* left;
    CIndexNode* right;
    int height;  // 1 for a leaf
};

class CIndex
{
public:
    typedef int (*CompareFunc)(const void*, const void*);

    explicit CIndex(CompareFunc compare);
    virtual ~CIndex();

    CIndex(const CIndex&) = delete;
    CIndex& operator=(const CIndex&) = delete;

    // Forgets every node; the objects are not touched.
    void clear();
    CIndexNode* addObject(void* object);
    // Removes the node holding exactly this object; nothing when it is not indexed.
    void removeObject(void* object);
    // The node holding exactly this object among those equal to it; null when none.
    CIndexNode* findObject(void* object);
    void removeNode(CIndexNode* node);
    // Puts a node on the free list without unlinking it.
    void free(CIndexNode* node);

    CIndexNode* getSmallest();
    CIndexNode* getLargest();
    CIndexNode* getNextNode(CIndexNode* node);
    CIndexNode* getPrevNode(CIndexNode* node);

    CIndexNode* searchFirstGreatEqual(void* key);
    CIndexNode* searchFirstGreat(void* key);
    CIndexNode* searchLastLessEqual(void* key);
    CIndexNode* searchLastLess(void* key);
    CIndexNode* searchFirstEqual(void* key);
    CIndexNode* searchLastEqual(void* key);

    int getCount() const { return m_nCount; }
    CIndexNode* getRoot() const { return m_pRoot; }

private:
    CIndexNode* allocNode();
    void rebalance(CIndexNode* node);
    void rotateLeft(CIndexNode* node);
    void rotateRight(CIndexNode* node);
    void replaceChild(CIndexNode* parent, CIndexNode* from, CIndexNode* to);

    std::deque<CIndexNode> m_storage;
    CompareFunc m_compare;
    CIndexNode* m_pRoot;
    int m_nCount;
    CIndexNode* m_pFree;
};

#endif
