// The package-type table: for every package type (TID) of the front protocol, the field
// types its body may carry, each with the least and greatest number of occurrences. The
// rows and their field-use arrays are constant data fixed at compile time; they point to
// the descriptions m_Describe of the field types, which the table never reads. Any thread
// may read the table.
#ifndef VEMRA_FTDFIELD_PACKAGEDEFINE_H
#define VEMRA_FTDFIELD_PACKAGEDEFINE_H

class CFieldDescribe;

// One field type that a package type may carry.
struct TFieldUse
{
    int fid;                              // the FID of the type that fieldDescribe names
    const CFieldDescribe* fieldDescribe;  // that type's m_Describe
    int minOccur;                         // 0 or 1
    int maxOccur;                         // 1 or 1000
};

// One row of the table.
struct TPackageDefine
{
    unsigned int tid;
    int fieldUseCount;  // elements of fieldUse
    const TFieldUse* fieldUse;
};

const int FTD_PACKAGE_DEFINE_COUNT = 970;

// The rows in table order. A few TIDs have two rows; a lookup by TID finds the later.
extern const TPackageDefine FTDPackageDefines[FTD_PACKAGE_DEFINE_COUNT];

#endif
