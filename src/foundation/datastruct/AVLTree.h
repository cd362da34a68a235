// CAVLTree: a height-balanced binary search tree over objects its caller owns, ordered
// by a caller-given compare function (-1 before, 0 equal, 1 after; no other value).
// Equal keys are allowed and kept in insertion order (an equal object goes after those
// already in). Nodes are units of a CFixMem that the tree owns; the pool's unit 0 is
// the root holder (its parent field is the root), so a tree built in an allocator's
// area can be found again with the reuse option.
//
// Threads: no lock; the owner serialises every use. isValid keeps its walk's previous
// node in one process-wide variable: two checks must not run at the same time.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_AVLTREE_H
#define VEMRA_FOUNDATION_DATASTRUCT_AVLTREE_H

#include "foundation/base/BaseObject.h"

class CFixMem;
class IMemoryAllocator;

// One pool unit of 40 bytes. left holds the objects that compare less, right those
// that compare greater or equal; height is 1 for a node without children.
struct CAVLNode
{
    const void* object;
    CAVLNode* parent;
    CAVLNode* left;
    CAVLNode* right;
    int height;
};

class CAVLTree : public CBaseObject
{
public:
    typedef int (*TCompareFunc)(const void* a, const void* b);

    // Room for maxUnit nodes per pool block (one more unit for the root holder). With
    // reuse the pool is found again through the allocator (block reuseID); a pool with
    // no unit in use there is the fatal "Reuse invalid index".
    CAVLTree(int maxUnit, TCompareFunc compare, IMemoryAllocator* allocator, bool reuse,
             int reuseID, int readOnly);
    ~CAVLTree() override;

    CAVLTree(const CAVLTree&) = delete;
    CAVLTree& operator=(const CAVLTree&) = delete;

    bool isA(const char* className) override;
    // "CAVLTree", then the pool's lines one indent deeper.
    void output(CLogger* logger, int indent = 0) override;
    const char* getType() override;

    CAVLNode* getRoot();
    void setRoot(CAVLNode* node);

    CAVLNode* addObject(const void* object);
    void removeNode(CAVLNode* node);
    // Removes the node holding exactly this object; nothing when there is none.
    void removeObject(const void* object);
    void removeAll();
    // Removes the node and adds its object again (re-sorts a changed key).
    CAVLNode* updateNode(CAVLNode* node);
    CAVLNode* updateObject(const void* object);
    // The node whose object pointer is object; null when none.
    CAVLNode* findObject(const void* object);

    CAVLNode* getSmallest();
    CAVLNode* getLargest();
    CAVLNode* getNextNode(CAVLNode* node);
    CAVLNode* getPrevNode(CAVLNode* node);

    // Searches call compare(node's object, key); a result other than -1, 0, 1 is the
    // fatal design error "Invalid return value of compare function". Null when there is
    // no such node.
    CAVLNode* searchFirstGreatEqual(const void* key);
    CAVLNode* searchFirstGreat(const void* key);
    CAVLNode* searchLastLessEqual(const void* key);
    CAVLNode* searchLastLess(const void* key);
    CAVLNode* searchFirstEqual(const void* key);
    CAVLNode* searchLastEqual(const void* key);

    // Null for a sound tree, else "Node invalid", "Order invalid", "compare failed" or
    // "invalid node count"; count -1 skips the count test.
    const char* isValid(int count);
    int getReuseID();
    CFixMem* getPool() { return m_pPool; }

private:
    enum TSearch
    {
        FIRST_GREAT_EQUAL,
        FIRST_GREAT,
        LAST_LESS_EQUAL,
        LAST_LESS,
        FIRST_EQUAL,
        LAST_EQUAL
    };
    CAVLNode* search(const void* key, TSearch kind);
    CAVLNode* holder();
    void replaceChild(CAVLNode* parent, CAVLNode* oldChild, CAVLNode* newChild);
    void rotateLeft(CAVLNode* node);
    void rotateRight(CAVLNode* node);
    void alterTree(CAVLNode* node);
    bool isNodeValid(CAVLNode* node);
    bool checkOrder(CAVLNode* node);

    CFixMem* m_pPool;
    TCompareFunc m_compare;
};

#endif
