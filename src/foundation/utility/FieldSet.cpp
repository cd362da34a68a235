/*
 * Appends framed field records at the package tail and finds them again by scanning from head to
 * tail with a filtered iterator.
 */
#include "foundation/utility/FieldSet.h"

#include "foundation/utility/FieldIterator.h"

char* CFieldSet::AllocField(unsigned short fid, unsigned short length)
{
    if (m_pPackageBuffer == nullptr) {
        return nullptr;
    }
    const char* end = m_pPackageBuffer->Data() + m_pPackageBuffer->Length();
    // Needs strictly more room than header plus content: with 20 bytes left, a 16-byte content (20
    // with its header) is refused and 21 bytes suffice.
    if (end - m_pTail <= static_cast<long>(length) + FIELD_HEADER_LENGTH) {
        return nullptr;
    }
    unsigned char* header = reinterpret_cast<unsigned char*>(m_pTail);
    header[0] = static_cast<unsigned char>(fid >> 8);
    header[1] = static_cast<unsigned char>(fid);
    header[2] = static_cast<unsigned char>(length >> 8);
    header[3] = static_cast<unsigned char>(length);
    char* content = m_pTail + FIELD_HEADER_LENGTH;
    m_pTail = content + length;
    return content;
}

bool CFieldSet::AddField(const CFieldDescribe* describe, const void* record)
{
    // The length travels in 2 bytes, so a longer stream form cannot be framed.
    if (describe->GetStreamSize() > 0xFFFF) {
        return false;
    }
    char* content =
        AllocField(describe->GetFieldID(), static_cast<unsigned short>(describe->GetStreamSize()));
    if (content == nullptr) {
        return false;
    }
    describe->StructToStream(static_cast<const char*>(record), content);
    return true;
}

int CFieldSet::GetSingleField(const CFieldDescribe* describe, void* record)
{
    // Returns after the first record with the description's FID; later ones are not read.
    CNamedFieldIterator it(m_pHead, m_pTail, describe);
    return it.Retrieve(record);
}
