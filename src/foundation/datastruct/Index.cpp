/*
 * Keeps objects ordered in an AVL tree: addObject walks down by the compare function and links a
 * new leaf, while removeNode moves neighbouring objects down until the one to drop sits in a leaf;
 * both then call rebalance to repair heights upward through parent links. Nodes come from a deque
 * that never moves them and return to a free list chained through their right links. The six
 * search methods share one descent, Search, differing only in how each compare result steers it.
 */
#include "foundation/datastruct/Index.h"

#include "foundation/base/FatalError.h"

namespace {

int Height(const CIndexNode* node)
{
    return node != nullptr ? node->height : 0;
}

void UpdateHeight(CIndexNode* node)
{
    int left = Height(node->left);
    int right = Height(node->right);
    node->height = 1 + (left > right ? left : right);
}

// How a search treats one compare result.
enum TStep
{
    GO_LEFT,
    GO_RIGHT,
    CANDIDATE_LEFT,
    CANDIDATE_RIGHT
};

// steps[r + 1] is the step for compare result r (-1, 0, 1).
CIndexNode* Search(CIndexNode* node, void* key, CIndex::CompareFunc compare, const TStep steps[3],
                   int fatalLine)
{
    // The last node that met the search's condition; the descent goes on below it looking for one
    // further toward that side, and null stays when none qualified.
    CIndexNode* candidate = nullptr;
    while (node != nullptr) {
        int result = compare(node->pObject, key);
        if (result < -1 || result > 1) {
            RaiseDesignError("Invalid return value of compare function", fatalLine, __FILE__);
        }
        // result + 1 picks steps[0..2]; e.g. in searchFirstGreat a node greater than key (result
        // 1) becomes the candidate and the search goes left for a smaller one that still
        // qualifies.
        switch (steps[result + 1]) {
        case CANDIDATE_LEFT:
            candidate = node;
            node = node->left;
            break;
        case CANDIDATE_RIGHT:
            candidate = node;
            node = node->right;
            break;
        case GO_LEFT:
            node = node->left;
            break;
        case GO_RIGHT:
            node = node->right;
            break;
        }
    }
    return candidate;
}

}  // namespace

CIndex::CIndex(CompareFunc compare)
    : m_compare(compare), m_pRoot(nullptr), m_nCount(0), m_pFree(nullptr)
{
}

CIndex::~CIndex()
{
}

void CIndex::clear()
{
    m_storage.clear();
    m_pRoot = nullptr;
    m_nCount = 0;
    m_pFree = nullptr;
}

CIndexNode* CIndex::allocNode()
{
    if (m_pFree != nullptr) {
        CIndexNode* node = m_pFree;
        // Free nodes are chained through their right pointer, the only link free() writes.
        m_pFree = node->right;
        return node;
    }
    // A deque keeps earlier elements in place when growing at the back, so node addresses held
    // elsewhere stay valid.
    m_storage.emplace_back();
    return &m_storage.back();
}

void CIndex::free(CIndexNode* node)
{
    node->right = m_pFree;
    m_pFree = node;
}

CIndexNode* CIndex::addObject(void* object)
{
    CIndexNode* node = allocNode();
    node->pObject = object;
    // A recycled node still holds its old links and height, so every field is set again.
    node->parent = node->left = node->right = nullptr;
    node->height = 1;
    m_nCount++;
    if (m_pRoot == nullptr) {
        m_pRoot = node;
        return node;
    }
    CIndexNode* at = m_pRoot;
    for (;;) {
        // Only a strictly smaller object goes left; an equal one goes right, after those already
        // there, which keeps equal objects in insertion order.
        CIndexNode*& next = m_compare(object, at->pObject) < 0 ? at->left : at->right;
        if (next == nullptr) {
            next = node;
            node->parent = at;
            break;
        }
        at = next;
    }
    rebalance(at);
    return node;
}

void CIndex::replaceChild(CIndexNode* parent, CIndexNode* from, CIndexNode* to)
{
    if (parent == nullptr) {
        m_pRoot = to;
    } else if (parent->left == from) {
        parent->left = to;
    } else {
        parent->right = to;
    }
    if (to != nullptr) {
        to->parent = parent;
    }
}

void CIndex::rotateRight(CIndexNode* node)
{
    CIndexNode* left = node->left;
    replaceChild(node->parent, node, left);
    node->left = left->right;
    if (node->left != nullptr) {
        node->left->parent = node;
    }
    left->right = node;
    node->parent = left;
    UpdateHeight(node);
    UpdateHeight(left);
}

void CIndex::rotateLeft(CIndexNode* node)
{
    CIndexNode* right = node->right;
    replaceChild(node->parent, node, right);
    node->right = right->left;
    if (node->right != nullptr) {
        node->right->parent = node;
    }
    right->left = node;
    node->parent = right;
    UpdateHeight(node);
    UpdateHeight(right);
}

void CIndex::rebalance(CIndexNode* node)
{
    while (node != nullptr) {
        CIndexNode* parent = node->parent;
        int left = Height(node->left);
        int right = Height(node->right);
        if (left - right > 1) {
            // Left-right case: when the left child leans right, rotating it left first makes the
            // shape left-left, which one right rotation then balances.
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
            // A balanced node whose height did not change leaves every ancestor as it was, so the
            // walk stops; after a rotation it always goes on upward.
            if (height == node->height) {
                return;
            }
            node->height = height;
        }
        node = parent;
    }
}

void CIndex::removeNode(CIndexNode* node)
{
    // While the node has a child, it takes the object nearest in order from its taller side and
    // that nearest node becomes the one to remove, until a leaf is reached; only neighbours in
    // order move, so the order is kept.
    while (node->height != 1) {
        CIndexNode* nearest;
        if (Height(node->left) > Height(node->right)) {
            nearest = node->left;
            while (nearest->right != nullptr) {
                nearest = nearest->right;
            }
        } else {
            nearest = node->right;
            while (nearest->left != nullptr) {
                nearest = nearest->left;
            }
        }
        node->pObject = nearest->pObject;
        node = nearest;
    }
    CIndexNode* parent = node->parent;
    replaceChild(parent, node, nullptr);
    // The leaf is unlinked first, heights are repaired from its parent up, and the node goes to
    // the free list last.
    rebalance(parent);
    free(node);
    m_nCount--;
}

CIndexNode* CIndex::findObject(void* object)
{
    // Several objects may compare equal; the walk starts at the first of them and follows the
    // order while compare gives 0, matching the address itself.
    for (CIndexNode* node = searchFirstEqual(object);
         node != nullptr && m_compare(node->pObject, object) == 0; node = getNextNode(node)) {
        if (node->pObject == object) {
            return node;
        }
    }
    return nullptr;
}

void CIndex::removeObject(void* object)
{
    CIndexNode* node = findObject(object);
    if (node != nullptr) {
        removeNode(node);
    }
}

CIndexNode* CIndex::getSmallest()
{
    CIndexNode* node = m_pRoot;
    while (node != nullptr && node->left != nullptr) {
        node = node->left;
    }
    return node;
}

CIndexNode* CIndex::getLargest()
{
    CIndexNode* node = m_pRoot;
    while (node != nullptr && node->right != nullptr) {
        node = node->right;
    }
    return node;
}

CIndexNode* CIndex::getNextNode(CIndexNode* node)
{
    if (node->right != nullptr) {
        node = node->right;
        while (node->left != nullptr) {
            node = node->left;
        }
        return node;
    }
    // Without a right subtree the next node is the first ancestor reached from its left side; null
    // when the climb reaches the root, meaning node was the largest.
    while (node->parent != nullptr && node->parent->right == node) {
        node = node->parent;
    }
    return node->parent;
}

CIndexNode* CIndex::getPrevNode(CIndexNode* node)
{
    if (node->left != nullptr) {
        node = node->left;
        while (node->right != nullptr) {
            node = node->right;
        }
        return node;
    }
    while (node->parent != nullptr && node->parent->left == node) {
        node = node->parent;
    }
    return node->parent;
}

CIndexNode* CIndex::searchFirstGreatEqual(void* key)
{
    // A node below key sends the search right; an equal or greater one becomes the candidate and
    // the search goes left, so the leftmost node not below key is returned: with keys 3, 5, 5, 8
    // and key 4 it is the first 5.
    static const TStep steps[3] = {GO_RIGHT, CANDIDATE_LEFT, CANDIDATE_LEFT};
    return Search(m_pRoot, key, m_compare, steps, 268);
}

CIndexNode* CIndex::searchFirstGreat(void* key)
{
    static const TStep steps[3] = {GO_RIGHT, GO_RIGHT, CANDIDATE_LEFT};
    return Search(m_pRoot, key, m_compare, steps, 296);
}

CIndexNode* CIndex::searchLastLessEqual(void* key)
{
    static const TStep steps[3] = {CANDIDATE_RIGHT, CANDIDATE_RIGHT, GO_LEFT};
    return Search(m_pRoot, key, m_compare, steps, 324);
}

CIndexNode* CIndex::searchLastLess(void* key)
{
    static const TStep steps[3] = {CANDIDATE_RIGHT, GO_LEFT, GO_LEFT};
    return Search(m_pRoot, key, m_compare, steps, 351);
}

CIndexNode* CIndex::searchFirstEqual(void* key)
{
    static const TStep steps[3] = {GO_RIGHT, CANDIDATE_LEFT, GO_LEFT};
    // Only equal nodes become candidates and each sends the search left, so the earliest inserted
    // of the equal objects is found.
    return Search(m_pRoot, key, m_compare, steps, 379);
}

CIndexNode* CIndex::searchLastEqual(void* key)
{
    static const TStep steps[3] = {GO_RIGHT, CANDIDATE_RIGHT, GO_LEFT};
    // Equal nodes send the search right, giving the last of the equal run.
    return Search(m_pRoot, key, m_compare, steps, 406);
}
