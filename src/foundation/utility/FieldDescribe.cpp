#include "foundation/utility/FieldDescribe.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "foundation/base/FatalError.h"

namespace {

bool CopyText(char* dest, const char* src, int room)
{
    size_t length = strlen(src);
    if (length >= static_cast<size_t>(room)) {
        return false;
    }
    memcpy(dest, src, length + 1);
    return true;
}

bool IsOpaqueName(const char* name)
{
    static const char* const names[] = {"CaptchaInfo", "FrontHandshakeData", "ApiHandshakeData",
                                        "ClientSystemInfo"};
    for (const char* opaque : names) {
        if (strcmp(name, opaque) == 0) {
            return true;
        }
    }
    return false;
}

bool IsSecretName(const char* name)
{
    static const char* const names[] = {"AuthCode", "AuthInfo", "Captcha", "Token"};
    for (const char* secret : names) {
        if (strcmp(name, secret) == 0) {
            return true;
        }
    }
    size_t length = strlen(name);
    if (length >= 3 && strcmp(name + length - 3, "Key") == 0) {
        return true;
    }
    static const char word[] = "password";
    for (size_t i = 0; i + sizeof(word) - 1 <= length; i++) {
        size_t j = 0;
        while (j < sizeof(word) - 1 && tolower(static_cast<unsigned char>(name[i + j])) == word[j]) {
            j++;
        }
        if (j == sizeof(word) - 1) {
            return true;
        }
    }
    return false;
}

int SizeOfType(int type, int size)
{
    switch (type) {
    case MT_STRING:
        return size > 0 ? size : -1;
    case MT_WORD:
        return 2;
    case MT_INT:
    case MT_FLOAT:
        return 4;
    case MT_DOUBLE:
        return 8;
    default:
        return size >= 0 ? size : -1;
    }
}

inline void Reverse2(char* dst, const char* src)
{
    uint16_t value;
    memcpy(&value, src, sizeof(value));
    value = __builtin_bswap16(value);
    memcpy(dst, &value, sizeof(value));
}

inline void Reverse4(char* dst, const char* src)
{
    uint32_t value;
    memcpy(&value, src, sizeof(value));
    value = __builtin_bswap32(value);
    memcpy(dst, &value, sizeof(value));
}

inline void Reverse8(char* dst, const char* src)
{
    uint64_t value;
    memcpy(&value, src, sizeof(value));
    value = __builtin_bswap64(value);
    memcpy(dst, &value, sizeof(value));
}

}  // namespace

void ChangeEndianCopy2(char* dst, const char* src)
{
    Reverse2(dst, src);
}

void ChangeEndianCopy4(char* dst, const char* src)
{
    Reverse4(dst, src);
}

void ChangeEndianCopy8(char* dst, const char* src)
{
    Reverse8(dst, src);
}

CFieldDescribe::CFieldDescribe(unsigned short fid, int structSize, const char* name,
                               const char* comment, void (*describe)())
    : m_FieldID(fid), m_StructSize(structSize), m_StreamSize(0), m_MemberCount(0)
{
    memset(m_Comment, 0, sizeof(m_Comment));
    memset(m_Name, 0, sizeof(m_Name));
    memset(m_Members, 0, sizeof(m_Members));
    if (structSize < 0 || !CopyText(m_Name, name, FIELD_NAME_LENGTH) ||
        !CopyText(m_Comment, comment, FIELD_COMMENT_LENGTH)) {
        RAISE_DESIGN_ERROR("Invalid field description");
    }
    if (describe != nullptr) {
        describe();
    }
}

void CFieldDescribe::SetupMember(int type, int structOffset, int size, const char* name)
{
    if (m_MemberCount >= FIELD_MAX_MEMBERS) {
        RAISE_DESIGN_ERROR("Too many members in field description");
    }
    if (SizeOfType(type, size) != size || structOffset < 0 || structOffset > m_StructSize - size) {
        RAISE_DESIGN_ERROR("Invalid member in field description");
    }
    TMemberDesc& member = m_Members[m_MemberCount];
    if (!CopyText(member.szName, name, FIELD_MEMBER_NAME_LENGTH)) {
        RAISE_DESIGN_ERROR("Member name too long in field description");
    }
    member.nType = type;
    member.nStructOffset = structOffset;
    member.nStreamOffset = m_StreamSize;
    member.nSize = size;
    member.bOpaque = type == MT_STRING && IsOpaqueName(name);
    member.bSecret = IsSecretName(name);
    m_StreamSize += size;
    m_MemberCount++;
}

void CFieldDescribe::StructToStream(const char* record, char* stream) const
{
    for (int i = 0; i < m_MemberCount; i++) {
        const TMemberDesc& member = m_Members[i];
        const char* from = record + member.nStructOffset;
        char* to = stream + member.nStreamOffset;
        switch (member.nType) {
        case MT_STRING:
            memcpy(to, from, static_cast<size_t>(member.nSize));
            break;
        case MT_WORD:
            Reverse2(to, from);
            break;
        case MT_INT:
        case MT_FLOAT:
            Reverse4(to, from);
            break;
        case MT_DOUBLE:
            Reverse8(to, from);
            break;
        default:
            break;
        }
    }
}

void CFieldDescribe::StreamToStruct(char* record, const char* stream, int length) const
{
    for (int i = 0; i < m_MemberCount; i++) {
        const TMemberDesc& member = m_Members[i];
        char* to = record + member.nStructOffset;
        const char* from = stream + member.nStreamOffset;
        if (member.nStreamOffset + member.nSize > length) {
            memset(to, 0, static_cast<size_t>(m_StructSize - member.nStructOffset));
            return;
        }
        switch (member.nType) {
        case MT_STRING:
            memcpy(to, from, static_cast<size_t>(member.nSize));
            // A received text never runs past its member.
            if (member.nSize > 1 && !member.bOpaque) {
                to[member.nSize - 1] = '\0';
            }
            break;
        case MT_WORD:
            Reverse2(to, from);
            break;
        case MT_INT:
        case MT_FLOAT:
            Reverse4(to, from);
            break;
        case MT_DOUBLE:
            Reverse8(to, from);
            break;
        default:
            break;
        }
    }
}
