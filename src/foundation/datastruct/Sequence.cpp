/*
 * Chains runtime type names up to CBaseObject: isA matches a class's own name or defers to its
 * base, and getType names the exact class. CMemorySequence keeps the current value in memory,
 * counting up from the start it is given.
 */
#include "foundation/datastruct/Sequence.h"

#include <cstring>

#include "foundation/utility/Logger.h"

CSequenceInterface::~CSequenceInterface()
{
    checkType("CSequenceInterface", __FILE__, __LINE__);
}

bool CSequenceInterface::isA(const char* className)
{
    return strcmp(className, "CSequenceInterface") == 0 || CBaseObject::isA(className);
}

const char* CSequenceInterface::getType()
{
    return "CSequenceInterface";
}

CMemorySequence::CMemorySequence(int start) : m_current(start), m_start(start)
{
}

CMemorySequence::~CMemorySequence()
{
    checkType("CMemorySequence", __FILE__, __LINE__);
}

bool CMemorySequence::isA(const char* className)
{
    return strcmp(className, "CMemorySequence") == 0 || CSequenceInterface::isA(className);
}

const char* CMemorySequence::getType()
{
    return "CMemorySequence";
}

void CMemorySequence::output(CLogger* logger, int indent)
{
    checkType("CMemorySequence", __FILE__, __LINE__);
    logger->output(indent, 0, "CMemorySequence:start=%d,current=%d", m_start, m_current);
}

int CMemorySequence::getNextValue()
{
    // Pre-increment: a sequence started at 5 first hands out 6.
    return ++m_current;
}

int CMemorySequence::getCurrentValue()
{
    return m_current;
}

void CMemorySequence::initValue(int value)
{
    // m_start stays as built and is seen only in output.
    m_current = value;
}
