#include "foundation/datastruct/CacheList.h"

#include <cstring>

#include "foundation/base/FatalError.h"

CCacheList::CCacheList(int blockSize) : m_nBlockSize(blockSize)
{
    if (blockSize <= 0) {
        RAISE_DESIGN_ERROR("Invalid block size of CCacheList");
    }
    m_pHead = m_pTail = NewBlock(blockSize);
    // Every page of the first block is touched here and not by the first records written
    // into it (a new request flow's first requests take no page fault).
    memset(m_pHead->pBytes, 0, static_cast<size_t>(blockSize));
}

CCacheList::~CCacheList()
{
    while (m_pHead != nullptr) {
        TBlock* next = m_pHead->pNext;
        FreeBlock(m_pHead);
        m_pHead = next;
    }
}

CCacheList::TBlock* CCacheList::NewBlock(int capacity)
{
    TBlock* block = new TBlock;
    block->nCapacity = capacity;
    block->pBytes = new char[static_cast<size_t>(capacity)];
    block->nHeld = 0;
    block->pRead = block->pBytes;
    block->pNext = nullptr;
    return block;
}

void CCacheList::FreeBlock(TBlock* block)
{
    delete[] block->pBytes;
    delete block;
}

char* CCacheList::PushBack(const void* data, int length)
{
    if (length < 0) {
        RAISE_DESIGN_ERROR("Negative record length in CCacheList");
    }
    TBlock* tail = m_pTail;
    if (tail->nHeld == 0) {
        tail->pRead = tail->pBytes;
    }
    char* to = tail->pRead + tail->nHeld;
    if (length > tail->pBytes + tail->nCapacity - to) {
        if (tail->nHeld == 0) {
            // An empty tail is also the head: it takes the record itself in storage of
            // the record's size, so no empty block is ever left in front of held bytes
            // (GetData would report such a list as empty).
            delete[] tail->pBytes;
            tail->pBytes = new char[static_cast<size_t>(length)];
            tail->nCapacity = length;
            tail->pRead = to = tail->pBytes;
        } else {
            // A record never spans blocks; one longer than a block gets a block of its
            // size.
            TBlock* block = NewBlock(length > m_nBlockSize ? length : m_nBlockSize);
            tail->pNext = block;
            m_pTail = tail = block;
            to = block->pBytes;
        }
    }
    if (length > 0) {
        memcpy(to, data, static_cast<size_t>(length));
    }
    tail->nHeld += length;
    return to;
}

char* CCacheList::GetData(int& length)
{
    if (m_pHead->nHeld == 0) {
        return nullptr;
    }
    if (length > m_pHead->nHeld) {
        length = m_pHead->nHeld;
    }
    return m_pHead->pRead;
}

int CCacheList::PopFront(int n)
{
    TBlock* head = m_pHead;
    if (n < 0) {
        n = 0;
    }
    if (n > head->nHeld) {
        n = head->nHeld;
    }
    head->nHeld -= n;
    head->pRead += n;
    if (head->nHeld == 0 && head->pNext != nullptr) {
        m_pHead = head->pNext;
        FreeBlock(head);
    }
    return n;
}

bool CCacheList::IsEmpty() const
{
    return m_pHead->nHeld == 0;
}

void CCacheList::Clear()
{
    while (!IsEmpty()) {
        PopFront(m_pHead->nHeld);
    }
}

int CCacheList::GetBlockCount() const
{
    int count = 0;
    for (const TBlock* block = m_pHead; block != nullptr; block = block->pNext) {
        count++;
    }
    return count;
}

long CCacheList::GetMemoryHeld() const
{
    long bytes = 0;
    for (const TBlock* block = m_pHead; block != nullptr; block = block->pNext) {
        bytes += block->nCapacity;
    }
    return bytes;
}
