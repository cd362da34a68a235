/*
 * Base type checks: isA knows only its own name, and derived classes chain to it.
 */
#include "foundation/base/BaseObject.h"

#include <cstring>

#include "foundation/base/DesignError.h"

bool CBaseObject::isA(const char* className)
{
    return strcmp(className, "CBaseObject") == 0;
}

const char* CBaseObject::getType()
{
    return "CBaseObject";
}

void CBaseObject::checkType(const char* className, const char* file, int line)
{
    if (!isA(className)) {
        // The error is thrown as a heap pointer, so whoever catches it must delete it.
        throw new CDesignError("Invalid Object", file, line);
    }
}
