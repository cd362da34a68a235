/*
 * Presents chosen records of another flow as a flow of its own: Append adds an under-flow record
 * id, Get(i) looks up the i-th id and forwards the read to the under-flow, and a phase set to a
 * new value empties the list. E.g. after Append(7) and Append(3), Get(1) reads the under-flow's
 * record 3.
 */
#include "foundation/datastruct/IndexPackageFlow.h"

CIndexPackageFlow::CIndexPackageFlow() : m_pUnderFlow(nullptr), m_nCommPhaseNo(0)
{
}

CIndexPackageFlow::CIndexPackageFlow(unsigned int capacity)
    : m_pUnderFlow(nullptr), m_nCommPhaseNo(0)
{
    m_ids.reserve(capacity);
}

CIndexPackageFlow::~CIndexPackageFlow() = default;

int CIndexPackageFlow::GetCount()
{
    return static_cast<int>(m_ids.size());
}

unsigned short CIndexPackageFlow::GetCommPhaseNo()
{
    return static_cast<unsigned short>(m_nCommPhaseNo);
}

int CIndexPackageFlow::Get(int i, void* buffer, int length)
{
    if (m_pUnderFlow == nullptr || i < 0 || i >= GetCount()) {
        return -1;
    }
    return m_pUnderFlow->Get(static_cast<int>(m_ids[static_cast<size_t>(i)]), buffer, length);
}

void CIndexPackageFlow::AttachUnderFlow(CReadOnlyFlow* flow)
{
    m_pUnderFlow = flow;
    m_nCommPhaseNo = flow->GetCommPhaseNo();
}

CReadOnlyFlow* CIndexPackageFlow::DeatchUnderFlow()
{
    CReadOnlyFlow* flow = m_pUnderFlow;
    m_pUnderFlow = nullptr;
    return flow;
}

bool CIndexPackageFlow::Truncate(int count)
{
    if (count < 0) {
        return false;
    }
    // Truncate never lengthens the list; a count at or above the size changes nothing and still
    // returns true.
    if (count < GetCount()) {
        m_ids.resize(static_cast<size_t>(count));
    }
    return true;
}

bool CIndexPackageFlow::Truncate1(int count)
{
    if (count < 0) {
        return false;
    }
    // Unlike Truncate, a larger count adds ids of 0, which name the under-flow's record 0.
    m_ids.resize(static_cast<size_t>(count), 0);
    return true;
}

int CIndexPackageFlow::Append(int id)
{
    m_ids.push_back(static_cast<unsigned int>(id));
    return static_cast<int>(m_ids.size()) - 1;
}

void CIndexPackageFlow::SetCommPhaseNo(unsigned short phase)
{
    if (phase == m_nCommPhaseNo) {
        return;
    }
    m_ids.clear();
    m_nCommPhaseNo = phase;
}
