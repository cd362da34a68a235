// Transactions: a CTransaction gathers the changes of one unit of work as resources
// (CResource), each able to commit and to roll back itself, and commits them all at
// once (by priority class, then in the order added) or rolls them back in reverse
// order. Save points (CTransactionSavePoint) mark positions to which a transaction can
// be rolled back partly; while a save point lies before a resource, committing first
// offers the resource to an earlier resource of the same owner (merge), which may
// absorb it.
//
// Ownership: a transaction owns the resources added to it and frees each through its
// free(). Save points come from one process-wide pool (CTransactionSavePoint::
// resourceList) and must be taken and given back in one stack order on one thread.
// No lock anywhere.
#ifndef VEMRA_FOUNDATION_UTILITY_TRANSACTION_H
#define VEMRA_FOUNDATION_UTILITY_TRANSACTION_H

#include <cstddef>
#include <vector>

#include "foundation/datastruct/MemoryStack.h"

class CTransactionSavePoint;

// merge() results.
const int RESOURCE_MERGED = 1;      // the earlier resource absorbed the later change
const int RESOURCE_NOT_MERGED = 2;  // go on searching
const int RESOURCE_STOP_MERGE = 3;  // stop a search that may not cross save points

class CResource
{
public:
    explicit CResource(void* owner = nullptr) : m_owner(owner) {}
    virtual ~CResource() = default;

    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Deletes the resource.
    virtual void free() { delete this; }
    // Called on an earlier resource with a later one of the same owner.
    virtual int merge(CResource* later) = 0;
    // 0 or below: committed first; 1: second; 2 or above: last.
    virtual int getPriority() { return 1; }
    // True for save points.
    virtual bool isControl() { return false; }

    void* getOwner() const { return m_owner; }

protected:
    void* m_owner;
};

class CTransaction : public CResource
{
public:
    CTransaction();
    // Rolls everything back and frees it.
    ~CTransaction() override;

    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;

    // The transaction owns resource from now on.
    void addResource(CResource* resource) { m_resources.push_back(resource); }

    // Walks the list from the last entry: save points are freed; while a save point
    // lies before an entry, an earlier entry of its owner may absorb it (mergeBack),
    // and the entry is then freed uncommitted. The rest are committed by class (see
    // getPriority), within a class in the order added, each committed then freed.
    // The list ends empty.
    void commit() override;
    // Rolls back and frees every entry, last first; the list ends empty.
    void rollback() override;
    int merge(CResource*) override { return RESOURCE_NOT_MERGED; }

    // Rolls back and frees the entries behind point, last first; point stays. A point
    // not in the list (or null) rolls back and frees every entry.
    virtual void rollbackToSavePoint(CTransactionSavePoint* point);
    // Appends point to the list.
    virtual void setSavePoint(CTransactionSavePoint* point);

    // Offers resource to the entries before index, nearest first; see commit().
    bool mergeBack(int index, CResource* resource, bool crossSavePoints);

    int getResourceCount() const { return static_cast<int>(m_resources.size()); }
    CResource* getResource(int index) const { return m_resources[static_cast<size_t>(index)]; }
    int getSavePointCount() const { return m_savePointCount; }

private:
    friend class CTransactionSavePoint;

    std::vector<CResource*> m_resources;
    int m_savePointCount;
};

class CTransactionSavePoint : public CResource
{
public:
    CTransactionSavePoint() : m_transaction(nullptr) {}
    // Lowers the save-point count of the transaction it is still bound to.
    ~CTransactionSavePoint() override;

    // Takes the next save point from the pool, binds it to transaction and appends it
    // there (setSavePoint); the transaction's save-point count grows by 1.
    static CTransactionSavePoint* alloc(CTransaction* transaction);

    void commit() override {}
    void rollback() override {}
    // Lowers the transaction's save-point count and gives the point back to the pool
    // (unbound); it is not deleted.
    void free() override;
    int merge(CResource*) override { return RESOURCE_STOP_MERGE; }
    bool isControl() override { return true; }

    CTransaction* getTransaction() const { return m_transaction; }

    static CMemoryStack<CTransactionSavePoint> resourceList;

private:
    CTransaction* m_transaction;
};

#endif
