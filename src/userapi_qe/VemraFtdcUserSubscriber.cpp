/*
 * Takes one sequence series' packages strictly in order and applies the query flow control.
 * HandleMessage accepts a package only when its sequence number is one above the counter flow's
 * count, hands it to the API, and only then appends it (header included when there is room) to the
 * counter flow. AddOneToFlow gates each query by the outstanding list and the per-second count.
 * The last package of a query response, other than the max-order-volume ones, frees the oldest
 * outstanding slot. m_mutex guards the outstanding list, the second count and every use of the
 * counter flow.
 */
#include "userapi_qe/VemraFtdcUserSubscriber.h"

#include <atomic>

#include "comm/ftdprotocol/FTDCPackage.h"
#include "foundation/datastruct/CounterFlow.h"
#include "foundation/datastruct/Flow.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"
#include "foundation/platform/MonotonicClock.h"
#include "ftdfield/FTDPackageTids.h"
#include "userapi_qe/RequestResult.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {
// Null means time() is used; it is atomic so a test can swap the clock while other threads read
// it.
std::atomic<time_t (*)()> g_secondsSource{nullptr};

time_t SystemSeconds()
{
    time_t (*source)() = g_secondsSource.load();
    return source != nullptr ? source() : time(nullptr);
}
}  // namespace

void CVemraFtdcUserSubscriber::SetSecondsSourceForTest(time_t (*source)())
{
    g_secondsSource.store(source);
}

CVemraFtdcUserSubscriber::CVemraFtdcUserSubscriber(CVemraFtdcUserApiImplBase* api, CFlow* flow,
                                                   unsigned short series)
    : m_pFlow(flow),
      m_sequenceSeries(series),
      m_pApi(api),
      m_resumeType(VEMRA_TERT_RESUME),
      m_maxInFlight(1),
      m_queryFreq(1),
      m_inFlightTimeout(30),
      m_countInSecond(0),
      m_currentSecond(0)
{
    if (series == TSS_DIALOG || series == TSS_QUERY) {
        CleanControl();
    }
}

CVemraFtdcUserSubscriber::~CVemraFtdcUserSubscriber()
{
}

void CVemraFtdcUserSubscriber::SetCommPhaseNo(unsigned short phase)
{
    CGuard<CMutex> guard(m_mutex);
    if (m_pFlow != nullptr) {
        m_pFlow->SetCommPhaseNo(phase);
    }
}

int CVemraFtdcUserSubscriber::GetReceivedCount()
{
    CGuard<CMutex> guard(m_mutex);
    return ReceivedCountLocked();
}

int CVemraFtdcUserSubscriber::ReceivedCountLocked()
{
    return m_pFlow != nullptr ? m_pFlow->GetCount() : 0;
}

// Login sequence numbers: restart gives 0, quick -1, none -2, and resume or any other value gives
// the received count; e.g. after 12 counted packages, resume gives 12.
int CVemraFtdcUserSubscriber::GetResumeSequenceNo()
{
    switch (m_resumeType) {
    case VEMRA_TERT_RESTART:
        return 0;
    case VEMRA_TERT_QUICK:
        return -1;
    case VEMRA_TERT_NONE:
        return -2;
    case VEMRA_TERT_RESUME:
    default:
        return GetReceivedCount();
    }
}

void CVemraFtdcUserSubscriber::MoveTo(int count)
{
    CGuard<CMutex> guard(m_mutex);
    if (m_pFlow != nullptr) {
        m_pFlow->Truncate(count);
    }
}

void CVemraFtdcUserSubscriber::HandleMessage(CFTDCPackage* package)
{
    VEMRA_ASSERT_IN_THREAD(m_pApi != nullptr ? m_pApi->GetReactor() : nullptr);
    bool expected;
    {
        CGuard<CMutex> guard(m_mutex);
        // In 64 bits, and never beyond the largest count the counter flow holds.
        const long long number = package->GetSequenceNumber();
        // The check is done in 64 bits so a large sequence number cannot wrap. With a count of 41,
        // only number 42 passes; a duplicate (41) or a gap (43) is dropped without being counted
        // or handed on.
        expected = number <= COUNTER_FLOW_MAX_COUNT &&
                   number == static_cast<long long>(ReceivedCountLocked()) + 1;
        unsigned int tid = package->GetTransactionId();
        // Only the last package of a query response frees a slot, and the max-order-volume
        // responses never do; the oldest outstanding query is the one removed.
        if (expected && m_sequenceSeries == TSS_QUERY && package->GetChain() == FTDC_CHAIN_LAST &&
            tid != TID_RspQryMaxOrderVolume && tid != TID_RspQryMaxOrderVolumeWithPrice &&
            !m_inFlight.empty()) {
            m_inFlight.pop_front();
        }
    }
    if (!expected) {
        return;
    }
    // The callbacks run before the package is counted, so GetReceivedCount does not include a
    // package that is still being handled.
    m_pApi->HandleResponse(package, m_sequenceSeries);
    // Not around the callbacks above: they may make requests, which take m_mutex.
    CGuard<CMutex> guard(m_mutex);
    if (m_pFlow != nullptr) {
        // Push exposes the FTDC header in front of the body so the stored record holds both, and
        // Pop restores the package for its caller; when Push gives null, the package is stored as
        // it stands.
        char* head = package->Push(FTDC_HEADER_LENGTH);
        if (head != nullptr) {
            m_pFlow->Append(head, package->Length());
            package->Pop(FTDC_HEADER_LENGTH);
        } else {
            m_pFlow->Append(package->Address(), package->Length());
        }
    }
}

int CVemraFtdcUserSubscriber::AddOneToFlow()
{
    CGuard<CMutex> guard(m_mutex);
    time_t now = SystemSeconds();
    uint64_t nowMs = CMonotonicClock::NowMs();
    // A full outstanding list refuses the query unless its oldest entry is more than
    // m_inFlightTimeout seconds old; e.g. with an entry sent at 1000 ms and a timeout of 30, it
    // still blocks at 31000 ms and is dropped at 31001 ms.
    if (m_inFlight.size() >= m_maxInFlight) {
        if (nowMs - m_inFlight.front().sentMs <= static_cast<uint64_t>(m_inFlightTimeout) * 1000) {
            return REQUEST_QUERY_OUTSTANDING;
        }
        m_inFlight.pop_front();
    }
    // Counts queries per second of the system clock. With m_queryFreq 1, a second query in the
    // same second gets the rate result, while the first query of a new second resets the count to
    // 1. An expired entry popped above stays popped even if the rate check then refuses.
    if (now == m_currentSecond) {
        if (m_countInSecond >= m_queryFreq) {
            return REQUEST_QUERY_RATE_REACHED;
        }
        m_countInSecond++;
    } else {
        m_countInSecond = 1;
        m_currentSecond = now;
    }
    // Records the monotonic send time; ReleaseNewestInFlight removes this entry if the package is
    // then refused.
    m_inFlight.push_back(TInFlight{nowMs});
    return REQUEST_ACCEPTED;
}

void CVemraFtdcUserSubscriber::ReleaseNewestInFlight()
{
    CGuard<CMutex> guard(m_mutex);
    if (!m_inFlight.empty()) {
        m_inFlight.pop_back();
    }
}

void CVemraFtdcUserSubscriber::CleanControl()
{
    CGuard<CMutex> guard(m_mutex);
    m_inFlight.clear();
    m_countInSecond = 0;
    m_currentSecond = 0;
}
