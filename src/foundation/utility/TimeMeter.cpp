/*
 * Wraps a running total around the monotonic clock. m_depth lets nested start/stop pairs share the
 * outermost timing, and m_allowed turns every measurement off, including the check for a missing
 * start.
 */
#include "foundation/utility/TimeMeter.h"

#include <cstring>

#include "foundation/base/FatalError.h"
#include "foundation/platform/MonotonicClock.h"
#include "foundation/utility/Logger.h"

CTimeMeter::CTimeMeter(const char* name, int allowed)
    : m_name(name), m_total(0), m_depth(0), m_startedAt(0), m_allowed(allowed), m_callCount(0)
{
}

CTimeMeter::~CTimeMeter()
{
    checkType("CTimeMeter", __FILE__, __LINE__);
}

void CTimeMeter::start()
{
    if (!m_allowed) {
        return;
    }
    // A nested start only deepens the count; the outer start time is kept unchanged.
    if (m_depth > 0) {
        ++m_depth;
        return;
    }
    m_startedAt = static_cast<int64_t>(CMonotonicClock::NowMs());
    // The call count grows here and again in the outer stop, so one timed pair adds two.
    ++m_callCount;
    m_depth = 1;
}

void CTimeMeter::stop()
{
    if (!m_allowed) {
        return;
    }
    if (m_depth <= 0) {
        RAISE_DESIGN_ERROR("Time meter havn't started");
    }
    if (m_depth > 1) {
        --m_depth;
        return;
    }
    ++m_callCount;
    uint32_t now = static_cast<uint32_t>(CMonotonicClock::NowMs());
    // Subtraction in 32 bits stays correct across a wrap of the clock's low bits: a start at
    // 4294967290 and a stop at 5 add 11 ms.
    m_total += static_cast<int>(now - static_cast<uint32_t>(m_startedAt));
    m_depth = 0;
}

void CTimeMeter::display(FILE* file)
{
    // The total shown excludes the span that is still open.
    if (m_depth > 0) {
        fprintf(file, "%s havn't stopped\n", m_name);
    }
    fprintf(file, "%s time: %d milliseconds %d calls\n", m_name, m_total, m_callCount);
}

bool CTimeMeter::isA(const char* className)
{
    return strcmp(className, "CTimeMeter") == 0 || CBaseObject::isA(className);
}

const char* CTimeMeter::getType()
{
    return "CTimeMeter";
}

void CTimeMeter::output(CLogger* logger, int indent)
{
    checkType("CTimeMeter", __FILE__, __LINE__);
    logger->output(indent, 0, "CTimeMeter[%s]=%d", m_name, m_total);
}
