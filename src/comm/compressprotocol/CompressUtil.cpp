#include "comm/compressprotocol/CompressUtil.h"

#include "foundation/base/FatalError.h"

#include <cstring>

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
            unsigned long run = 1;
            while (in + run < inputLength && input[in + run] == 0 && run < 15) {
                run++;
            }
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
