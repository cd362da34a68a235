// The reading side of a flow: an append-only sequence of byte records numbered from 0,
// tagged with a communication phase number (a new phase empties the flow). Which
// threads may call depends on the implementation (CCachedFlow locks every call).
#ifndef VEMRA_FOUNDATION_DATASTRUCT_READONLYFLOW_H
#define VEMRA_FOUNDATION_DATASTRUCT_READONLYFLOW_H

class CReadOnlyFlow
{
public:
    virtual ~CReadOnlyFlow() {}
    // Number of records, which is also the id the next record gets.
    virtual int GetCount() = 0;
    virtual unsigned short GetCommPhaseNo() = 0;
    // Copies record id (below GetCount()) into buffer of length bytes and returns its
    // length; negative when the record cannot be had.
    virtual int Get(int id, void* buffer, int length) = 0;
};

#endif
