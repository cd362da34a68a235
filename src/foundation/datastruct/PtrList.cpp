/*
 * Nodes are taken from chunks of 32 allocated with malloc, kept on a singly linked free list
 * through next and reused last-in first-out. A list owns one allocator and a sentinel node taken
 * from it; an empty list is the sentinel linked to itself. Erase and Clear hand nodes back to the
 * free list, and the chunks, sentinel included, are freed only when the allocator is destroyed.
 */
#include "foundation/datastruct/PtrList.h"

#include <cstdlib>

#include "foundation/base/FatalError.h"

// The chunk layout and its malloc size rely on a node being exactly three pointers.
static_assert(sizeof(TPtrListNode) == 3 * sizeof(void*), "a node is three pointers");

CPtrListAllocator::~CPtrListAllocator()
{
    // Chunks are freed newest first along previous; any node still in a list becomes invalid.
    while (m_chunks != nullptr) {
        TChunk* previous = m_chunks->previous;
        free(m_chunks);
        m_chunks = previous;
    }
}

TPtrListNode* CPtrListAllocator::GetNode()
{
    if (m_freeNodes == nullptr) {
        TChunk* chunk = static_cast<TChunk*>(malloc(sizeof(TChunk)));
        if (chunk == nullptr) {
            // Running out of memory is fatal; no null node is returned.
            RAISE_RUNTIME_ERROR("No enough memory");
        }
        chunk->previous = m_chunks;
        m_chunks = chunk;
        for (int i = 0; i < PTR_LIST_CHUNK_NODES; ++i) {
            chunk->nodes[i].next = i + 1 < PTR_LIST_CHUNK_NODES ? &chunk->nodes[i + 1] : nullptr;
            chunk->nodes[i].previous = nullptr;
            chunk->nodes[i].data = nullptr;
        }
        m_freeNodes = &chunk->nodes[0];
    }
    TPtrListNode* node = m_freeNodes;
    m_freeNodes = node->next;
    return node;
}

void CPtrListAllocator::PutNode(TPtrListNode* node)
{
    node->next = m_freeNodes;
    m_freeNodes = node;
}

int CPtrListAllocator::GetChunkCount() const
{
    int count = 0;
    for (const TChunk* chunk = m_chunks; chunk != nullptr; chunk = chunk->previous) {
        ++count;
    }
    return count;
}

// m_allocator is declared before m_sentinel, so it is built first and can supply the sentinel.
CPtrList::CPtrList() : m_sentinel(m_allocator.GetNode()), m_count(0)
{
    m_sentinel->next = m_sentinel;
    m_sentinel->previous = m_sentinel;
    m_sentinel->data = nullptr;
}

CPtrList::~CPtrList()
{
    Clear();
}

CPtrListIterator CPtrList::Insert(CPtrListIterator position, void* data)
{
    TPtrListNode* next = position.GetNode();
    TPtrListNode* node = m_allocator.GetNode();
    node->data = data;
    node->next = next;
    // Example: inserting before node B of A-B links A-new-B; before End() the new node follows the
    // last.
    node->previous = next->previous;
    next->previous->next = node;
    next->previous = node;
    ++m_count;
    return CPtrListIterator(node);
}

CPtrListIterator CPtrList::Erase(CPtrListIterator position)
{
    TPtrListNode* node = position.GetNode();
    // The sentinel is never erased, so the list stays circular.
    if (node == m_sentinel) {
        return End();
    }
    TPtrListNode* next = node->next;
    node->previous->next = next;
    next->previous = node->previous;
    m_allocator.PutNode(node);
    --m_count;
    return CPtrListIterator(next);
}

void CPtrList::Remove(void* data)
{
    CPtrListIterator position = Begin();
    while (position != End()) {
        if (*position == data) {
            // Continues from the position Erase returns, so neighbours of the erased node are
            // never skipped.
            position = Erase(position);
        } else {
            ++position;
        }
    }
}

void CPtrList::Clear()
{
    TPtrListNode* node = m_sentinel->next;
    while (node != m_sentinel) {
        TPtrListNode* next = node->next;
        // Nodes go back to the free list, not to the system; the sentinel is kept.
        m_allocator.PutNode(node);
        node = next;
    }
    m_sentinel->next = m_sentinel;
    m_sentinel->previous = m_sentinel;
    m_count = 0;
}
