/*
 * Walks a body of field records forward, header by header, and stops on the first record whose FID
 * passes the filter; Retrieve then decodes that record's content with a description.
 */
#include "foundation/utility/FieldIterator.h"

#include "foundation/utility/Coding.h"

CFieldIteratorBase::CFieldIteratorBase(const char* start, const char* end,
                                       const CFieldDescribe* filter)
    : m_nFieldID(0),
      m_nFieldLength(0),
      m_pFilter(filter),
      m_pEnd(end),
      m_pRead(start),
      m_pCurrent(nullptr)
{
    // Positions on the first matching record right away, so IsEnd is valid just after
    // construction.
    Next();
}

void CFieldIteratorBase::Next()
{
    m_pCurrent = nullptr;
    if (m_pRead == nullptr || m_pEnd == nullptr) {
        return;
    }
    // Fewer than 4 bytes cannot hold a header, so 1 to 3 trailing bytes end the walk silently.
    while (m_pEnd - m_pRead >= 4) {
        const unsigned char* header = reinterpret_cast<const unsigned char*>(m_pRead);
        m_nFieldID = DecodeBig16(header);
        m_nFieldLength = DecodeBig16(header + 2);
        m_pRead += 4;
        // Example: 10 bytes after the header but a length of 12 moves the read position to end, so
        // later Next calls stop too.
        if (m_pEnd - m_pRead < m_nFieldLength) {
            // Damaged body: nothing after this point is trusted.
            m_pRead = m_pEnd;
            return;
        }
        const char* content = m_pRead;
        m_pRead += m_nFieldLength;
        if (m_pFilter == nullptr || m_nFieldID == m_pFilter->GetFieldID()) {
            m_pCurrent = content;
            return;
        }
    }
}

int CNamedFieldIterator::Retrieve(void* record) const
{
    if (m_pCurrent == nullptr) {
        return 0;
    }
    // The received length bounds the decode, so a short record zeroes the tail of record.
    m_pFilter->StreamToStruct(static_cast<char*>(record), m_pCurrent, m_nFieldLength);
    return m_pFilter->GetStreamSize();
}

int CFieldTypeIterator::Retrieve(const CFieldDescribe* describe, void* record) const
{
    if (m_pCurrent == nullptr) {
        return 0;
    }
    describe->StreamToStruct(static_cast<char*>(record), m_pCurrent, m_nFieldLength);
    return describe->GetStreamSize();
}
