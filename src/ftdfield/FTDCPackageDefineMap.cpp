/*
 * Builds the global TID-to-row map from the package-type table while the library loads, and looks
 * rows up by TID, returning null for an unknown TID.
 */
#include "ftdfield/FTDCPackageDefineMap.h"

CFTDCPackageDefineMap g_FTDCPackageDefineMap(FTDPackageDefines, FTD_PACKAGE_DEFINE_COUNT);

CFTDCPackageDefineMap::CFTDCPackageDefineMap(const TPackageDefine* defines, int count)
    : CHashMap<unsigned int, const TPackageDefine*, HashInt>(53)
{
    for (int i = 0; i < count; i++) {
        Insert(defines[i].tid, &defines[i]);
    }
}

const TPackageDefine* CFTDCPackageDefineMap::Lookup(unsigned int tid)
{
    const TPackageDefine** row = Find(tid);
    return row != nullptr ? *row : nullptr;
}
