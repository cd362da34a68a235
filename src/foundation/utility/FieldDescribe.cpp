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

// Copies size (>= 1) bytes with fixed-size moves, writing nothing outside [dst, dst + size).
inline void CopyRun(char* dst, const char* src, int size)
{
    if (size >= 16) {
        const char* lastSrc = src + size - 16;
        char* lastDst = dst + size - 16;
        while (src < lastSrc) {
            memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        }
        memcpy(lastDst, lastSrc, 16);
    } else if (size >= 8) {
        uint64_t head, tail;
        memcpy(&head, src, 8);
        memcpy(&tail, src + size - 8, 8);
        memcpy(dst, &head, 8);
        memcpy(dst + size - 8, &tail, 8);
    } else if (size >= 4) {
        uint32_t head, tail;
        memcpy(&head, src, 4);
        memcpy(&tail, src + size - 4, 4);
        memcpy(dst, &head, 4);
        memcpy(dst + size - 4, &tail, 4);
    } else if (size >= 2) {
        uint16_t head, tail;
        memcpy(&head, src, 2);
        memcpy(&tail, src + size - 2, 2);
        memcpy(dst, &head, 2);
        memcpy(dst + size - 2, &tail, 2);
    } else {
        *dst = *src;
    }
}

bool Overlaps(const TMemberDesc& a, const TMemberDesc& b)
{
    return a.nStructOffset < b.nStructOffset + b.nSize && b.nStructOffset < a.nStructOffset + a.nSize;
}

bool WritesRecord(const TMemberDesc& member)
{
    return member.nType >= MT_STRING && member.nType <= MT_DOUBLE;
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
    : m_FieldID(fid), m_StructSize(structSize), m_StreamSize(0), m_MemberCount(0), m_OpCount(0),
      m_CopyEnd(0), m_Swap2End(0), m_Swap4End(0), m_TerminatorCount(0), m_bOrderedDecode(false)
{
    memset(m_Comment, 0, sizeof(m_Comment));
    memset(m_Name, 0, sizeof(m_Name));
    memset(m_Members, 0, sizeof(m_Members));
    memset(m_Ops, 0, sizeof(m_Ops));
    memset(m_Terminators, 0, sizeof(m_Terminators));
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
    AddToPlan(member);
    m_StreamSize += size;
    m_MemberCount++;
}

void CFieldDescribe::AddToPlan(const TMemberDesc& member)
{
    if (!WritesRecord(member)) {
        return;
    }
    for (int i = 0; i < m_MemberCount && !m_bOrderedDecode; i++) {
        m_bOrderedDecode = WritesRecord(m_Members[i]) && Overlaps(m_Members[i], member);
    }
    switch (member.nType) {
    case MT_STRING:
        if (member.nSize > 1 && !member.bOpaque) {
            m_Terminators[m_TerminatorCount++] = member.nStructOffset + member.nSize - 1;
        }
        if (AddOp(m_CopyEnd, member)) {
            m_CopyEnd++;
            m_Swap2End++;
            m_Swap4End++;
        }
        break;
    case MT_WORD:
        if (AddOp(m_Swap2End, member)) {
            m_Swap2End++;
            m_Swap4End++;
        }
        break;
    case MT_INT:
    case MT_FLOAT:
        if (AddOp(m_Swap4End, member)) {
            m_Swap4End++;
        }
        break;
    default:  // MT_DOUBLE
        AddOp(m_OpCount, member);
        break;
    }
}

bool CFieldDescribe::AddOp(int at, const TMemberDesc& member)
{
    const int groupStart[] = {0, m_CopyEnd, m_Swap2End, m_Swap4End};
    int group = at == m_CopyEnd ? 0 : at == m_Swap2End ? 1 : at == m_Swap4End ? 2 : 3;
    if (at > groupStart[group]) {
        TFieldCodecOp& last = m_Ops[at - 1];
        const int lastStruct = last.nStructOffset + (last.nCount - 1) * last.nStructStep;
        const int lastStream = last.nStreamOffset + (last.nCount - 1) * last.nStreamStep;
        const int structStep = member.nStructOffset - lastStruct;
        const int streamStep = member.nStreamOffset - lastStream;
        // Text following a single text run without a gap on both sides lengthens the run;
        // the members between them in the stream, if any, have no bytes.
        if (member.nType == MT_STRING && last.nCount == 1 && structStep == last.nSize &&
            streamStep == last.nSize) {
            last.nSize += member.nSize;
            return false;
        }
        if (member.nSize == last.nSize &&
            (last.nCount == 1 || (structStep == last.nStructStep && streamStep == last.nStreamStep))) {
            last.nStructStep = structStep;
            last.nStreamStep = streamStep;
            last.nCount++;
            return false;
        }
    }
    memmove(&m_Ops[at + 1], &m_Ops[at], sizeof(m_Ops[0]) * static_cast<size_t>(m_OpCount - at));
    TFieldCodecOp& op = m_Ops[at];
    op.nStructOffset = member.nStructOffset;
    op.nStreamOffset = member.nStreamOffset;
    op.nSize = member.nSize;
    op.nCount = 1;
    op.nStructStep = 0;
    op.nStreamStep = 0;
    m_OpCount++;
    return true;
}

namespace {

// Runs the steps [op, end) from source to target; toStream tells the direction, convert
// moves one element.
template <void (*convert)(char*, const char*)>
inline const TFieldCodecOp* RunSteps(const TFieldCodecOp* op, const TFieldCodecOp* end,
                                     char* target, const char* source, bool toStream)
{
    for (; op != end; ++op) {
        const char* from = source + (toStream ? op->nStructOffset : op->nStreamOffset);
        char* to = target + (toStream ? op->nStreamOffset : op->nStructOffset);
        const int fromStep = toStream ? op->nStructStep : op->nStreamStep;
        const int toStep = toStream ? op->nStreamStep : op->nStructStep;
        for (int k = op->nCount; k > 0; k--) {
            convert(to, from);
            from += fromStep;
            to += toStep;
        }
    }
    return end;
}

inline const TFieldCodecOp* RunCopies(const TFieldCodecOp* op, const TFieldCodecOp* end,
                                      char* target, const char* source, bool toStream)
{
    for (; op != end; ++op) {
        const char* from = source + (toStream ? op->nStructOffset : op->nStreamOffset);
        char* to = target + (toStream ? op->nStreamOffset : op->nStructOffset);
        const int fromStep = toStream ? op->nStructStep : op->nStreamStep;
        const int toStep = toStream ? op->nStreamStep : op->nStructStep;
        const int size = op->nSize;
        for (int k = op->nCount; k > 0; k--) {
            CopyRun(to, from, size);
            from += fromStep;
            to += toStep;
        }
    }
    return end;
}

}  // namespace

void CFieldDescribe::StructToStream(const char* record, char* stream) const
{
    // Every step writes its own stream bytes, so the order of the steps does not matter.
    const TFieldCodecOp* op = RunCopies(m_Ops, m_Ops + m_CopyEnd, stream, record, true);
    op = RunSteps<Reverse2>(op, m_Ops + m_Swap2End, stream, record, true);
    op = RunSteps<Reverse4>(op, m_Ops + m_Swap4End, stream, record, true);
    RunSteps<Reverse8>(op, m_Ops + m_OpCount, stream, record, true);
}

void CFieldDescribe::StreamToStruct(char* record, const char* stream, int length) const
{
    if (length < m_StreamSize || m_bOrderedDecode) {
        StreamToStructInOrder(record, stream, length);
        return;
    }
    // Whole stream, and no two members share record bytes: the order of the steps does
    // not matter.
    const TFieldCodecOp* op = RunCopies(m_Ops, m_Ops + m_CopyEnd, record, stream, false);
    // A received text never runs past its member.
    for (int i = 0; i < m_TerminatorCount; i++) {
        record[m_Terminators[i]] = '\0';
    }
    op = RunSteps<Reverse2>(op, m_Ops + m_Swap2End, record, stream, false);
    op = RunSteps<Reverse4>(op, m_Ops + m_Swap4End, record, stream, false);
    RunSteps<Reverse8>(op, m_Ops + m_OpCount, record, stream, false);
}

void CFieldDescribe::StreamToStructInOrder(char* record, const char* stream, int length) const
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

