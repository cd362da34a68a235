/*
 * A channel over memory for tests: AddInput queues chunks that ReadImp hands out, and WriteImp
 * appends to a buffer the test reads or takes. Every member locks the one mutex, so the test
 * thread and the channel's user can share it.
 */
#include "support/MemoryChannel.h"

#include <algorithm>
#include <cstring>

// -1 means no per-call limit and no total budget.
CMemoryChannel::CMemoryChannel(TChannelType type, int selectId)
    : CChannel(type, selectId),
      m_nWriteCalls(0),
      m_nWriteLimit(-1),
      m_nWriteBudget(-1),
      m_bFailReads(false),
      m_bFailWrites(false),
      m_pDeleted(nullptr)
{
}

CMemoryChannel::~CMemoryChannel()
{
    // Lets a test that handed in a flag see that the channel was destroyed.
    if (m_pDeleted != nullptr) {
        *m_pDeleted = true;
    }
}

void CMemoryChannel::AddInput(const Bytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.push_back(bytes);
}

CMemoryChannel::Bytes CMemoryChannel::Written()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

CMemoryChannel::Bytes CMemoryChannel::TakeWritten()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes written;
    written.swap(m_written);
    return written;
}

int CMemoryChannel::WriteCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nWriteCalls;
}

void CMemoryChannel::SetWriteLimit(int limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nWriteLimit = limit;
}

void CMemoryChannel::SetWriteBudget(long long bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nWriteBudget = bytes;
}

void CMemoryChannel::FailReads(bool fail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFailReads = fail;
}

void CMemoryChannel::FailWrites(bool fail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFailWrites = fail;
}

int CMemoryChannel::ReadImp(int size, char* buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bFailReads) {
        return -1;
    }
    // No input reads as 0 bytes rather than an error; only FailReads gives -1.
    if (m_input.empty() || size <= 0) {
        return 0;
    }
    Bytes& chunk = m_input.front();
    // A read never crosses chunks: with chunks of 4 and 6 bytes and a size of 10, it returns 4,
    // and the next read returns 6.
    const int n = std::min(size, static_cast<int>(chunk.size()));
    memcpy(buffer, chunk.data(), static_cast<size_t>(n));
    chunk.erase(chunk.begin(), chunk.begin() + n);
    if (chunk.empty()) {
        m_input.pop_front();
    }
    return n;
}

int CMemoryChannel::WriteImp(int length, char* data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Calls are counted before the failure check, so failed writes count too.
    m_nWriteCalls++;
    if (m_bFailWrites) {
        return -1;
    }
    int n = length;
    if (m_nWriteLimit >= 0) {
        n = std::min(n, m_nWriteLimit);
    }
    // The limit caps each call and the budget caps all calls together: with limit 5 and budget 7,
    // two writes of 10 give 5 then 2, and later writes give 0.
    if (m_nWriteBudget >= 0) {
        n = static_cast<int>(std::min<long long>(n, m_nWriteBudget));
        m_nWriteBudget -= n;
    }
    m_written.insert(m_written.end(), data, data + n);
    return n;
}
