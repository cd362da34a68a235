// A flow that can be written: phase, truncation and appending. Which threads may call
// depends on the implementation (CCachedFlow locks every call).
#ifndef VEMRA_FOUNDATION_DATASTRUCT_FLOW_H
#define VEMRA_FOUNDATION_DATASTRUCT_FLOW_H

#include "foundation/datastruct/ReadOnlyFlow.h"

class CFlow : public CReadOnlyFlow
{
public:
    virtual void SetCommPhaseNo(unsigned short phase) = 0;
    // Keeps only the first count records; false when that cannot be done.
    virtual bool Truncate(int count) = 0;
    // Stores a copy of length bytes; returns the new record's id, negative when refused.
    virtual int Append(const void* data, int length) = 0;
    // The flow's persisted record count, null when it has none.
    virtual int* GetCountPtr() = 0;
};

#endif
