// CIndexPackageFlow: a read-only flow that selects records of another flow. It holds a
// list of record ids of its under-flow; its record i is the under-flow's record with the
// i-th id of the list. The under-flow is not owned and must outlive its attachment.
// A new communication phase empties the list.
//
// Threads: no lock; the owner serialises every use.
#ifndef VEMRA_FOUNDATION_DATASTRUCT_INDEXPACKAGEFLOW_H
#define VEMRA_FOUNDATION_DATASTRUCT_INDEXPACKAGEFLOW_H

#include <cstddef>
#include <vector>

#include "foundation/datastruct/ReadOnlyFlow.h"

class CIndexPackageFlow : public CReadOnlyFlow
{
public:
    CIndexPackageFlow();
    // Reserves room for capacity ids.
    explicit CIndexPackageFlow(unsigned int capacity);
    ~CIndexPackageFlow() override;

    int GetCount() override;
    unsigned short GetCommPhaseNo() override;
    // The under-flow's record with the i-th id; -1 for i outside the list or without an
    // under-flow.
    int Get(int i, void* buffer, int length) override;
    // Takes flow's phase; the list is kept.
    virtual void AttachUnderFlow(CReadOnlyFlow* flow);
    // Returns the under-flow and forgets it.
    virtual CReadOnlyFlow* DeatchUnderFlow();
    // Keeps the first count ids when there are more; false for a negative count.
    virtual bool Truncate(int count);
    // Makes the list count ids long, cut or filled up with id 0; false for a negative
    // count.
    virtual bool Truncate1(int count);
    // Appends a record id; returns its position in the list.
    virtual int Append(int id);
    // A different phase empties the list; the same phase changes nothing.
    virtual void SetCommPhaseNo(unsigned short phase);

    // The i-th id of the list (i below GetCount()).
    int GetPackageIndex(int i) const { return static_cast<int>(m_ids[static_cast<size_t>(i)]); }

private:
    std::vector<unsigned int> m_ids;
    CReadOnlyFlow* m_pUnderFlow;
    unsigned int m_nCommPhaseNo;
};

#endif
