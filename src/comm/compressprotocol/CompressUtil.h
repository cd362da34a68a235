// CompressUtil: the zero-run code of the front connection, both ways, on caller
// buffers. The code: a byte 0xE0..0xEF goes out as 0xE0 and the byte; a run of n
// zeros (1..15) as the single byte 0xE0 + n, longer runs as several such codes of 15
// and a last one with the rest; every other byte unchanged.
// Bounds: both routines write at most outputLength bytes (the room given) and fail
// with -1, output undefined, when the result would not fit; nothing is cut. Bytes of
// the room past the result may be written. A coded form is at most twice its input; an
// expansion at most 15 times its input.
// Stateless; any thread may call them.
#ifndef VEMRA_COMM_COMPRESSPROTOCOL_COMPRESSUTIL_H
#define VEMRA_COMM_COMPRESSPROTOCOL_COMPRESSUTIL_H

class CompressUtil
{
public:
    virtual ~CompressUtil() {}

    // Codes input; outputLength gives the room and receives the coded length.
    // Returns 0, or -1 when the room is too small.
    static int Zerocompress(const unsigned char* input, unsigned long inputLength,
                            unsigned char* output, unsigned long& outputLength);

    // Expands input; outputLength gives the room and receives the expanded length.
    // A trailing lone 0xE0 gives nothing. Returns 0, or -1 when the room is too small.
    static int Zerodecompress(const unsigned char* input, unsigned long inputLength,
                              unsigned char* output, unsigned long& outputLength);
    // The same, with the bytes from input up to input + readable (readable >= inputLength)
    // readable: those past the input may be read, and are never taken.
    static int Zerodecompress(const unsigned char* input, unsigned long inputLength,
                              unsigned long readable, unsigned char* output,
                              unsigned long& outputLength);
};

#endif
