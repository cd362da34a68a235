/*
 * Keeps a window of N slots, a ring of 2N entries in put order and a byte store. EnQueue copies
 * the bytes, takes the next ring entry and points the sequence's slot at it; DeQueue marks the
 * head entry released, turns the window and pops store bytes only for released entries at the
 * ring's front, so the bytes leave in put order.
 */
#include "foundation/datastruct/OrderingQ.h"

#include <cstdint>
#include <cstring>

COrderingQ::COrderingQ(int windowSize, int blockSize)
    : m_slots(nullptr),
      m_windowSize(windowSize),
      m_headSlot(0),
      m_entries(nullptr),
      m_entryCount(0),
      m_releaseIndex(0),
      m_putIndex(0),
      m_store(blockSize),
      m_expected(1)
{
    if (m_windowSize > 0) {
        // The () sets every slot to null, which stands for a record that has not arrived.
        m_slots = new TEntry*[static_cast<size_t>(m_windowSize)]();
        m_entryCount = 2 * m_windowSize;
        m_entries = new TEntry[static_cast<size_t>(m_entryCount)]();
    }
}

COrderingQ::~COrderingQ()
{
    delete[] m_slots;
    delete[] m_entries;
}

bool COrderingQ::EnQueue(int sequence, const void* data, int length)
{
    if (m_windowSize <= 0 || length < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    // The 64-bit difference cannot overflow, even for a sequence far below expected.
    int64_t offset = static_cast<int64_t>(sequence) - m_expected;
    if (offset < 0 || offset >= m_windowSize) {
        return false;
    }
    // Example: N 4, head slot 2, expected 10, sequence 12: offset 2, slot (2 + 2) % 4 = 0.
    int slot = static_cast<int>((m_headSlot + offset) % m_windowSize);
    if (m_slots[slot] != nullptr) {
        return false;
    }
    TEntry& entry = m_entries[m_putIndex];
    entry.released = false;
    entry.data = m_store.PushBack(data, length);
    entry.length = length;
    m_putIndex = m_putIndex + 1 == m_entryCount ? 0 : m_putIndex + 1;
    m_slots[slot] = &entry;
    return true;
}

const void* COrderingQ::QueueFront(int& length)
{
    if (m_windowSize <= 0 || m_slots[m_headSlot] == nullptr) {
        return nullptr;
    }
    length = m_slots[m_headSlot]->length;
    return m_slots[m_headSlot]->data;
}

void COrderingQ::DeQueue()
{
    if (m_windowSize <= 0) {
        return;
    }
    if (m_slots[m_headSlot] != nullptr) {
        m_slots[m_headSlot]->released = true;
        m_slots[m_headSlot] = nullptr;
    }
    m_headSlot = m_headSlot + 1 == m_windowSize ? 0 : m_headSlot + 1;
    // Example: 2 arrives before 1, taking entries 0 and 1. DeQueue of 1 releases entry 1, but
    // unreleased entry 0 holds the store front; DeQueue of 2 releases entry 0 and both are popped.
    while (m_releaseIndex != m_putIndex && m_entries[m_releaseIndex].released) {
        m_store.PopFront(m_entries[m_releaseIndex].length);
        m_releaseIndex = m_releaseIndex + 1 == m_entryCount ? 0 : m_releaseIndex + 1;
    }
    ++m_expected;
}

void COrderingQ::Clear()
{
    if (m_windowSize > 0) {
        memset(m_slots, 0, sizeof(TEntry*) * static_cast<size_t>(m_windowSize));
        // Zeroing clears each released flag too.
        memset(m_entries, 0, sizeof(TEntry) * static_cast<size_t>(m_entryCount));
    }
    m_store.Clear();
    m_headSlot = 0;
    m_putIndex = 0;
    m_releaseIndex = 0;
    m_expected = 1;
}
