/*
 * Keeps caller-owned objects in a balanced search tree whose nodes come from a CFixMem pool. The
 * first unit is a holder whose parent field points to the root. addObject walks down by compare
 * and links the node, removeNode splices in an in-order neighbour, and both then call alterTree,
 * which walks toward the root fixing heights and rotating wherever a node's subtrees differ by
 * more than one. All six searches share one root-to-leaf descent. isValid checks links, heights,
 * balance, order and count.
 */
#include "foundation/datastruct/AVLTree.h"

#include <cstring>

#include "foundation/base/FatalError.h"
#include "foundation/datastruct/FixMem.h"
#include "foundation/utility/Logger.h"

// The pool's unit size, and so the layout of a reused area, depends on this size.
static_assert(sizeof(CAVLNode) == 40, "a tree node is one 40-byte pool unit");

namespace {

// The previous node of the running order check (one check at a time per process).
CAVLNode* g_previousNode = nullptr;

// A missing child counts as height 0, so a leaf gets 1.
int Height(const CAVLNode* node)
{
    return node != nullptr ? node->height : 0;
}

// Correct only when both children's heights are already up to date.
void UpdateHeight(CAVLNode* node)
{
    int left = Height(node->left);
    int right = Height(node->right);
    node->height = 1 + (left > right ? left : right);
}

CAVLNode* Leftmost(CAVLNode* node)
{
    while (node != nullptr && node->left != nullptr) {
        node = node->left;
    }
    return node;
}

CAVLNode* Rightmost(CAVLNode* node)
{
    while (node != nullptr && node->right != nullptr) {
        node = node->right;
    }
    return node;
}

}  // namespace

// One unit more than maxUnit for the holder. With reuse the existing holder and nodes are taken as
// found. Otherwise the first allocated unit is zeroed so the root starts null.
CAVLTree::CAVLTree(int maxUnit, TCompareFunc compare, IMemoryAllocator* allocator, bool reuse,
                   int reuseID, int readOnly)
    : m_pPool(new CFixMem(sizeof(CAVLNode), maxUnit + 1, allocator, reuse, reuseID, readOnly, 1)),
      m_compare(compare)
{
    if (reuse) {
        if (m_pPool->getCount() == 0) {
            RAISE_RUNTIME_ERROR("Reuse invalid index");
        }
        return;
    }
    CAVLNode* rootHolder = static_cast<CAVLNode*>(m_pPool->alloc());
    memset(rootHolder, 0, sizeof(CAVLNode));
}

CAVLTree::~CAVLTree()
{
    checkType("CAVLTree", __FILE__, __LINE__);
    delete m_pPool;
}

bool CAVLTree::isA(const char* className)
{
    // Chaining to the base makes isA("CBaseObject") true as well.
    return strcmp(className, "CAVLTree") == 0 || CBaseObject::isA(className);
}

const char* CAVLTree::getType()
{
    return "CAVLTree";
}

void CAVLTree::output(CLogger* logger, int indent)
{
    checkType("CAVLTree", __FILE__, __LINE__);
    logger->output(indent, 0, "CAVLTree");
    m_pPool->output(logger, indent + 1);
}

CAVLNode* CAVLTree::holder()
{
    return static_cast<CAVLNode*>(m_pPool->getStartAddress());
}

CAVLNode* CAVLTree::getRoot()
{
    return holder()->parent;
}

void CAVLTree::setRoot(CAVLNode* node)
{
    holder()->parent = node;
}

int CAVLTree::getReuseID()
{
    return m_pPool->GetReuseID();
}

// A null parent means oldChild was the root, so the holder's pointer changes. When parent->left is
// not oldChild, the right side is replaced.
void CAVLTree::replaceChild(CAVLNode* parent, CAVLNode* oldChild, CAVLNode* newChild)
{
    if (parent == nullptr) {
        setRoot(newChild);
    } else if (parent->left == oldChild) {
        parent->left = newChild;
    } else {
        parent->right = newChild;
    }
}

// The left child moves up and its right subtree becomes node's left. node's height is updated
// first because the lifted child's height depends on it.
void CAVLTree::rotateRight(CAVLNode* node)
{
    CAVLNode* left = node->left;
    node->left = left->right;
    if (left->right != nullptr) {
        left->right->parent = node;
    }
    left->parent = node->parent;
    replaceChild(node->parent, node, left);
    left->right = node;
    node->parent = left;
    UpdateHeight(node);
    UpdateHeight(left);
}

void CAVLTree::rotateLeft(CAVLNode* node)
{
    CAVLNode* right = node->right;
    node->right = right->left;
    if (right->left != nullptr) {
        right->left->parent = node;
    }
    right->parent = node->parent;
    replaceChild(node->parent, node, right);
    right->left = node;
    node->parent = right;
    UpdateHeight(node);
    UpdateHeight(right);
}

// parent is saved before rotating because a rotation changes node->parent. After a rotation the
// walk goes on upward. A balanced node whose height did not change stops the walk, since no
// ancestor's height can change either. Example: adding 1, 2, 3 leaves 1 with right height 2, and
// one left rotation makes 2 the root.
void CAVLTree::alterTree(CAVLNode* node)
{
    while (node != nullptr) {
        int left = Height(node->left);
        int right = Height(node->right);
        CAVLNode* parent = node->parent;
        if (left - right > 1) {
            // When the left child's inner (right) side is taller, rotating that child first lets
            // the single right rotation balance. Example: 3, 1, 2 becomes 2 with children 1 and 3.
            if (Height(node->left->left) < Height(node->left->right)) {
                rotateLeft(node->left);
            }
            rotateRight(node);
        } else if (right - left > 1) {
            if (Height(node->right->right) < Height(node->right->left)) {
                rotateRight(node->right);
            }
            rotateLeft(node);
        } else {
            int height = 1 + (left > right ? left : right);
            if (height == node->height) {
                return;
            }
            node->height = height;
        }
        node = parent;
    }
}

CAVLNode* CAVLTree::addObject(const void* object)
{
    CAVLNode* node = static_cast<CAVLNode*>(m_pPool->alloc());
    node->object = object;
    node->parent = nullptr;
    node->left = nullptr;
    node->right = nullptr;
    node->height = 1;
    CAVLNode* at = getRoot();
    if (at == nullptr) {
        setRoot(node);
        return node;
    }
    for (;;) {
        // Equal objects go right, behind those already there. The reference lets one assignment
        // fill the empty slot.
        CAVLNode*& side = m_compare(object, at->object) < 0 ? at->left : at->right;
        if (side == nullptr) {
            side = node;
            node->parent = at;
            break;
        }
        at = side;
    }
    alterTree(node->parent);
    return node;
}

void CAVLTree::removeNode(CAVLNode* node)
{
    if (node->left == nullptr && node->right == nullptr) {
        CAVLNode* parent = node->parent;
        replaceChild(parent, node, nullptr);
        alterTree(parent);
        m_pPool->free(node);
        return;
    }
    // Takes the in-order neighbour from the taller side, with the successor on ties, so the splice
    // tends to shorten the heavier side.
    CAVLNode* replacement =
        Height(node->left) > Height(node->right) ? Rightmost(node->left) : Leftmost(node->right);
    CAVLNode* start;
    // A direct left child that is rightmost has no right child, so it simply takes node's right
    // subtree. Its own height changed, so rebalancing starts there.
    if (replacement == node->left) {
        replacement->right = node->right;
        if (node->right != nullptr) {
            node->right->parent = replacement;
        }
        start = replacement;
    } else if (replacement == node->right) {
        replacement->left = node->left;
        if (node->left != nullptr) {
            node->left->parent = replacement;
        }
        start = replacement;
    } else {
        // A deeper replacement has at most one child. That child takes its place before it takes
        // over both of node's subtrees, and rebalancing starts at its old parent, the lowest node
        // that lost height.
        CAVLNode* oldParent = replacement->parent;
        CAVLNode* child = replacement->left != nullptr ? replacement->left : replacement->right;
        replaceChild(oldParent, replacement, child);
        if (child != nullptr) {
            child->parent = oldParent;
        }
        replacement->left = node->left;
        replacement->right = node->right;
        if (node->left != nullptr) {
            node->left->parent = replacement;
        }
        if (node->right != nullptr) {
            node->right->parent = replacement;
        }
        start = oldParent;
    }
    // The replacement takes node's height and place; alterTree then corrects heights from start
    // upward.
    replacement->height = node->height;
    replacement->parent = node->parent;
    replaceChild(node->parent, node, replacement);
    alterTree(start);
    m_pPool->free(node);
}

void CAVLTree::removeObject(const void* object)
{
    CAVLNode* node = findObject(object);
    if (node != nullptr) {
        removeNode(node);
    }
}

void CAVLTree::removeAll()
{
    // Frees every unit, holder included, then allocates and zeroes a new holder. The objects
    // themselves are untouched.
    m_pPool->freeAll();
    CAVLNode* rootHolder = static_cast<CAVLNode*>(m_pPool->alloc());
    memset(rootHolder, 0, sizeof(CAVLNode));
}

CAVLNode* CAVLTree::updateNode(CAVLNode* node)
{
    // The given node goes back to the pool; callers must use the returned node.
    const void* object = node->object;
    removeNode(node);
    return addObject(object);
}

CAVLNode* CAVLTree::updateObject(const void* object)
{
    CAVLNode* node = findObject(object);
    return node != nullptr ? updateNode(node) : nullptr;
}

CAVLNode* CAVLTree::findObject(const void* object)
{
    // Walks the run of keys equal to object and matches by pointer, so the cost grows with the
    // length of that run.
    for (CAVLNode* node = searchFirstEqual(object);
         node != nullptr && m_compare(node->object, object) == 0; node = getNextNode(node)) {
        if (node->object == object) {
            return node;
        }
    }
    return nullptr;
}

CAVLNode* CAVLTree::getSmallest()
{
    return Leftmost(getRoot());
}

CAVLNode* CAVLTree::getLargest()
{
    return Rightmost(getRoot());
}

// Without a right subtree, the successor is the first ancestor reached from its left side. The
// root's parent is null, so the largest node returns null.
CAVLNode* CAVLTree::getNextNode(CAVLNode* node)
{
    if (node->right != nullptr) {
        return Leftmost(node->right);
    }
    while (node->parent != nullptr && node->parent->right == node) {
        node = node->parent;
    }
    return node->parent;
}

CAVLNode* CAVLTree::getPrevNode(CAVLNode* node)
{
    if (node->left != nullptr) {
        return Rightmost(node->left);
    }
    while (node->parent != nullptr && node->parent->left == node) {
        node = node->parent;
    }
    return node->parent;
}

// A single descent: every node that meets the kind's condition replaces the candidate, and the
// direction closes in on the boundary. Example: keys 10, 20, 20, 30 with FIRST_GREAT and key 20
// end at the 30. FIRST_EQUAL keeps going left on equal to reach the earliest 20.
CAVLNode* CAVLTree::search(const void* key, TSearch kind)
{
    CAVLNode* candidate = nullptr;
    CAVLNode* node = getRoot();
    while (node != nullptr) {
        int result = m_compare(node->object, key);
        // Checked at every node visited, so a bad compare fails at once.
        if (result < -1 || result > 1) {
            RAISE_DESIGN_ERROR("Invalid return value of compare function");
        }
        bool take = false;
        bool goLeft = false;
        switch (kind) {
        case FIRST_GREAT_EQUAL:
            take = goLeft = result >= 0;
            break;
        case FIRST_GREAT:
            take = goLeft = result > 0;
            break;
        case LAST_LESS_EQUAL:
            take = result <= 0;
            goLeft = !take;
            break;
        case LAST_LESS:
            take = result < 0;
            goLeft = !take;
            break;
        case FIRST_EQUAL:
            take = result == 0;
            goLeft = result >= 0;
            break;
        case LAST_EQUAL:
            take = result == 0;
            goLeft = result > 0;
            break;
        }
        if (take) {
            candidate = node;
        }
        node = goLeft ? node->left : node->right;
    }
    return candidate;
}

CAVLNode* CAVLTree::searchFirstGreatEqual(const void* key)
{
    return search(key, FIRST_GREAT_EQUAL);
}

CAVLNode* CAVLTree::searchFirstGreat(const void* key)
{
    return search(key, FIRST_GREAT);
}

CAVLNode* CAVLTree::searchLastLessEqual(const void* key)
{
    return search(key, LAST_LESS_EQUAL);
}

CAVLNode* CAVLTree::searchLastLess(const void* key)
{
    return search(key, LAST_LESS);
}

CAVLNode* CAVLTree::searchFirstEqual(const void* key)
{
    return search(key, FIRST_EQUAL);
}

CAVLNode* CAVLTree::searchLastEqual(const void* key)
{
    return search(key, LAST_EQUAL);
}

bool CAVLTree::isNodeValid(CAVLNode* node)
{
    if (node == nullptr) {
        return true;
    }
    // Checks child-to-parent links, stored heights and the balance limit at every node,
    // recursively.
    if ((node->left != nullptr && node->left->parent != node) ||
        (node->right != nullptr && node->right->parent != node)) {
        return false;
    }
    int left = Height(node->left);
    int right = Height(node->right);
    if (node->height != 1 + (left > right ? left : right) || left - right > 1 || right - left > 1) {
        return false;
    }
    return isNodeValid(node->left) && isNodeValid(node->right);
}

bool CAVLTree::checkOrder(CAVLNode* node)
{
    if (node == nullptr) {
        return true;
    }
    if (!checkOrder(node->left)) {
        return false;
    }
    // Nodes visited in order must never go down; equal keys pass.
    if (g_previousNode != nullptr && m_compare(g_previousNode->object, node->object) > 0) {
        return false;
    }
    g_previousNode = node;
    return checkOrder(node->right);
}

const char* CAVLTree::isValid(int count)
{
    if (!isNodeValid(getRoot())) {
        return "Node invalid";
    }
    // Reset before and after so that no later check starts from a stale node.
    g_previousNode = nullptr;
    bool ordered = checkOrder(getRoot());
    g_previousNode = nullptr;
    if (!ordered) {
        return "Order invalid";
    }
    int nodes = 0;
    CAVLNode* previous = nullptr;
    // A second pass through getNextNode, which also checks successor links and counts the nodes.
    for (CAVLNode* node = getSmallest(); node != nullptr; node = getNextNode(node)) {
        if (previous != nullptr && m_compare(previous->object, node->object) >= 1) {
            return "compare failed";
        }
        previous = node;
        nodes++;
    }
    // -1 skips the count test.
    if (count != -1 && nodes != count) {
        return "invalid node count";
    }
    return nullptr;
}
