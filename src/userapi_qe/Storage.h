// CStorage<T>: an append-only store of records with up to ten ordered indexes. Records
// are copied into blocks of 16 and never move, so the address AppendData returns stays
// valid until Clear or destruction; every record is entered in every index.
//
// No lock: the owner serialises every access (the depth-market-data store is used only
// under the user API's market-data mutex).
#ifndef VEMRA_USERAPI_QE_STORAGE_H
#define VEMRA_USERAPI_QE_STORAGE_H

#include <vector>

#include "foundation/base/FatalError.h"
#include "foundation/datastruct/Index.h"

const int STORAGE_BLOCK_RECORDS = 16;
const int STORAGE_MAX_INDEXES = 10;

template <class T>
class CStorage
{
public:
    CStorage() : m_nIndexCount(0), m_nCount(0) {}
    virtual ~CStorage()
    {
        Clear();
        for (int i = 0; i < m_nIndexCount; i++) {
            delete m_indexes[i];
        }
    }

    CStorage(const CStorage&) = delete;
    CStorage& operator=(const CStorage&) = delete;

    // Copies record behind the last one, enters the copy in every index and returns it.
    T* AppendData(T& record)
    {
        if (m_nCount % STORAGE_BLOCK_RECORDS == 0) {
            m_blocks.push_back(new T[STORAGE_BLOCK_RECORDS]);
        }
        T* copy = &m_blocks.back()[m_nCount % STORAGE_BLOCK_RECORDS];
        *copy = record;
        m_nCount++;
        for (int i = 0; i < m_nIndexCount; i++) {
            m_indexes[i]->addObject(copy);
        }
        return copy;
    }

    // Frees every record and empties every index.
    void Clear()
    {
        for (int i = 0; i < m_nIndexCount; i++) {
            m_indexes[i]->clear();
        }
        for (T* block : m_blocks) {
            delete[] block;
        }
        m_blocks.clear();
        m_nCount = 0;
    }

    int GetCount() const { return m_nCount; }

protected:
    // Adds an index ordered by compare; only while the store is empty.
    CIndex* AddIndex(CIndex::CompareFunc compare)
    {
        if (m_nIndexCount >= STORAGE_MAX_INDEXES || m_nCount != 0) {
            RAISE_DESIGN_ERROR("storage index added beyond bounds or to a filled store");
        }
        m_indexes[m_nIndexCount] = new CIndex(compare);
        return m_indexes[m_nIndexCount++];
    }

private:
    CIndex* m_indexes[STORAGE_MAX_INDEXES];
    int m_nIndexCount;
    std::vector<T*> m_blocks;
    int m_nCount;
};

#endif
