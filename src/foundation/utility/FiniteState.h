// CFiniteState: a finite-state machine of at most 32 states. Bit t of transitions[s]
// allows the step from state s to state t; shiftAction() is called on every step
// before the state changes, for derived machines to act on. The transition masks and
// the state names are owned by the caller and must outlive the machine.
// No lock: one thread drives a machine at a time.
#ifndef VEMRA_FOUNDATION_UTILITY_FINITESTATE_H
#define VEMRA_FOUNDATION_UTILITY_FINITESTATE_H

#include "foundation/base/BaseObject.h"

const int FINITE_STATE_MAX_STATES = 32;

class CFiniteState : public CBaseObject
{
public:
    // Design error "invalid finite state machine" for a state count above 32 or an
    // initial state outside 0 .. stateCount - 1.
    CFiniteState(int stateCount, const int* transitions, const char* const* stateNames,
                 int initialState);
    ~CFiniteState() override = default;

    bool isA(const char* className) override;
    // "CFiniteState" at indent, then each state's name at indent + 1, the current
    // state's line followed by "*"; all level 0 but the "*" (plain output).
    void output(CLogger* logger, int indent = 0) override;
    const char* getType() override;

    // False (state kept) for a target outside the machine, the current state, or a step
    // the current state's mask does not allow; else shiftAction, the step, true.
    bool shiftState(int target);
    int getState() const { return m_state; }

    virtual void shiftAction(int from, int to);

private:
    int m_stateCount;
    const int* m_transitions;
    const char* const* m_stateNames;
    int m_state;
};

#endif
