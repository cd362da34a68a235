/*
 * Keeps the trading day in a set of buffers chosen by publication age. Set reuses the buffer that
 * already holds the day, or else overwrites the least recently published one. Publish then stamps
 * that buffer and makes it the one Get returns.
 */
#include "userapi_qe/VemraTradingDayBuffers.h"

#include <cstring>

CVemraTradingDayBuffers::CVemraTradingDayBuffers()
    : m_days{}, m_published(0), m_publishedAt{}, m_clock(0)
{
}

void CVemraTradingDayBuffers::Set(const char* day)
{
    int target = -1;
    int oldest = 0;
    for (int i = 0; i < TRADING_DAY_BUFFERS; i++) {
        if (m_publishedAt[i] != 0 && memcmp(m_days[i], day, 8) == 0) {
            target = i;
            break;
        }
        // Buffers never written have stamp 0 and are taken first.
        if (m_publishedAt[i] < m_publishedAt[oldest]) {
            oldest = i;
        }
    }
    if (target < 0) {
        // The buffer published last is never the oldest: a reader's current day stays.
        target = oldest;
        memcpy(m_days[target], day, 8);
        m_days[target][8] = '\0';
    }
    Publish(target);
}

void CVemraTradingDayBuffers::Publish(int buffer)
{
    m_publishedAt[buffer] = ++m_clock;
    // The release store pairs with Get's acquire load, so a reader sees the copied text complete.
    m_published.store(buffer, std::memory_order_release);
    if (m_onPublishedForTest) {
        m_onPublishedForTest();
    }
}
