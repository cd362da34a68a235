// CTimeMeter adds up the milliseconds spent between matching start() and stop() calls;
// nested calls count once (only the outermost pair is timed). Elapsed time is read from
// the monotonic millisecond clock, so changes of the time of day do not distort it.
// A meter that is not allowed measures and checks nothing. The name is not owned.
// No lock: one thread uses a meter at a time.
#ifndef VEMRA_FOUNDATION_UTILITY_TIMEMETER_H
#define VEMRA_FOUNDATION_UTILITY_TIMEMETER_H

#include <cstdint>
#include <cstdio>

#include "foundation/base/BaseObject.h"

class CTimeMeter : public CBaseObject
{
public:
    CTimeMeter(const char* name, int allowed);
    ~CTimeMeter() override;

    // The outermost start takes the time and counts one call.
    void start();
    // Design error "Time meter havn't started" with no start open. The outermost stop
    // counts one more call and adds the time since its start (32-bit difference).
    void stop();
    void allow(int allowed) { m_allowed = allowed; }

    int getTime() const { return m_total; }
    int getCallCount() const { return m_callCount; }
    const char* getName() const { return m_name; }

    // "%s havn't stopped\n" while a start is open, then
    // "%s time: %d milliseconds %d calls\n".
    void display(FILE* file);

    bool isA(const char* className) override;
    // "CTimeMeter[%s]=%d" (name, total) at indent, level 0.
    void output(CLogger* logger, int indent = 0) override;
    const char* getType() override;

private:
    const char* m_name;
    int m_total;
    int m_depth;
    int64_t m_startedAt;
    int m_allowed;
    int m_callCount;
};

#endif
