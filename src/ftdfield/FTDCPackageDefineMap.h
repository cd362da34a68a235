// The package-type table indexed by TID: a 53-bucket hash map from TID to row. Rows are
// entered in array order, each in front of its chain, so where a TID has two rows a
// lookup finds the later one. The map points into the rows and never owns them.
// g_FTDCPackageDefineMap is built from FTDPackageDefines while the library loads (it
// reads only each row's tid and address, so it needs no other static object first) and
// is read-only afterwards: any thread may look up without a lock.
#ifndef VEMRA_FTDFIELD_FTDCPACKAGEDEFINEMAP_H
#define VEMRA_FTDFIELD_FTDCPACKAGEDEFINEMAP_H

#include "foundation/datastruct/HashMap.h"
#include "ftdfield/PackageDefine.h"

class CFTDCPackageDefineMap : public CHashMap<unsigned int, const TPackageDefine*, HashInt>
{
public:
    // Enters the first count rows of defines (none when count <= 0).
    CFTDCPackageDefineMap(const TPackageDefine* defines, int count);

    // The row a TID names, null when none has it.
    const TPackageDefine* Lookup(unsigned int tid);
};

extern CFTDCPackageDefineMap g_FTDCPackageDefineMap;

#endif
