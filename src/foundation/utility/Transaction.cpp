/*
 * Keeps an ordered list of resources for one transaction and finishes them all together. Save
 * points are entries in that same list, and m_savePointCount tracks how many are live. Rollback
 * undoes entries from the newest back, either to a save point or through the whole list. Commit
 * first merges and groups the entries, then commits each group.
 */
#include "foundation/utility/Transaction.h"

#include <algorithm>

CMemoryStack<CTransactionSavePoint> CTransactionSavePoint::resourceList;

CTransaction::CTransaction() : CResource(nullptr), m_savePointCount(0)
{
}

CTransaction::~CTransaction()
{
    // Anything neither committed nor rolled back is rolled back when the transaction is destroyed.
    rollbackToSavePoint(nullptr);
    m_savePointCount = 0;
}

void CTransaction::commit()
{
    // Three priority groups, committed in order: priority 0 and below, then priority 1, then
    // priority 2 and above.
    std::vector<CResource*> classes[3];
    for (int index = static_cast<int>(m_resources.size()) - 1; index >= 0; --index) {
        CResource* resource = m_resources[static_cast<size_t>(index)];
        // Control entries are freed without being committed.
        if (resource->isControl()) {
            resource->free();
            continue;
        }
        // Merging is tried only while save points exist; a merged resource is freed because the
        // earlier entry now holds its work.
        if (m_savePointCount > 0 && mergeBack(index, resource, true)) {
            resource->free();
            continue;
        }
        int priority = resource->getPriority();
        classes[priority <= 0 ? 0 : (priority == 1 ? 1 : 2)].push_back(resource);
    }
    // The entries still before the walk's position are untouched until it ends, so a
    // merge target is never committed or freed before it is asked.
    m_resources.clear();
    m_savePointCount = 0;
    for (std::vector<CResource*>& group : classes) {
        // The walk went from newest to oldest, so reversing restores the original order within
        // each group.
        std::reverse(group.begin(), group.end());
        for (CResource* resource : group) {
            resource->commit();
            resource->free();
        }
    }
}

void CTransaction::rollback()
{
    rollbackToSavePoint(nullptr);
    m_savePointCount = 0;
}

void CTransaction::rollbackToSavePoint(CTransactionSavePoint* point)
{
    while (!m_resources.empty()) {
        CResource* resource = m_resources.back();
        // The save point itself is left in the list, so a later rollback can return to the same
        // point again.
        if (point != nullptr && resource == point) {
            return;
        }
        m_resources.pop_back();
        resource->rollback();
        resource->free();
    }
}

void CTransaction::setSavePoint(CTransactionSavePoint* point)
{
    m_resources.push_back(point);
}

bool CTransaction::mergeBack(int index, CResource* resource, bool crossSavePoints)
{
    // index is clamped to the list size, so indexing never goes past the end.
    if (index > static_cast<int>(m_resources.size())) {
        index = static_cast<int>(m_resources.size());
    }
    for (int i = index - 1; i >= 0; --i) {
        CResource* earlier = m_resources[static_cast<size_t>(i)];
        // An entry with no owner stops the search unless crossSavePoints is set.
        if (earlier->getOwner() == nullptr) {
            if (!crossSavePoints) {
                return false;
            }
            continue;
        }
        if (earlier->getOwner() != resource->getOwner()) {
            continue;
        }
        int result = earlier->merge(resource);
        if (result == RESOURCE_MERGED) {
            return true;
        }
        // Any other result moves the search on to still earlier entries.
        if (result == RESOURCE_STOP_MERGE && !crossSavePoints) {
            return false;
        }
    }
    return false;
}

CTransactionSavePoint::~CTransactionSavePoint()
{
    if (m_transaction != nullptr) {
        // A point already freed has a null m_transaction, so the count is never lowered twice.
        m_transaction->m_savePointCount--;
    }
}

CTransactionSavePoint* CTransactionSavePoint::alloc(CTransaction* transaction)
{
    CTransactionSavePoint* point = resourceList.alloc();
    point->m_transaction = transaction;
    // The point is appended, so it marks every resource added before it.
    transaction->setSavePoint(point);
    transaction->m_savePointCount++;
    return point;
}

void CTransactionSavePoint::free()
{
    if (m_transaction != nullptr) {
        m_transaction->m_savePointCount--;
        // Clearing the link keeps the destructor from lowering the count a second time.
        m_transaction = nullptr;
    }
    resourceList.free();
}
