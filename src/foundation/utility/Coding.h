// Big-endian (network order) coding of fixed-width unsigned integers, the byte order of
// every header on the wire and of the flow files.
// EncodeBigN writes exactly N/8 bytes at out; DecodeBigN reads exactly N/8 bytes at in.
// The caller guarantees those bytes exist (nothing is checked here); no alignment is
// needed. Signed values are coded as their two's-complement bit pattern by casting.
#ifndef VEMRA_FOUNDATION_UTILITY_CODING_H
#define VEMRA_FOUNDATION_UTILITY_CODING_H

#include <cstdint>

inline void EncodeBig16(unsigned char* out, uint16_t value)
{
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

inline void EncodeBig32(unsigned char* out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

inline void EncodeBig64(unsigned char* out, uint64_t value)
{
    EncodeBig32(out, static_cast<uint32_t>(value >> 32));
    EncodeBig32(out + 4, static_cast<uint32_t>(value));
}

inline uint16_t DecodeBig16(const unsigned char* in)
{
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

inline uint32_t DecodeBig32(const unsigned char* in)
{
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

inline uint64_t DecodeBig64(const unsigned char* in)
{
    return (static_cast<uint64_t>(DecodeBig32(in)) << 32) | DecodeBig32(in + 4);
}

#endif
