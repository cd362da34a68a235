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

bool HasZeroByte(uint64_t word)
{
    return ((word - kByteOnes) & ~word & kByteHighBits) != 0;
}

// True when a byte of word does not code as itself: a zero or a byte 0xE0..0xEF.
bool HasCodedByte(uint64_t word)
{
    return HasZeroByte(word) || HasZeroByte((word & kHighNibbles) ^ kEscapedNibbles);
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
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "the first byte in memory is the lowest");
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
        } else if (inputLength - in >= sizeof(uint64_t) && room - out >= sizeof(uint64_t) &&
                   !HasCodedByte(LoadWord(input + in))) {
            // Eight bytes that each code as themselves, copied as one word.
            memcpy(output + out, input + in, sizeof(uint64_t));
            in += sizeof(uint64_t);
            out += sizeof(uint64_t);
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
