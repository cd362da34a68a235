// Reads a flow in order from a start id. Notices a phase change of the flow and then
// starts again at id 0. Does not own the flow. Belongs to one thread (the reactor's).
#ifndef VEMRA_FOUNDATION_DATASTRUCT_FLOWREADER_H
#define VEMRA_FOUNDATION_DATASTRUCT_FLOWREADER_H

#include "foundation/datastruct/ReadOnlyFlow.h"

class CPackage;

class CFlowReader
{
public:
    CFlowReader();
    virtual ~CFlowReader();

    CFlowReader(const CFlowReader&) = delete;
    CFlowReader& operator=(const CFlowReader&) = delete;

    void AttachFlow(CReadOnlyFlow* flow, int startId);
    CReadOnlyFlow* DetachFlow();

    // Copies the next record into buffer and advances; returns its length, -1 when
    // detached or nothing is left, or what the flow's Get returned on failure.
    int GetNext(void* buffer, int length);
    // Reads the next record into package's window (at most its current length), cuts
    // the window to the record and lets the package parse its header (ValidPackage).
    // False when no record was read.
    bool GetNext(CPackage* package);

    // True when every record of the flow's present phase has been read (false when
    // detached): the flow's next record is the next one read.
    bool IsAtEnd();

    int GetId() const { return m_nNextId; }
    void SetId(int id) { m_nNextId = id; }

private:
    CReadOnlyFlow* m_pFlow;
    unsigned short m_nCommPhaseNo;
    int m_nNextId;
};

#endif
