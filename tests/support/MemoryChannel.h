// CMemoryChannel: a channel without a socket for tests of the layers above it. Reads
// are served from chunks the test queues (one chunk, or the part of it that fits, per
// read); writes are appended to a byte record, at most the write limit per call.
// Reads and writes can be made to fail. The select id is a made-up number, so the
// channel must never be polled by a running reactor.
// Any thread may call it; a mutex guards its state. It tells a flag when deleted.
#ifndef VEMRA_TESTS_SUPPORT_MEMORYCHANNEL_H
#define VEMRA_TESTS_SUPPORT_MEMORYCHANNEL_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "comm/network/Channel.h"

class CMemoryChannel : public CChannel
{
public:
    typedef std::vector<uint8_t> Bytes;

    explicit CMemoryChannel(TChannelType type = CT_TCP, int selectId = 4000);
    ~CMemoryChannel() override;

    void AddInput(const Bytes& bytes);
    // Bytes written so far; TakeWritten also forgets them.
    Bytes Written();
    Bytes TakeWritten();
    int WriteCalls();
    // Most bytes one write takes (0: the socket is full); negative: no limit.
    void SetWriteLimit(int limit);
    // Bytes the writes take in all from now on, then none (as a full socket); negative:
    // no such bound. Applies with the write limit.
    void SetWriteBudget(long long bytes);
    void FailReads(bool fail);
    void FailWrites(bool fail);
    // Set to true when the channel is deleted.
    void SetDeletedFlag(bool* flag) { m_pDeleted = flag; }

protected:
    int ReadImp(int size, char* buffer) override;
    int WriteImp(int length, char* data) override;
    bool AvailableImp() override { return true; }
    bool DisconnectImp() override { return false; }
    bool CheckConnectionImp() override { return true; }

private:
    std::mutex m_mutex;
    std::deque<Bytes> m_input;
    Bytes m_written;
    int m_nWriteCalls;
    int m_nWriteLimit;
    long long m_nWriteBudget;
    bool m_bFailReads;
    bool m_bFailWrites;
    bool* m_pDeleted;
};

#endif
