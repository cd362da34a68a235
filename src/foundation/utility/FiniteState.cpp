/*
 * Implements a state machine whose steps are allowed by per-state bit masks; each accepted step
 * first calls a hook that derived machines override.
 */
#include "foundation/utility/FiniteState.h"

#include <cstring>

#include "foundation/base/FatalError.h"
#include "foundation/utility/Logger.h"

CFiniteState::CFiniteState(int stateCount, const int* transitions, const char* const* stateNames,
                           int initialState)
    : m_stateCount(stateCount),
      m_transitions(transitions),
      m_stateNames(stateNames),
      m_state(initialState)
{
    if (stateCount > FINITE_STATE_MAX_STATES || initialState < 0 || initialState >= stateCount) {
        RAISE_DESIGN_ERROR("invalid finite state machine");
    }
}

bool CFiniteState::isA(const char* className)
{
    return strcmp(className, "CFiniteState") == 0 || CBaseObject::isA(className);
}

const char* CFiniteState::getType()
{
    return "CFiniteState";
}

void CFiniteState::output(CLogger* logger, int indent)
{
    checkType("CFiniteState", __FILE__, __LINE__);
    logger->output(indent, 0, "CFiniteState");
    for (int state = 0; state < m_stateCount; ++state) {
        logger->output(indent + 1, 0, "%s", m_stateNames[state]);
        // The star goes through plain output, which adds no newline, so it ends the current
        // state's line.
        if (state == m_state) {
            logger->output("*");
        }
    }
}

bool CFiniteState::shiftState(int target)
{
    if (target < 0 || target >= m_stateCount || target == m_state) {
        return false;
    }
    // The unsigned shift lets bit 31 be tested, and target stays below 32 because the state count
    // is at most 32. Example: transitions[0] == 6 allows 0 to 1 and 0 to 2 only.
    if (((static_cast<unsigned int>(m_transitions[m_state]) >> target) & 1u) == 0) {
        return false;
    }
    // Runs while m_state still holds the old state.
    shiftAction(m_state, target);
    m_state = target;
    return true;
}

void CFiniteState::shiftAction(int, int)
{
}
