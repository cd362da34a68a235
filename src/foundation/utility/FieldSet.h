// A package whose body is a run of field records, each a big-endian 2-byte FID, a
// big-endian 2-byte content length and the content (a record's stream form), with no
// gaps. Base of the FTDC package. Belongs to one thread at a time, like any package.
#ifndef VEMRA_FOUNDATION_UTILITY_FIELDSET_H
#define VEMRA_FOUNDATION_UTILITY_FIELDSET_H

#include "foundation/datastruct/Package.h"
#include "foundation/utility/FieldDescribe.h"

// Bytes of the header in front of every field record.
const int FIELD_HEADER_LENGTH = 4;

class CFieldSet : public CPackage
{
public:
    CFieldSet() {}
    ~CFieldSet() override {}

    // Appends a field record at the tail and returns the address of its content, which
    // the caller fills (normally with StructToStream). Refuses with null, writing
    // nothing, unless the record ends at least one byte before the buffer's end.
    char* AllocField(unsigned short fid, unsigned short length);

    // Encodes record with describe as a new field record; false when refused.
    bool AddField(const CFieldDescribe* describe, const void* record);

    // Decodes the first field record of describe's FID into record and returns the
    // stream size; 0 (record untouched) when there is none.
    int GetSingleField(const CFieldDescribe* describe, void* record);
};

#endif
