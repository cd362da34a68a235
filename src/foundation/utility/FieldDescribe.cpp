/*
 * Describes a fixed record layout member by member and converts records to a packed stream and
 * back. Texts are copied as they are, and 2-, 4- and 8-byte numbers are byte-reversed. Stream
 * offsets follow the order of the SetupMember calls, with no gaps. Each SetupMember call also
 * merges its member into a plan of ops kept in four contiguous sections (copies, then 2-, 4- and
 * 8-byte swaps), where adjacent members join into longer or strided runs. After the describe
 * callback returns, the constructor calls PrepareShuffle, which on x86 with SSSE3 builds 16-byte
 * shuffle chunks for each direction; where no chunks are built, the ops are used.
 */
#include "foundation/utility/FieldDescribe.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "foundation/base/FatalError.h"
#include "foundation/utility/CopyText.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FIELD_CODEC_SHUFFLE 1
#endif

namespace {

// Opaque text members get no terminator on decode and are masked in debug dumps; the match is
// exact and case-sensitive.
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

// Example: "NewPassword" matches through the case-insensitive "password" scan and "ApiKey" through
// the case-sensitive suffix check, while "apikey" matches neither.
bool IsSecretName(const char* name)
{
    static const char* const names[] = {"AuthCode",  "AuthInfo", "Captcha", "Token",  "FirstOTP",
                                        "SecondOTP", "Text",     "PIN",     "BookPsw"};
    for (const char* secret : names) {
        if (strcmp(name, secret) == 0) {
            return true;
        }
    }
    size_t length = strlen(name);
    if (length >= 3 &&
        (strcmp(name + length - 3, "Key") == 0 || strcmp(name + length - 3, "Pwd") == 0)) {
        return true;
    }
    static const char word[] = "password";
    // sizeof(word) - 1 is the 8 letters without the terminator; the bound keeps name[i + j] inside
    // the name.
    for (size_t i = 0; i + sizeof(word) - 1 <= length; i++) {
        size_t j = 0;
        while (j < sizeof(word) - 1 &&
               tolower(static_cast<unsigned char>(name[i + j])) == word[j]) {
            j++;
        }
        if (j == sizeof(word) - 1) {
            return true;
        }
    }
    return false;
}

// Returns the size SetupMember insists on: the fixed width for numbers, the given size for a
// positive text size and for other codes from 0 up. Example: MT_INT with size 8 gives 4 and is
// refused.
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
    // The whole value is read before anything is written, so dst may equal src, and memcpy keeps
    // unaligned addresses legal.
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

// Copies size bytes, sizeof(TWord) <= size <= 2 * sizeof(TWord), as two possibly
// overlapping words: the first and the last of the run. Both are read before either is
// written.
template <class TWord>
inline void CopyHeadAndTail(char* dst, const char* src, int size)
{
    TWord head, tail;
    memcpy(&head, src, sizeof(TWord));
    // Example: size 12 with 8-byte words reads bytes 0-7 and 4-11, so bytes 4-7 are written twice
    // with the same value.
    memcpy(&tail, src + size - sizeof(TWord), sizeof(TWord));
    memcpy(dst, &head, sizeof(TWord));
    memcpy(dst + size - sizeof(TWord), &tail, sizeof(TWord));
}

// Copies size (>= 1) bytes with fixed-size moves, writing nothing outside [dst, dst + size).
inline void CopyRun(char* dst, const char* src, int size)
{
    // Example: size 40 copies bytes 0-15 and 16-31 in the loop and then 24-39 as the final block;
    // size 16 skips the loop entirely.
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
        CopyHeadAndTail<uint64_t>(dst, src, size);
    } else if (size >= 4) {
        CopyHeadAndTail<uint32_t>(dst, src, size);
    } else if (size >= 2) {
        CopyHeadAndTail<uint16_t>(dst, src, size);
    } else {
        *dst = *src;
    }
}

bool Overlaps(const TMemberDesc& a, const TMemberDesc& b)
{
    // The ranges are half-open in the record, so a zero-size member overlaps nothing and members
    // that only touch do not overlap.
    return a.nStructOffset < b.nStructOffset + b.nSize &&
           b.nStructOffset < a.nStructOffset + a.nSize;
}

bool WritesRecord(const TMemberDesc& member)
{
    // Members of other type codes take stream bytes but get no op, and decoding leaves their
    // record bytes alone.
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
    : m_FieldID(fid),
      m_StructSize(structSize),
      m_StreamSize(0),
      m_MemberCount(0),
      m_OpCount(0),
      m_CopyEnd(0),
      m_Swap2End(0),
      m_Swap4End(0),
      m_TerminatorCount(0),
      m_bOrderedDecode(false),
      m_bShuffleEncode(false),
      m_bShuffleDecode(false),
      m_EncodeGroups(),
      m_DecodeGroups()
{
    memset(m_Comment, 0, sizeof(m_Comment));
    memset(m_Name, 0, sizeof(m_Name));
    memset(m_Members, 0, sizeof(m_Members));
    // m_Ops, m_Terminators and m_ShuffleChunks are written before they are read; left
    // alone here, the unused part of a static description stays untouched memory.
    if (structSize < 0 || !CopyWholeText(m_Name, name) || !CopyWholeText(m_Comment, comment)) {
        RAISE_DESIGN_ERROR("Invalid field description");
    }
    // Without a callback the description has no members and no shuffle chunks. PrepareShuffle runs
    // after the callback returns, so it sees the members as they stand at that point.
    if (describe != nullptr) {
        describe();
        PrepareShuffle();
    }
}

void CFieldDescribe::SetupMember(int type, int structOffset, int size, const char* name)
{
    if (m_MemberCount >= FIELD_MAX_MEMBERS) {
        RAISE_DESIGN_ERROR("Too many members in field description");
    }
    // The member must lie wholly inside the record: in a 20-byte record a 4-byte member may start
    // at 16 but not at 17.
    if (SizeOfType(type, size) != size || structOffset < 0 || structOffset > m_StructSize - size) {
        RAISE_DESIGN_ERROR("Invalid member in field description");
    }
    TMemberDesc& member = m_Members[m_MemberCount];
    if (!CopyWholeText(member.szName, name)) {
        RAISE_DESIGN_ERROR("Member name too long in field description");
    }
    member.nType = type;
    member.nStructOffset = structOffset;
    // Stream offsets are the running total, so the stream holds the members back to back in call
    // order.
    member.nStreamOffset = m_StreamSize;
    member.nSize = size;
    member.bOpaque = type == MT_STRING && IsOpaqueName(name);
    // Any type can be secret, but only texts can be opaque.
    member.bSecret = IsSecretName(name);
    // A new member makes existing chunks stale, so the codec uses the ops until PrepareShuffle
    // runs again.
    m_bShuffleEncode = false;
    m_bShuffleDecode = false;
    // AddToPlan runs before the count grows, so its overlap scan sees only earlier members.
    AddToPlan(member);
    m_StreamSize += size;
    m_MemberCount++;
}

void CFieldDescribe::AddToPlan(const TMemberDesc& member)
{
    if (!WritesRecord(member)) {
        return;
    }
    // Once any two record-writing members share record bytes, decoding has to go member by member
    // so that later members win; the flag is never cleared.
    for (int i = 0; i < m_MemberCount && !m_bOrderedDecode; i++) {
        m_bOrderedDecode = WritesRecord(m_Members[i]) && Overlaps(m_Members[i], member);
    }
    switch (member.nType) {
    case MT_STRING:
        if (member.nSize > 1 && !member.bOpaque) {
            // Only the last byte is forced to zero; a one-byte text keeps its value.
            m_Terminators[m_TerminatorCount++] = member.nStructOffset + member.nSize - 1;
        }
        // Ops stay in four contiguous sections: copies in [0, m_CopyEnd), then 2-byte swaps up to
        // m_Swap2End, 4-byte swaps up to m_Swap4End and 8-byte swaps up to m_OpCount. An op
        // inserted into one section shifts the later sections, so their ends each move up by one.
        if (AddOp(0, m_CopyEnd, member)) {
            m_CopyEnd++;
            m_Swap2End++;
            m_Swap4End++;
        }
        break;
    case MT_WORD:
        if (AddOp(m_CopyEnd, m_Swap2End, member)) {
            m_Swap2End++;
            m_Swap4End++;
        }
        break;
    case MT_INT:
    case MT_FLOAT:
        if (AddOp(m_Swap2End, m_Swap4End, member)) {
            m_Swap4End++;
        }
        break;
    default:  // MT_DOUBLE
        AddOp(m_Swap4End, m_OpCount, member);
        break;
    }
}

bool CFieldDescribe::AddOp(int groupStart, int at, const TMemberDesc& member)
{
    if (at > groupStart) {
        // Only the last op of the section can absorb the member.
        TFieldCodecOp& last = m_Ops[at - 1];
        // These are the positions of the run's last element in the record and in the stream.
        const int lastStruct = last.nStructOffset + (last.nCount - 1) * last.nStructStep;
        const int lastStream = last.nStreamOffset + (last.nCount - 1) * last.nStreamStep;
        const int structStep = member.nStructOffset - lastStruct;
        const int streamStep = member.nStreamOffset - lastStream;
        // Text following a single text run without a gap on both sides lengthens the run;
        // the members between them in the stream, if any, have no bytes.
        if (member.nType == MT_STRING && last.nCount == 1 && structStep == last.nSize &&
            streamStep == last.nSize) {
            // Example: char[8] texts at record 0 and 8 and stream 0 and 8 become one 16-byte copy.
            last.nSize += member.nSize;
            return false;
        }
        // Example: ints at record 4, 8 and 12 and stream 0, 4 and 8: the second sets both steps to
        // 4 with count 2, and the third matches those steps and makes count 3. A run of two or
        // more accepts only its own steps.
        if (member.nSize == last.nSize && (last.nCount == 1 || (structStep == last.nStructStep &&
                                                                streamStep == last.nStreamStep))) {
            last.nStructStep = structStep;
            last.nStreamStep = streamStep;
            last.nCount++;
            return false;
        }
    }
    // Shifts the ops from at to the end up one slot to open the insert position.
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

// Values of a shuffle source map besides a source index.
const short SOURCE_KEEP = -1;  // record byte no member writes
const short SOURCE_ZERO = -2;  // text terminator

// SSSE3 byte shuffles give zero for an index with the high bit set. Both marks have that bit, and
// INDEX_KEEP differs from INDEX_ZERO so the keep mask can find it.
const unsigned char INDEX_ZERO = 0x80;
const unsigned char INDEX_KEEP = 0xC0;

bool CanShuffle()
{
#ifdef FIELD_CODEC_SHUFFLE
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

#ifdef FIELD_CODEC_SHUFFLE
// Builds the chunks [chunk, end) of the target from the source; Second: the chunks use
// their second window; Keep: some target bytes stay as they are.
template <bool Second, bool Keep>
__attribute__((target("ssse3"))) inline void ShuffleChunks(const TFieldShuffleChunk* chunk,
                                                           const TFieldShuffleChunk* end,
                                                           char* target, const char* source)
{
    const __m128i keepIndex = _mm_set1_epi8(static_cast<char>(INDEX_KEEP));
    for (; chunk != end; ++chunk) {
        // This is an aligned load, so the index arrays must sit on 16-byte boundaries.
        const __m128i firstIndex =
            _mm_load_si128(reinterpret_cast<const __m128i*>(chunk->FirstIndex));
        __m128i value = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + chunk->nFirstWindow)),
            firstIndex);
        if (Second) {
            const __m128i secondIndex =
                _mm_load_si128(reinterpret_cast<const __m128i*>(chunk->SecondIndex));
            // Lanes taken from the second window carry INDEX_ZERO in the first index and the other
            // way round, so ORing the two shuffles merges them without clashes.
            value = _mm_or_si128(value,
                                 _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                      source + chunk->nSecondWindow)),
                                                  secondIndex));
        }
        __m128i* to = reinterpret_cast<__m128i*>(target + chunk->nOffset);
        if (Keep) {
            // Lanes marked INDEX_KEEP compare equal and give all-ones masks that pick the target's
            // current byte. The target is read before the store, so those bytes come back
            // unchanged.
            value = _mm_or_si128(
                value, _mm_and_si128(_mm_loadu_si128(to), _mm_cmpeq_epi8(firstIndex, keepIndex)));
        }
        // The last chunk of a target may overlap the one before it; the shared bytes come from the
        // same map, so the second write repeats the first.
        _mm_storeu_si128(to, value);
    }
}

// Runs the four groups of chunks of one direction, starting at chunks.
__attribute__((target("ssse3"))) void ShuffleGroups(const TFieldShuffleChunk* chunks, int begin,
                                                    const int* groupEnds, char* target,
                                                    const char* source)
{
    // groupEnds hold absolute chunk indices: group 0 uses one window, group 1 two windows, group 2
    // one window with kept bytes, and group 3 both.
    ShuffleChunks<false, false>(chunks + begin, chunks + groupEnds[0], target, source);
    ShuffleChunks<true, false>(chunks + groupEnds[0], chunks + groupEnds[1], target, source);
    ShuffleChunks<false, true>(chunks + groupEnds[1], chunks + groupEnds[2], target, source);
    ShuffleChunks<true, true>(chunks + groupEnds[2], chunks + groupEnds[3], target, source);
}
#endif

// Runs the steps [op, end) from source to target; toStream tells the direction, convert
// moves one element.
template <void (*convert)(char*, const char*)>
inline const TFieldCodecOp* RunSteps(const TFieldCodecOp* op, const TFieldCodecOp* end,
                                     char* target, const char* source, bool toStream)
{
    for (; op != end; ++op) {
        // Encoding reads record offsets and writes stream offsets; decoding swaps them, and each
        // side uses its own step.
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

void CFieldDescribe::PrepareShuffle()
{
    m_bShuffleEncode = false;
    m_bShuffleDecode = false;
    // Both directions share m_ShuffleChunks, so the chunks each side needs must fit together.
    // Example: a 40-byte stream and a 48-byte record need 3 + 3 chunks.
    const int streamChunks = (m_StreamSize + 15) / 16;
    const int structChunks = (m_StructSize + 15) / 16;
    // Windows are 16 bytes wide, so both sides need at least 16 bytes.
    if (m_StreamSize < 16 || m_StructSize < 16 ||
        streamChunks + structChunks > FIELD_SHUFFLE_CHUNKS || !CanShuffle()) {
        return;
    }
    short source[FIELD_SHUFFLE_CHUNKS * 16];

    // Every stream byte comes from one record byte, unless a member of another type code
    // holds stream bytes, which encoding leaves as they are.
    bool covered = true;
    for (int i = 0; i < m_MemberCount; i++) {
        const TMemberDesc& member = m_Members[i];
        // Back-to-back members fill every stream byte, so when covered holds, every entry the
        // encode build reads has been set.
        covered = covered && (WritesRecord(member) || member.nSize == 0);
        for (int k = 0; k < member.nSize && WritesRecord(member); k++) {
            // Numbers are mapped in reverse: an int at record 8 and stream 4 maps stream byte 4 to
            // record byte 11 and stream byte 7 to record byte 8.
            source[member.nStreamOffset + k] = static_cast<short>(
                member.nType == MT_STRING ? member.nStructOffset + k
                                          : member.nStructOffset + member.nSize - 1 - k);
        }
    }
    int count = 0;
    m_bShuffleEncode =
        covered && AddShuffleChunks(source, m_StreamSize, m_StructSize, &count, m_EncodeGroups);
    // A failed build resets count and zeroes the groups, so the decode chunks start at index 0 and
    // m_EncodeGroups[3] still marks that start.
    if (!m_bShuffleEncode) {
        count = 0;
        memset(m_EncodeGroups, 0, sizeof(m_EncodeGroups));
    }

    // With overlapping members StreamToStruct always decodes in order, so no decode chunks are
    // built.
    if (m_bOrderedDecode) {
        return;
    }
    for (int i = 0; i < m_StructSize; i++) {
        source[i] = SOURCE_KEEP;
    }
    for (int i = 0; i < m_MemberCount; i++) {
        const TMemberDesc& member = m_Members[i];
        for (int k = 0; k < member.nSize && WritesRecord(member); k++) {
            source[member.nStructOffset + k] = static_cast<short>(
                member.nType == MT_STRING ? member.nStreamOffset + k
                                          : member.nStreamOffset + member.nSize - 1 - k);
        }
    }
    for (int i = 0; i < m_TerminatorCount; i++) {
        // These are set after the member bytes so that the last text byte becomes zero instead of
        // its stream byte, as in the op path.
        source[m_Terminators[i]] = SOURCE_ZERO;
    }
    m_bShuffleDecode = AddShuffleChunks(source, m_StructSize, m_StreamSize, &count, m_DecodeGroups);
}

// Appends at *count the chunks that build size bytes from sourceSize bytes by the map
// source, in the four groups, and sets groupEnds; a chunk whose bytes all stay as they
// are is left out. False when some 16 bytes draw on more than two windows.
bool CFieldDescribe::AddShuffleChunks(const short* source, int size, int sourceSize, int* count,
                                      int* groupEnds)
{
    TFieldShuffleChunk chunks[FIELD_SHUFFLE_CHUNKS];
    int groups[FIELD_SHUFFLE_CHUNKS];
    int built = 0;
    for (int start = 0; start < size; start += 16) {
        // The last block is pulled back to end at size: size 40 gives blocks at 0, 16 and 24.
        const int offset = start + 16 <= size ? start : size - 16;
        const short* map = source + offset;
        int low = sourceSize;
        int high = -1;
        bool keepAny = false;
        bool keepAll = true;
        for (int i = 0; i < 16; i++) {
            keepAny = keepAny || map[i] == SOURCE_KEEP;
            keepAll = keepAll && map[i] == SOURCE_KEEP;
            if (map[i] >= 0) {
                low = map[i] < low ? map[i] : low;
                high = map[i] > high ? map[i] : high;
            }
        }
        if (keepAll) {
            continue;
        }
        TFieldShuffleChunk& chunk = chunks[built];
        // The first window starts at the lowest source byte, pulled back so it stays inside the
        // source; a block with only zero and keep marks gets window 0.
        const int firstWindow = high < 0 ? 0 : (low < sourceSize - 16 ? low : sourceSize - 16);
        // A second window is needed when the highest source byte falls outside the first, and it
        // ends on that byte. Example: with a 64-byte source and bytes 2 to 40 used, the windows
        // are 2-17 and 25-40, and a lane mapped to byte 20 fails the whole build.
        const bool second = high - firstWindow >= 16;
        const int secondWindow = second ? high - 15 : firstWindow;
        // The group code adds 1 for a second window and 2 for kept bytes.
        groups[built++] = (second ? 1 : 0) + (keepAny ? 2 : 0);
        chunk.nFirstWindow = static_cast<unsigned short>(firstWindow);
        chunk.nSecondWindow = static_cast<unsigned short>(secondWindow);
        chunk.nOffset = static_cast<unsigned short>(offset);
        chunk.nReserved = 0;
        for (int i = 0; i < 16; i++) {
            chunk.FirstIndex[i] = INDEX_ZERO;
            chunk.SecondIndex[i] = INDEX_ZERO;
            if (map[i] == SOURCE_KEEP) {
                chunk.FirstIndex[i] = INDEX_KEEP;
            } else if (map[i] >= firstWindow && map[i] < firstWindow + 16) {
                chunk.FirstIndex[i] = static_cast<unsigned char>(map[i] - firstWindow);
            } else if (second && map[i] >= secondWindow && map[i] < secondWindow + 16) {
                chunk.SecondIndex[i] = static_cast<unsigned char>(map[i] - secondWindow);
            } else if (map[i] != SOURCE_ZERO) {
                return false;
            }
        }
    }
    // Nothing is written to m_ShuffleChunks or *count before this point, so a failed build leaves
    // them as they were.
    int added = *count;
    // Chunks are appended grouped by code, keeping their order within each group.
    for (int group = 0; group < 4; group++) {
        for (int i = 0; i < built; i++) {
            if (groups[i] == group) {
                m_ShuffleChunks[added++] = chunks[i];
            }
        }
        groupEnds[group] = added;
    }
    *count = added;
    return true;
}

void CFieldDescribe::StructToStream(const char* record, char* stream) const
{
#ifdef FIELD_CODEC_SHUFFLE
    if (m_bShuffleEncode) {
        ShuffleGroups(m_ShuffleChunks, 0, m_EncodeGroups, stream, record);
        return;
    }
#endif
    // Every step writes its own stream bytes, so the order of the steps does not matter.
    const TFieldCodecOp* op = RunCopies(m_Ops, m_Ops + m_CopyEnd, stream, record, true);
    op = RunSteps<Reverse2>(op, m_Ops + m_Swap2End, stream, record, true);
    op = RunSteps<Reverse4>(op, m_Ops + m_Swap4End, stream, record, true);
    RunSteps<Reverse8>(op, m_Ops + m_OpCount, stream, record, true);
}

void CFieldDescribe::StreamToStruct(char* record, const char* stream, int length) const
{
    // A short stream, or members that share record bytes, needs the member-by-member path.
    if (length < m_StreamSize || m_bOrderedDecode) {
        StreamToStructInOrder(record, stream, length);
        return;
    }
#ifdef FIELD_CODEC_SHUFFLE
    if (m_bShuffleDecode) {
        // Decode chunks follow the encode chunks, which end at m_EncodeGroups[3].
        ShuffleGroups(m_ShuffleChunks, m_EncodeGroups[3], m_DecodeGroups, record, stream);
        return;
    }
#endif
    // Whole stream, and no two members share record bytes: the order of the steps does
    // not matter.
    const TFieldCodecOp* op = RunCopies(m_Ops, m_Ops + m_CopyEnd, record, stream, false);
    // A received text never runs past its member.
    for (int i = 0; i < m_TerminatorCount; i++) {
        // These writes come after the copies, which would otherwise put the stream's last text
        // byte back.
        record[m_Terminators[i]] = '\0';
    }
    op = RunSteps<Reverse2>(op, m_Ops + m_Swap2End, record, stream, false);
    op = RunSteps<Reverse4>(op, m_Ops + m_Swap4End, record, stream, false);
    RunSteps<Reverse8>(op, m_Ops + m_OpCount, record, stream, false);
}

void CFieldDescribe::StreamToStructInOrder(char* record, const char* stream, int length) const
{
    // Members are decoded in declaration order, so where they overlap, the later member's bytes
    // win.
    for (int i = 0; i < m_MemberCount; i++) {
        const TMemberDesc& member = m_Members[i];
        char* to = record + member.nStructOffset;
        const char* from = stream + member.nStreamOffset;
        // Example: a 10-byte stream and a 4-byte member at stream offset 8 stop here. The record
        // is zeroed from that member's record offset to its end, and no member after it is
        // decoded.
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
