// CVemraTradingDayBuffers: the user API's trading day as text that readers may keep a
// pointer to. Owns 64 buffers of 9 bytes; Get gives the buffer published last.
//
// Guarantee: the text behind a pointer Get gave is not rewritten until 64 days other
// than its own have been published after it was taken, whatever the order of the days
// (new ones or ones seen before). A day still held in a buffer is published from that
// buffer again; a new one is written to the buffer published least recently, which
// for a pointer's buffer to be chosen needs the 63 others and the new day, all
// different, to have been published after it. No day is held twice.
//
// Threads: Set on one thread at a time (construction, then the API reactor thread);
// Get on any thread, without a lock. Set writes the whole text before it publishes the
// buffer (release store, acquire load), so a reader sees the new day whole or the one
// before it, never an empty, torn or older one.
#ifndef VEMRA_USERAPI_QE_VEMRATRADINGDAYBUFFERS_H
#define VEMRA_USERAPI_QE_VEMRATRADINGDAYBUFFERS_H

#include <atomic>
#include <functional>

const int TRADING_DAY_BUFFERS = 64;

class CVemraTradingDayBuffers
{
public:
    CVemraTradingDayBuffers();

    CVemraTradingDayBuffers(const CVemraTradingDayBuffers&) = delete;
    CVemraTradingDayBuffers& operator=(const CVemraTradingDayBuffers&) = delete;

    // The day published last ("" before the first Set).
    const char* Get() const { return m_days[m_published.load(std::memory_order_acquire)]; }
    // The first 8 characters of day become the published day.
    void Set(const char* day);

private:
    // Makes buffer the one Get gives (its text complete before).
    void Publish(int buffer);

    // Test seam, reached through CTradingDayTestAccess (tests/support): called on the
    // writer's thread by Publish, just after the buffer is published.
    friend struct CTradingDayTestAccess;
    std::function<void()> m_onPublishedForTest;

    char m_days[TRADING_DAY_BUFFERS][9];
    std::atomic<int> m_published;
    // Writer's thread only: when each buffer was last published (0: never written),
    // counted by m_clock.
    unsigned long m_publishedAt[TRADING_DAY_BUFFERS];
    unsigned long m_clock;
};

#endif
