// CPtrList: a circular doubly linked list of pointers around a sentinel node. Nodes come
// from the list's own CPtrListAllocator, which takes them in chunks of 32 and frees the
// chunks only when it is destroyed. The list does not own the pointers it holds.
// No lock: the owner serialises all use.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_PTRLIST_H
#define VEMRA_FOUNDATION_DATASTRUCT_PTRLIST_H

struct TPtrListNode
{
    TPtrListNode* next;
    TPtrListNode* previous;
    void* data;
};

// A position in a list (a node); the sentinel is the position past the end.
class CPtrListIterator
{
public:
    CPtrListIterator(TPtrListNode* node = nullptr) : m_node(node) {}

    void* operator*() const { return m_node->data; }
    CPtrListIterator& operator++()
    {
        m_node = m_node->next;
        return *this;
    }
    CPtrListIterator& operator--()
    {
        m_node = m_node->previous;
        return *this;
    }
    bool operator==(const CPtrListIterator& other) const { return m_node == other.m_node; }
    bool operator!=(const CPtrListIterator& other) const { return m_node != other.m_node; }
    TPtrListNode* GetNode() const { return m_node; }

private:
    TPtrListNode* m_node;
};

const int PTR_LIST_CHUNK_NODES = 32;

class CPtrListAllocator
{
public:
    CPtrListAllocator() : m_chunks(nullptr), m_freeNodes(nullptr) {}
    ~CPtrListAllocator();

    CPtrListAllocator(const CPtrListAllocator&) = delete;
    CPtrListAllocator& operator=(const CPtrListAllocator&) = delete;

    // The first free node; with none free, a new chunk is linked in front of the others
    // and its nodes chained into the free list in address order first.
    TPtrListNode* GetNode();
    // The node goes to the front of the free list.
    void PutNode(TPtrListNode* node);

    int GetChunkCount() const;

private:
    struct TChunk
    {
        TChunk* previous;
        TPtrListNode nodes[PTR_LIST_CHUNK_NODES];
    };

    TChunk* m_chunks;
    TPtrListNode* m_freeNodes;
};

class CPtrList
{
public:
    CPtrList();
    virtual ~CPtrList();

    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    CPtrListIterator Begin() const { return CPtrListIterator(m_sentinel->next); }
    CPtrListIterator End() const { return CPtrListIterator(m_sentinel); }
    int GetCount() const { return m_count; }

    // A new node holding data goes in front of position (in front of End() appends);
    // returns its position.
    CPtrListIterator Insert(CPtrListIterator position, void* data);
    // Unlinks the node at position and returns the position that followed it. Erasing
    // End() changes nothing and returns End().
    CPtrListIterator Erase(CPtrListIterator position);
    // Erases every node holding data.
    void Remove(void* data);
    void Clear();

private:
    CPtrListAllocator m_allocator;
    TPtrListNode* m_sentinel;
    int m_count;
};

#endif
