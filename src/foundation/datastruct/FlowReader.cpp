/*
 * A reader walks one flow record by record: AttachFlow sets the flow, the start id and the flow's
 * phase, and each GetNext first compares the flow's present phase with the remembered one,
 * restarting at id 0 when it differs, then copies record m_nNextId and advances only when the
 * flow's Get succeeded.
 */
#include "foundation/datastruct/FlowReader.h"

#include "foundation/datastruct/Package.h"

CFlowReader::CFlowReader() : m_pFlow(nullptr), m_nCommPhaseNo(0), m_nNextId(0)
{
}

CFlowReader::~CFlowReader()
{
    m_pFlow = nullptr;
}

void CFlowReader::AttachFlow(CReadOnlyFlow* flow, int startId)
{
    m_pFlow = flow;
    m_nNextId = startId;
    m_nCommPhaseNo = flow->GetCommPhaseNo();
}

CReadOnlyFlow* CFlowReader::DetachFlow()
{
    CReadOnlyFlow* flow = m_pFlow;
    m_pFlow = nullptr;
    return flow;
}

int CFlowReader::GetNext(void* buffer, int length)
{
    if (m_pFlow == nullptr) {
        return -1;
    }
    unsigned short phase = m_pFlow->GetCommPhaseNo();
    if (phase != m_nCommPhaseNo) {
        m_nCommPhaseNo = phase;
        m_nNextId = 0;
    }
    if (m_nNextId >= m_pFlow->GetCount()) {
        return -1;
    }
    int result = m_pFlow->Get(m_nNextId, buffer, length);
    // A failed Get leaves the id unchanged, so the next call tries the same record again.
    if (result >= 0) {
        m_nNextId++;
    }
    return result;
}

bool CFlowReader::IsAtEnd()
{
    return m_pFlow != nullptr && m_pFlow->GetCommPhaseNo() == m_nCommPhaseNo &&
           m_nNextId == m_pFlow->GetCount();
}

bool CFlowReader::GetNext(CPackage* package)
{
    int length = GetNext(package->Address(), package->Length());
    if (length < 0) {
        return false;
    }
    package->Truncate(length);
    package->ValidPackage();
    return true;
}
