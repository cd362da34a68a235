// Walks the field records of a body [start, end) without copying. A record whose length
// runs past end ends the walk (the records before it were delivered). Iterators hold
// pointers into the body: the body must outlive them and stay unchanged. One thread.
#ifndef VEMRA_FOUNDATION_UTILITY_FIELDITERATOR_H
#define VEMRA_FOUNDATION_UTILITY_FIELDITERATOR_H

#include "foundation/utility/FieldDescribe.h"

class CFieldIteratorBase
{
public:
    // filter null: every record matches; otherwise only records of its FID.
    CFieldIteratorBase(const char* start, const char* end, const CFieldDescribe* filter);

    // Moves to the next matching record; IsEnd() tells whether there is none.
    void Next();
    bool IsEnd() const { return m_pCurrent == nullptr; }

    unsigned short GetFieldID() const { return m_nFieldID; }
    unsigned short GetFieldLength() const { return m_nFieldLength; }
    // Content of the current record, null at the end.
    const char* GetFieldContent() const { return m_pCurrent; }

protected:
    unsigned short m_nFieldID;
    unsigned short m_nFieldLength;
    const CFieldDescribe* m_pFilter;
    const char* m_pEnd;
    const char* m_pRead;
    const char* m_pCurrent;
};

// The records of one field type.
class CNamedFieldIterator : public CFieldIteratorBase
{
public:
    CNamedFieldIterator(const char* start, const char* end, const CFieldDescribe* describe)
        : CFieldIteratorBase(start, end, describe)
    {
    }
    // Decodes the current record; returns the stream size, or 0 at the end.
    int Retrieve(void* record) const;
};

// Every record, whatever its FID; the caller picks the description from GetFieldID().
class CFieldTypeIterator : public CFieldIteratorBase
{
public:
    CFieldTypeIterator(const char* start, const char* end) : CFieldIteratorBase(start, end, nullptr)
    {
    }
    int Retrieve(const CFieldDescribe* describe, void* record) const;
};

#endif
