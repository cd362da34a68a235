#include "comm/compressprotocol/CompressUtil.h"

#include "foundation/base/FatalError.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The bytes are classified with SSE2 where the target has it, else a word at a time; the
// tests build the word form too, by defining VEMRA_ZERO_RUN_WORDS.
#if defined(__SSE2__) && !defined(VEMRA_ZERO_RUN_WORDS)
#define VEMRA_ZERO_RUN_SSE2 1
#include <emmintrin.h>
#endif

namespace {

const unsigned long kLongestRun = 15;
// The coder and the expander classify bytes a chunk at a time, one bit of a word for each byte.
const unsigned long kChunk = 64;
// Plain bytes are copied, and codes of 15 zeros or runs of zeros filled, this many at a time.
const unsigned long kBlock = 16;

#if defined(VEMRA_ZERO_RUN_SSE2)

// The 16 bytes at bytes.
__m128i LoadBlock(const unsigned char* bytes, unsigned long block)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + kBlock * block));
}

// 0xFF for each byte of a block that is 0xE0..0xEF, 0 for any other.
__m128i EscapedBytes(__m128i block)
{
    return _mm_cmpeq_epi8(_mm_and_si128(block, _mm_set1_epi8(static_cast<char>(0xF0))),
                          _mm_set1_epi8(static_cast<char>(0xE0)));
}

// The bits of a block's bytes of 0xFF (the first byte the lowest bit), at their place in
// the chunk.
uint64_t BlockBits(__m128i matches, unsigned long block)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(matches)))
           << (kBlock * block);
}

// Bit i set when byte i of the kChunk at bytes is zero.
uint64_t ZeroBits(const unsigned char* bytes)
{
    uint64_t bits = 0;
    for (unsigned long block = 0; block < kChunk / kBlock; block++) {
        bits |= BlockBits(_mm_cmpeq_epi8(LoadBlock(bytes, block), _mm_setzero_si128()), block);
    }
    return bits;
}

// Bit i set when byte i of the kChunk at bytes is 0xE0..0xEF.
uint64_t EscapedBits(const unsigned char* bytes)
{
    uint64_t bits = 0;
    for (unsigned long block = 0; block < kChunk / kBlock; block++) {
        bits |= BlockBits(EscapedBytes(LoadBlock(bytes, block)), block);
    }
    return bits;
}

// Whether any of the kChunk bytes at bytes is 0xE0..0xEF.
bool AnyEscaped(const unsigned char* bytes)
{
    __m128i any = _mm_setzero_si128();
    for (unsigned long block = 0; block < kChunk / kBlock; block++) {
        any = _mm_or_si128(any, EscapedBytes(LoadBlock(bytes, block)));
    }
    return _mm_movemask_epi8(any) != 0;
}

// A block of zeros kept in a register across a walk (the empty asm keeps it from being
// made again at each use).
__m128i ZeroBlock()
{
    __m128i zero = _mm_setzero_si128();
    asm("" : "+x"(zero));
    return zero;
}

void StoreBlock(unsigned char* at, __m128i block)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), block);
}

// Walking set bits with no extension, clearing or test around the instructions as the
// builtins get. FirstBit: false when bits is 0, else true with position that of the
// lowest set bit. NextBit: clears bit position of bits, then as FirstBit.
bool FirstBit(uint64_t bits, unsigned long& position)
{
    bool none;
    asm("bsf{q %2, %0| %0, %2}" : "=r"(position), "=@ccz"(none) : "rm"(bits));
    return !none;
}

bool NextBit(uint64_t& bits, unsigned long& position)
{
    bool none;
    asm("btr{q %1, %0| %0, %1}\n\tbsf{q %0, %1| %1, %0}"
        : "+r"(bits), "+r"(position), "=@ccz"(none));
    return !none;
}

// EscapedBits of the first blocks (1..4) of the chunk at bytes, and in literal bit i set
// when byte i is 0xE0, from one load of each block; the bits of the other blocks clear.
void ClassBits(const unsigned char* bytes, unsigned long blocks, uint64_t& escaped,
               uint64_t& literal)
{
    escaped = 0;
    literal = 0;
    for (unsigned long block = 0; block < blocks; block++) {
        const __m128i bytesOf = LoadBlock(bytes, block);
        escaped |= BlockBits(EscapedBytes(bytesOf), block);
        literal |=
            BlockBits(_mm_cmpeq_epi8(bytesOf, _mm_set1_epi8(static_cast<char>(0xE0))), block);
    }
}

// The count of bytes 0xE1..0xEF that end the block at bytes, and in zeros the sum of their
// low nibbles.
unsigned long TopRun(const unsigned char* bytes, unsigned long& zeros)
{
    // Loaded from kTop + count: 0 for the first kBlock - count bytes, 0xFF for the last count.
    static const unsigned char kTop[2 * kBlock] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                   0,    0,    0,    0,    0,    0,    0,    0,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i block = LoadBlock(bytes, 0);
    const __m128i runs = _mm_andnot_si128(
        _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(0xE0))), EscapedBytes(block));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(runs)) & 0xFFFFu;
    const unsigned long count =
        others == 0 ? kBlock : kBlock - 1 - (31u ^ static_cast<unsigned>(__builtin_clz(others)));
    const __m128i nibbles =
        _mm_and_si128(_mm_and_si128(block, _mm_set1_epi8(0x0F)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTop + count)));
    const __m128i sums = _mm_sad_epu8(nibbles, _mm_setzero_si128());
    zeros = static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
            static_cast<unsigned>(_mm_extract_epi16(sums, 4));
    return count;
}

#else

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte in memory is the lowest");

const uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
const uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ULL;
const uint64_t kEscapedNibbles = 0xE0E0E0E0E0E0E0E0ULL;

// Bit k set when byte k of word is zero.
uint64_t ZeroBytes(uint64_t word)
{
    // The high bit of each byte that is zero (no carry crosses a byte), then bit 8k + 7
    // gathered to bit k.
    const uint64_t high = ~(((word & kLowBits) + kLowBits) | word | kLowBits);
    return ((high >> 7) * 0x0102040810204080ULL) >> 56;
}

uint64_t LoadWord(const unsigned char* bytes, unsigned long word)
{
    uint64_t value;
    memcpy(&value, bytes + sizeof(value) * word, sizeof(value));
    return value;
}

// Bit i set when byte i of the kChunk at bytes is zero.
uint64_t ZeroBits(const unsigned char* bytes)
{
    uint64_t bits = 0;
    for (unsigned long word = 0; word < kChunk / sizeof(uint64_t); word++) {
        bits |= ZeroBytes(LoadWord(bytes, word)) << (8 * word);
    }
    return bits;
}

// Bit i set when byte i of the kChunk at bytes is 0xE0..0xEF.
uint64_t EscapedBits(const unsigned char* bytes)
{
    uint64_t bits = 0;
    for (unsigned long word = 0; word < kChunk / sizeof(uint64_t); word++) {
        bits |= ZeroBytes((LoadWord(bytes, word) & kHighNibbles) ^ kEscapedNibbles) << (8 * word);
    }
    return bits;
}

// Whether any of the kChunk bytes at bytes is 0xE0..0xEF.
bool AnyEscaped(const unsigned char* bytes)
{
    // (value - 0x01..) & ~value has a high bit set exactly when value has a zero byte.
    uint64_t any = 0;
    for (unsigned long word = 0; word < kChunk / sizeof(uint64_t); word++) {
        const uint64_t value = (LoadWord(bytes, word) & kHighNibbles) ^ kEscapedNibbles;
        any |= (value - 0x0101010101010101ULL) & ~value;
    }
    return (any & 0x8080808080808080ULL) != 0;
}

uint64_t ZeroBlock()
{
    return 0;
}

// Stores a block of zeros, zero being 0.
void StoreBlock(unsigned char* at, uint64_t zero)
{
    memcpy(at, &zero, sizeof(zero));
    memcpy(at + sizeof(zero), &zero, sizeof(zero));
}

bool FirstBit(uint64_t bits, unsigned long& position)
{
    if (bits == 0) {
        return false;
    }
    position = static_cast<unsigned long>(__builtin_ctzll(bits));
    return true;
}

bool NextBit(uint64_t& bits, unsigned long& position)
{
    bits &= ~(uint64_t(1) << position);
    return FirstBit(bits, position);
}

// EscapedBits of the first blocks (1..4) of the chunk at bytes, and in literal bit i set
// when byte i is 0xE0; the bits of the other blocks clear.
void ClassBits(const unsigned char* bytes, unsigned long blocks, uint64_t& escaped,
               uint64_t& literal)
{
    escaped = 0;
    literal = 0;
    for (unsigned long word = 0; word < blocks * kBlock / sizeof(uint64_t); word++) {
        const uint64_t value = LoadWord(bytes, word);
        escaped |= ZeroBytes((value & kHighNibbles) ^ kEscapedNibbles) << (8 * word);
        literal |= ZeroBytes(value ^ kEscapedNibbles) << (8 * word);
    }
}

unsigned long TopRun(const unsigned char* bytes, unsigned long& zeros)
{
    unsigned long count = 0;
    zeros = 0;
    for (; count < kBlock; count++) {
        const unsigned char byte = bytes[kBlock - 1 - count];
        if (byte <= 0xE0 || byte > 0xEF) {
            break;
        }
        zeros += byte & 0x0Fu;
    }
    return count;
}

#endif

// The position of the lowest set bit of bits (not 0).
unsigned long LowestBit(uint64_t bits)
{
    return static_cast<unsigned long>(__builtin_ctzll(bits));
}

// Whether each 8 bytes of a chunk have a bit of bits set (no byte of the word is 0): then no
// span between two set bits, or before the first, or after the last, is longer than 14 bytes.
bool EachEightMarked(uint64_t bits)
{
    const uint64_t lowBits = 0x0101010101010101ULL;
    return ((bits - lowBits) & ~bits & (lowBits << 7)) == 0;
}

// Whether no escape of a chunk (bits set, none at count or past it) has more than kBlock
// plain bytes before it, since the escape before it or the start of the chunk.
bool SpansFitBlocks(uint64_t escaped, unsigned long count)
{
    // Mostly each 8 bytes of the chunk up to count have an escape.
    if (EachEightMarked(count < kChunk ? escaped | (~uint64_t(0) << count) : escaped)) {
        return true;
    }
    // Bit i set when bytes i..i+kBlock are all plain; such bytes may not end at an escape.
    uint64_t plain = ~escaped;
    plain &= plain >> 1;
    plain &= plain >> 2;
    plain &= plain >> 4;
    plain &= plain >> 8;
    plain &= plain >> 1;
    return ((plain << (kBlock + 1)) & escaped) == 0;
}

// The codes among the escapes of a chunk that starts with a code: every byte 0xE0..0xEF
// but those an escape 0xE0 (bits literal) gives. In a series of 0xE0 the first, third...
// are escapes and give the byte after them.
uint64_t CodeBits(uint64_t escaped, uint64_t literal)
{
    const uint64_t odd = 0xAAAAAAAAAAAAAAAAULL;
    // A borrow runs through each series of 0xE0 from its start: the bit after the series
    // comes out set when the series is odd, the bits within alternate from its start.
    const uint64_t series = (((literal << 1) | odd) - literal) ^ odd;
    return escaped & ~(series ^ literal);
}

// The place at out + at.
unsigned char* Place(uintptr_t out, unsigned long at)
{
    return reinterpret_cast<unsigned char*>(out + at);
}

// The codes of the chunk at bytes (bits codes) expanded: per code one block of zeros
// stored and one block of plain bytes after it copied, byte i of the chunk put at place + i
// when it is plain, after all the codes before it (place moved by each code).
inline __attribute__((always_inline)) void WalkCodes(const unsigned char* bytes, uint64_t codes,
                                                     uintptr_t& place)
{
    unsigned long code;
    if (FirstBit(codes, code)) {
        const auto zero = ZeroBlock();
        do {
            StoreBlock(Place(place, code), zero);
            place += static_cast<uintptr_t>(bytes[code]) - (0xE0 + 1);
            memcpy(Place(place, code + 1), bytes + code + 1, kBlock);
        } while (NextBit(codes, code));
    }
}

// The coded form being written into output[0, room): the bytes written so far and the
// zeros counted but not yet coded (a run may go on into the next chunk). Input is taken a
// chunk at a time from a place where a block past the chunk may be read too, and the
// bytes of a chunk walked span by span by their class bits. While the room left holds
// all a chunk can give and a block more, the walk is unchecked (kChecked false): plain
// bytes are copied, and codes of 15 zeros filled, a whole block at a time with no test.
class CZeroRunCoder
{
public:
    CZeroRunCoder(unsigned char* output, unsigned long room) : m_output(output), m_room(room) {}

    unsigned long Length() const { return m_out; }

    // Codes bytes at..kChunk-1 of the kChunk at bytes. False when the room is too small.
    __attribute__((always_inline)) bool Chunk(const unsigned char* bytes, unsigned long at)
    {
        const uint64_t zeros = ZeroBits(bytes);
        if (zeros == ~uint64_t(0)) {
            m_run += kChunk - at;
            return true;
        }
        // Room for two bytes for each byte of the chunk, the codes of the zeros counted
        // before it (m_run / 15 + 1 at most) and a block written whole.
        if (m_room - m_out >= 2 * kChunk + 2 * kBlock + m_run / 8) {
            if (!AnyEscaped(bytes)) {
                WalkUnescaped(bytes, at, zeros);
                return true;
            }
            return Walk<false>(bytes, at, kChunk, zeros, EscapedBits(bytes));
        }
        return Walk<true>(bytes, at, kChunk, zeros, EscapedBits(bytes));
    }

    // Codes the first count (fewer than kChunk) of the bytes at bytes. False when the room
    // is too small.
    bool ShortChunk(const unsigned char* bytes, unsigned long count)
    {
        const uint64_t valid = (uint64_t(1) << count) - 1;
        return Walk<true>(bytes, 0, count, ZeroBits(bytes) & valid, EscapedBits(bytes) & valid);
    }

    // Codes the zeros counted and not yet coded, if any. False when the room is too small.
    bool Finish() { return m_run == 0 || CodeRun<true>(); }

private:
    // Walks bytes at..kChunk-1 of a chunk with no byte 0xE0..0xEF, unchecked.
    void WalkUnescaped(const unsigned char* bytes, unsigned long at, uint64_t zeros)
    {
        const uint64_t nonZeros = ~zeros;
        for (;;) {
            const uint64_t ahead = nonZeros >> at;
            if (ahead == 0) {
                m_run += kChunk - at;
                return;
            }
            const unsigned long run = LowestBit(ahead);
            m_run += run;
            at += run;
            if (m_run != 0) {
                CodeRun<false>();
            }
            const uint64_t next = zeros >> at;
            const unsigned long plain = next == 0 ? kChunk - at : LowestBit(next);
            Copy<false>(bytes + at, plain);
            at += plain;
            if (at == kChunk) {
                return;
            }
        }
    }

    // Walks bytes at..count-1 of the chunk at bytes, of which the class bits past count
    // are clear.
    template <bool kChecked>
    bool Walk(const unsigned char* bytes, unsigned long at, unsigned long count, uint64_t zeros,
              uint64_t escaped)
    {
        // Set past count too, so that a run stops there.
        const uint64_t nonZeros = ~zeros;
        // A span of plain bytes stops at these.
        const uint64_t stops =
            zeros | escaped | (count < kChunk ? uint64_t(1) << count : uint64_t(0));
        for (;;) {
            // The zeros here (perhaps none) are counted; they are coded once the run ends.
            const uint64_t ahead = nonZeros >> at;
            if (ahead == 0) {
                m_run += kChunk - at;
                return true;
            }
            const unsigned long run = LowestBit(ahead);
            m_run += run;
            at += run;
            if (at >= count) {
                return true;
            }
            if (m_run != 0 && !CodeRun<kChecked>()) {
                return false;
            }
            // Plain and escaped bytes up to the next zero.
            for (;;) {
                const uint64_t next = stops >> at;
                const unsigned long plain = next == 0 ? kChunk - at : LowestBit(next);
                if (!Copy<kChecked>(bytes + at, plain)) {
                    return false;
                }
                at += plain;
                if (at >= count) {
                    return true;
                }
                if (((escaped >> at) & 1) == 0) {
                    break;
                }
                if (kChecked && m_room - m_out < 2) {
                    return false;
                }
                m_output[m_out] = 0xE0;
                m_output[m_out + 1] = bytes[at];
                m_out += 2;
                at++;
                if (at >= count) {
                    return true;
                }
            }
        }
    }

    // Codes the zeros counted (some): n / 15 codes 0xEF, then 0xE0 + the rest if any.
    template <bool kChecked>
    bool CodeRun()
    {
        if (m_run < kLongestRun) {
            if (kChecked && m_out >= m_room) {
                return false;
            }
            m_output[m_out++] = static_cast<unsigned char>(0xE0 + m_run);
            m_run = 0;
            return true;
        }
        const unsigned long full = m_run / kLongestRun;
        const unsigned long rest = m_run % kLongestRun;
        if (kChecked && full + (rest != 0 ? 1 : 0) > m_room - m_out) {
            return false;
        }
        if (full <= kBlock && (!kChecked || m_room - m_out >= kBlock)) {
            memset(m_output + m_out, 0xE0 + kLongestRun, kBlock);
        } else {
            memset(m_output + m_out, 0xE0 + kLongestRun, full);
        }
        m_out += full;
        if (rest != 0) {
            m_output[m_out++] = static_cast<unsigned char>(0xE0 + rest);
        }
        m_run = 0;
        return true;
    }

    // Copies length plain bytes (up to the end of a chunk) from bytes.
    template <bool kChecked>
    bool Copy(const unsigned char* bytes, unsigned long length)
    {
        // The bytes the whole blocks cover (one block at least).
        const unsigned long blocks =
            length <= kBlock ? kBlock : (length + kBlock - 1) / kBlock * kBlock;
        if (!kChecked || blocks <= m_room - m_out) {
            memcpy(m_output + m_out, bytes, kBlock);
            for (unsigned long at = kBlock; at < length; at += kBlock) {
                memcpy(m_output + m_out + at, bytes + at, kBlock);
            }
        } else if (length <= m_room - m_out) {
            memcpy(m_output + m_out, bytes, length);
        } else {
            return false;
        }
        m_out += length;
        return true;
    }

    unsigned char* const m_output;
    const unsigned long m_room;
    unsigned long m_out = 0;
    unsigned long m_run = 0;
};

// The expansion being written into output[0, room). Input is taken a chunk at a time from
// a place where a block past the chunk may be read too, and walked from escape to escape
// by its escape bits.
class CZeroRunExpander
{
public:
    // The expansion goes on at start (in output[0, room)).
    CZeroRunExpander(unsigned char* output, unsigned long room, unsigned char* start)
        : m_output(output), m_end(output + room), m_out(start)
    {
    }

    unsigned long Length() const { return static_cast<unsigned long>(m_out - m_output); }
    // Whether the expansion has been refused: it does not fit in the room.
    bool Refused() const { return m_refused; }

    // Expands codes from the first count (at most kChunk) bytes at bytes, of which a block
    // more may be read, and the bytes past count up to kChunk are zeros; last when they end
    // the input. Returns the bytes taken: all of them, but for an escape 0xE0 in the last
    // place, which is taken with the next chunk, or dropped at the end of the input. Sets
    // Refused when the room is too small.
    // kRoomy when the room is known to hold all the input can give and a block more.
    template <bool kRoomy>
    __attribute__((always_inline)) unsigned long Chunk(const unsigned char* bytes,
                                                       unsigned long count, bool last)
    {
        uint64_t escaped;
        uint64_t literal;
        ClassBits(bytes, kChunk / kBlock, escaped, literal);
        if (kRoomy || Left() >= kChunk * kLongestRun + kBlock) {
            if (literal == 0) {
                if (SpansFitBlocks(escaped, count)) {
                    WalkBlocks(bytes, count, escaped);
                    return count;
                }
            } else {
                uint64_t codes = CodeBits(escaped, literal);
                if (SpansFitBlocks(codes, count)) {
                    const uint64_t lastPlace = uint64_t(1) << (count - 1);
                    if (__builtin_expect((codes & literal & lastPlace) == 0, 1)) {
                        WalkBlocks(bytes, count, codes);
                        return count;
                    }
                    // A code 0xE0 in the last place is taken with the next chunk, or dropped.
                    WalkBlocks(bytes, count - 1, codes & ~lastPlace);
                    return last ? count : count - 1;
                }
            }
            return WalkUnchecked(bytes, count, last, escaped);
        }
        return WalkChecked(bytes, count, last, escaped);
    }

private:
    // The walk while the room left holds all a chunk can give and a block more, and no
    // plain span before a code is longer than a block: per code (bits codes, below count)
    // one block of plain bytes copied and one block of zeros stored. Byte i of the input
    // after the last code taken goes to out + i. A code 0xE0 counts as a run of no zeros:
    // the byte it gives starts the plain span after it.
    __attribute__((always_inline)) void WalkBlocks(const unsigned char* bytes, unsigned long count,
                                                   uint64_t codes)
    {
        uintptr_t out = reinterpret_cast<uintptr_t>(m_out);
        memcpy(m_out, bytes, kBlock);
        // The first plain byte after the last code.
        const unsigned long tail =
            codes == 0 ? 0 : (63 ^ static_cast<unsigned long>(__builtin_clzll(codes))) + 1;
        WalkCodes(bytes, codes, out);
        CopyBlocks(Place(out, tail), bytes + tail, count - tail);
        m_out = Place(out, count);
    }

    // The walk while the room left holds all a chunk can give and a block more: plain bytes
    // (mostly a few) copied a block at a time, runs filled with a block of zeros.
    unsigned long WalkUnchecked(const unsigned char* bytes, unsigned long count, bool last,
                                uint64_t escaped)
    {
        unsigned char* out = m_out;
        const unsigned char* from = bytes;
        while (escaped != 0) {
            const unsigned char* code = bytes + LowestBit(escaped);
            escaped &= escaped - 1;
            const unsigned long plain = static_cast<unsigned long>(code - from);
            memcpy(out, from, kBlock);
            if (__builtin_expect(plain > kBlock, 0)) {
                CopyBlocks(out + kBlock, from + kBlock, plain - kBlock);
            }
            out += plain;
            if (__builtin_expect(*code != 0xE0, 1)) {
                memcpy(out, kZeroBlock, kBlock);
                out += *code - 0xE0u;
                from = code + 1;
            } else if (code + 1 == bytes + count) {
                m_out = out;
                return last ? count : count - 1;
            } else {
                *out++ = code[1];
                escaped &= ~(uint64_t(1) << (code + 1 - bytes));
                from = code + 2;
            }
        }
        const unsigned long plain = static_cast<unsigned long>(bytes + count - from);
        CopyBlocks(out, from, plain);
        m_out = out + plain;
        return count;
    }

    // Copies length bytes a block at a time (the last block whole).
    static void CopyBlocks(unsigned char* out, const unsigned char* bytes, unsigned long length)
    {
        for (unsigned long block = 0; block < length; block += kBlock) {
            memcpy(out + block, bytes + block, kBlock);
        }
    }

    // The same walk near the end of the room, each write checked against it.
    unsigned long WalkChecked(const unsigned char* bytes, unsigned long count, bool last,
                              uint64_t escaped)
    {
        unsigned long at = 0;
        while (escaped != 0) {
            const unsigned long code = LowestBit(escaped);
            escaped &= escaped - 1;
            if (!CopyChecked(bytes + at, code - at)) {
                return count;
            }
            const unsigned char byte = bytes[code];
            if (byte != 0xE0) {
                const unsigned long run = byte - 0xE0u;
                if (run > Left()) {
                    m_refused = true;
                    return count;
                }
                memset(m_out, 0, run);
                m_out += run;
                at = code + 1;
            } else if (code + 1 == count) {
                return last ? count : code;
            } else {
                if (!CopyChecked(bytes + code + 1, 1)) {
                    return count;
                }
                escaped &= ~(uint64_t(1) << (code + 1));
                at = code + 2;
            }
        }
        CopyChecked(bytes + at, count - at);
        return count;
    }

    unsigned long Left() const { return static_cast<unsigned long>(m_end - m_out); }

    // Copies length plain bytes; false, refused, when they do not fit.
    bool CopyChecked(const unsigned char* bytes, unsigned long length)
    {
        if (length > Left()) {
            m_refused = true;
            return false;
        }
        memcpy(m_out, bytes, length);
        m_out += length;
        return true;
    }

    static constexpr unsigned char kZeroBlock[kBlock] = {};

    unsigned char* const m_output;
    unsigned char* const m_end;
    unsigned char* m_out;
    bool m_refused = false;
};

}  // namespace

int CompressUtil::Zerocompress(const unsigned char* input, unsigned long inputLength,
                               unsigned char* output, unsigned long& outputLength)
{
    if (output == nullptr) {
        RAISE_DESIGN_ERROR("NULL != outputBuffer");
    }
    CZeroRunCoder coder(output, outputLength);
    // A chunk is walked where it lies when a block past it is input too, else from a copy
    // with a block of zeros after it.
    unsigned char copy[kChunk + kBlock];
    memset(copy + kChunk, 0, kBlock);
    unsigned long in = 0;
    for (; inputLength - in >= kChunk; in += kChunk) {
        const unsigned char* bytes = input + in;
        if (inputLength - in < kChunk + kBlock) {
            memcpy(copy, bytes, kChunk);
            bytes = copy;
        }
        if (!coder.Chunk(bytes, 0)) {
            return -1;
        }
    }
    const unsigned long rest = inputLength - in;
    if (rest != 0 && inputLength >= kChunk) {
        // The last bytes, fewer than a chunk, as the end of the last chunk of the input.
        memcpy(copy, input + inputLength - kChunk, kChunk);
        if (!coder.Chunk(copy, kChunk - rest)) {
            return -1;
        }
    } else if (rest != 0) {
        memset(copy, 0, kChunk);
        memcpy(copy, input, rest);
        if (!coder.ShortChunk(copy, rest)) {
            return -1;
        }
    }
    if (!coder.Finish()) {
        return -1;
    }
    outputLength = coder.Length();
    return 0;
}

namespace {

// Expands the codes of the chunk at bytes (bits past set for the bytes past the input, if
// any) as ExpandDense: false, nothing done, when a plain span may be longer than a block.
// given is set to 1 when the chunk ends with an escape 0xE0, so that the next one starts
// after the byte it gives, else 0.
inline __attribute__((always_inline)) bool DenseChunk(const unsigned char* bytes, uint64_t past,
                                                      uintptr_t& place, unsigned long& given)
{
    uint64_t escaped;
    uint64_t literal;
    ClassBits(bytes, kChunk / kBlock, escaped, literal);
    escaped &= ~past;
    literal &= ~past;
    uint64_t codes = escaped;
    given = 0;
    if (literal != 0) {
        codes = CodeBits(escaped, literal);
        given = (codes & literal) >> (kChunk - 1);
    }
    if (!EachEightMarked(codes | past)) {
        return false;
    }
    WalkCodes(bytes, codes, place);
    return true;
}

// Expands input[0, length) from its start a chunk at a time, into a room at out that holds
// all the input can give and a block more, while each 8 bytes of a chunk (up to length) hold
// a code and a chunk and a block from the chunk's start are readable (up to input +
// readable). Then no plain span is longer than a block: one block copied after each code
// (and one at the start) puts every plain byte, and the bytes read past length are never
// taken. Returns the input taken (length, or the start of the chunk it stopped at, never
// the byte an escape 0xE0 gives); out is set to the place of the next output byte.
unsigned long ExpandDense(const unsigned char* input, unsigned long length, unsigned long readable,
                          unsigned char*& out)
{
    if (readable < kChunk + kBlock) {
        return 0;
    }
    memcpy(out, input, kBlock);
    // Byte i of the chunk goes to place + i when it is plain.
    uintptr_t place = reinterpret_cast<uintptr_t>(out);
    // The chunks start before this; whole ones before wholeStarts.
    const unsigned long starts = std::min(length, readable - (kChunk + kBlock) + 1);
    const unsigned long wholeStarts = std::min(length - std::min(length, kChunk - 1), starts);
    unsigned long base = 0;
    unsigned long given = 0;
    while (base < wholeStarts && DenseChunk(input + base, 0, place, given)) {
        base += kChunk + given;
        place += kChunk + given;
    }
    if (base >= wholeStarts && base < starts) {
        // The last chunk, short.
        if (DenseChunk(input + base, ~uint64_t(0) << (length - base), place, given)) {
            out = Place(place, length - base);
            return length;
        }
    }
    if (base < length) {
        out = Place(place, 0);
        return base;
    }
    // Past the input by one when it ends with a code 0xE0, which gives nothing.
    out = reinterpret_cast<unsigned char*>(place + length - base);
    return length;
}

// Expands input[in, inputLength) with expander; false when refused. Out of line: the stack
// and registers it takes are not set up where the dense walk takes all the input.
template <bool kRoomy>
__attribute__((noinline)) bool ExpandRest(CZeroRunExpander& expander, const unsigned char* input,
                                          unsigned long inputLength, unsigned long in)
{
    // A chunk is walked where it lies while a chunk and a block more are input, so that
    // the block copies read input only; the rest from a copy with room after it.
    while (inputLength - in >= kChunk + kBlock) {
        in += expander.Chunk<kRoomy>(input + in, kChunk, false);
        if (expander.Refused()) {
            return false;
        }
    }
    // The copy holds the last kChunk + kBlock bytes of the input (or all of a shorter one),
    // then zeros as far as a chunk and a block past its end may be read: each chunk taken
    // from it ends at the end of the input or goes on for a whole kChunk.
    const unsigned long kTail = kChunk + kBlock;
    unsigned char copy[2 * kTail];
    memset(copy + kTail, 0, kTail);
    const unsigned long rest = inputLength - in;
    const unsigned char* tail = copy;
    if (inputLength >= kTail) {
        memcpy(copy, input + inputLength - kTail, kTail);
        tail = copy + kTail - rest;
    } else if (rest != 0) {
        memset(copy, 0, kTail);
        memcpy(copy, input + in, rest);
    }
    for (unsigned long at = 0; at < rest;) {
        const unsigned long count = std::min(kChunk, rest - at);
        at += expander.Chunk<kRoomy>(tail + at, count, at + count == rest);
        if (expander.Refused()) {
            return false;
        }
    }
    return true;
}

// Expands input into output[0, outputLength) as Zerodecompress; kRoomy when the room holds
// all the input can give and a block more.
template <bool kRoomy>
int ZeroRunExpand(const unsigned char* input, unsigned long inputLength, unsigned long readable,
                  unsigned char* output, unsigned long& outputLength)
{
    // In a room that holds all the input can give, the codes 0xE1..0xEF that end the input
    // (runs of zeros only, mostly empty fields at the end of a package) are not walked: their
    // zeros are stored a block at a time after the rest is expanded. A code that follows a
    // 0xE0 is left to the rest (the 0xE0 may escape it); so the rest never ends with 0xE0.
    unsigned long trail = 0;
    unsigned long zeros = 0;
    if (kRoomy) {
        while (inputLength - trail > kBlock) {
            unsigned long sum;
            const unsigned long count = TopRun(input + inputLength - trail - kBlock, sum);
            trail += count;
            zeros += sum;
            if (count < kBlock) {
                break;
            }
        }
        if (trail != 0 && input[inputLength - trail - 1] == 0xE0) {
            zeros -= input[inputLength - trail] & 0x0Fu;
            trail--;
        }
        inputLength -= trail;
    }
    unsigned char* start = output;
    unsigned long in = kRoomy ? ExpandDense(input, inputLength, readable, start) : 0;
    CZeroRunExpander expander(output, outputLength, start);
    if (in < inputLength && !ExpandRest<kRoomy>(expander, input, inputLength, in)) {
        return -1;
    }
    // Four blocks at a time where the room holds the last four whole, else a block at a time
    // (at most a block past the zeros written).
    unsigned char* const end = output + expander.Length();
    const auto zero = ZeroBlock();
    const unsigned long whole = outputLength - expander.Length() >= zeros + 4 * kBlock ? zeros : 0;
    unsigned long at = 0;
    for (; at < whole; at += 4 * kBlock) {
        for (unsigned long block = 0; block < 4; block++) {
            StoreBlock(end + at + kBlock * block, zero);
        }
    }
    for (; at < zeros; at += kBlock) {
        StoreBlock(end + at, zero);
    }
    outputLength = expander.Length() + zeros;
    return 0;
}

}  // namespace

int CompressUtil::Zerodecompress(const unsigned char* input, unsigned long inputLength,
                                 unsigned char* output, unsigned long& outputLength)
{
    return Zerodecompress(input, inputLength, inputLength, output, outputLength);
}

int CompressUtil::Zerodecompress(const unsigned char* input, unsigned long inputLength,
                                 unsigned long readable, unsigned char* output,
                                 unsigned long& outputLength)
{
    if (output == nullptr) {
        RAISE_DESIGN_ERROR("NULL != outputBuffer");
    }
    // The room holds all the input can give and a block more (no product overflows: an
    // input is far shorter than 2^59 bytes).
    if (inputLength < (1UL << 59) && inputLength * kLongestRun + kBlock <= outputLength) {
        return ZeroRunExpand<true>(input, inputLength, readable, output, outputLength);
    }
    return ZeroRunExpand<false>(input, inputLength, readable, output, outputLength);
}
