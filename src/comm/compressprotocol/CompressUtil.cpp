#include "comm/compressprotocol/CompressUtil.h"

#include "foundation/base/FatalError.h"

#include <cstdint>
#include <cstring>

namespace {

const uint64_t kByteOnes = 0x0101010101010101ULL;
const uint64_t kByteHighBits = 0x8080808080808080ULL;
const uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ULL;
const uint64_t kEscapedNibbles = 0xE0E0E0E0E0E0E0E0ULL;
const unsigned long kLongestRun = 15;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte in memory is the lowest");

// The lowest set bit of the result is the high bit of the lowest zero byte of word
// (bits above it may be set falsely by the borrow); 0 when word has no zero byte.
uint64_t ZeroByteBits(uint64_t word)
{
    return (word - kByteOnes) & ~word & kByteHighBits;
}

// The number of bytes at the low end of word (the first in memory) that code as
// themselves: those before the first zero or 0xE0..0xEF; 8 when there is none.
unsigned long PlainBytes(uint64_t word)
{
    const uint64_t coded =
        ZeroByteBits(word) | ZeroByteBits((word & kHighNibbles) ^ kEscapedNibbles);
    return coded == 0 ? sizeof(word) : static_cast<unsigned long>(__builtin_ctzll(coded)) / 8;
}

uint64_t LoadWord(const unsigned char* bytes)
{
    uint64_t word;
    memcpy(&word, bytes, sizeof(word));
    return word;
}

// The zeros at the start of bytes (at most 15), limit the bytes there are.
unsigned long ZeroRun(const unsigned char* bytes, unsigned long limit)
{
    if (limit >= kLongestRun) {
        // Bytes 0-7, then 7-14: the count of zero bytes at the low end of each word.
        const uint64_t low = LoadWord(bytes);
        if (low != 0) {
            return static_cast<unsigned long>(__builtin_ctzll(low)) / 8;
        }
        const uint64_t high = LoadWord(bytes + 7);
        return high != 0 ? 7 + static_cast<unsigned long>(__builtin_ctzll(high)) / 8 : kLongestRun;
    }
    unsigned long run = 0;
    while (run < limit && bytes[run] == 0) {
        run++;
    }
    return run;
}

}  // namespace

int CompressUtil::Zerocompress(const unsigned char* input, unsigned long inputLength,
                               unsigned char* output, unsigned long& outputLength)
{
    if (output == nullptr) {
        RAISE_DESIGN_ERROR("NULL != outputBuffer");
    }
    const unsigned long room = outputLength;
    unsigned long out = 0;
    unsigned long in = 0;
    while (in < inputLength) {
        unsigned char byte = input[in];
        if (byte == 0) {
            const unsigned long run = ZeroRun(input + in, inputLength - in);
            if (out >= room) {
                return -1;
            }
            output[out++] = static_cast<unsigned char>(0xE0 + run);
            in += run;
        } else if ((byte & 0xF0) == 0xE0) {
            if (out + 2 > room) {
                return -1;
            }
            output[out++] = 0xE0;
            output[out++] = byte;
            in++;
        } else if (inputLength - in >= sizeof(uint64_t) && room - out >= sizeof(uint64_t)) {
            // The plain bytes at the start of the next word (this one at least) are copied
            // with the word; what is copied past them lies within the room and is written
            // over next.
            const uint64_t word = LoadWord(input + in);
            const unsigned long plain = PlainBytes(word);
            memcpy(output + out, &word, sizeof(word));
            in += plain;
            out += plain;
        } else {
            if (out >= room) {
                return -1;
            }
            output[out++] = byte;
            in++;
        }
    }
    outputLength = out;
    return 0;
}

int CompressUtil::Zerodecompress(const unsigned char* input, unsigned long inputLength,
                                 unsigned char* output, unsigned long& outputLength)
{
    if (output == nullptr) {
        RAISE_DESIGN_ERROR("NULL != outputBuffer");
    }
    const unsigned long room = outputLength;
    unsigned long out = 0;
    unsigned long in = 0;
    while (in < inputLength) {
        unsigned char byte = input[in++];
        if (byte == 0xE0) {
            if (in >= inputLength) {
                break;
            }
            if (out >= room) {
                return -1;
            }
            output[out++] = input[in++];
        } else if (byte > 0xE0 && byte <= 0xEF) {
            unsigned long run = byte - 0xE0u;
            if (run > room - out) {
                return -1;
            }
            memset(output + out, 0, run);
            out += run;
        } else {
            if (out >= room) {
                return -1;
            }
            output[out++] = byte;
        }
    }
    outputLength = out;
    return 0;
}
