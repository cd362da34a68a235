// CCompressProtocol: the layer between XMP and FTDC on the front connection. Down: may
// zero-run code a package (only when the coded form is strictly shorter) and marks it
// with a 2-byte header naming the upper and the method. Up: expands zero-run packages,
// collects LZ4 fragments and decompresses the last one, and passes packages of any
// other method through; each goes to the upper named by its active id.
//
// Owns its packages and buffers, all made once: work buffer 8192 bytes (coded output),
// expansion buffer 61440 bytes (room for the largest expansion of one XMP content, so
// nothing is ever cut), fragment collection and LZ4 output 65536 bytes each.
// Threads: receive on the reactor thread; Push from any thread under the stack's send
// lock (the work buffer and send header are per-layer state). Raises no events:
// incomplete packages, overflowing fragment collections and undecodable LZ4 data are
// dropped and the connection goes on.
#ifndef VEMRA_COMM_COMPRESSPROTOCOL_COMPRESSPROTOCOL_H
#define VEMRA_COMM_COMPRESSPROTOCOL_COMPRESSPROTOCOL_H

#include <vector>

#include "comm/protocol/Protocol.h"

class CCompressPackage;
class CLz4Package;

struct TCRPCompressMethod
{
    unsigned char method;
    unsigned char activeId;
};

const int COMPRESS_WORK_SIZE = 8192;
const int COMPRESS_EXPANSION_SIZE = 15 * 4096;
const int COMPRESS_LZ4_SIZE = 65536;
const int COMPRESS_BUFFER_RESERVE = 256;

class CCompressProtocol : public CProtocol
{
public:
    explicit CCompressProtocol(CReactor* reactor);
    ~CCompressProtocol() override;

    // Appends {method, activeId}; the first entry for an id stays in force.
    void SetCompressMethod(unsigned char activeId, unsigned char method);
    // The method of the first entry for the id, 0 when none.
    unsigned char GetCompressMethod(unsigned char activeId) const;

    int Push(CPackage* package, CProtocol* upper) override;
    int Pop(CPackage* package) override;

    // Expands a zero-run body into the expansion buffer; false when it does not fit.
    bool ZeroDecompress(CCompressPackage* package);
    // Collects one LZ4 fragment or, on the last, decompresses; true when a package is
    // ready in the LZ4 output.
    bool Lz4Decompress(CCompressPackage* package);

private:
    std::vector<TCRPCompressMethod> m_Methods;
    CCompressPackage* m_pWorkBuffer;
    CCompressPackage* m_pExpansionBuffer;
    // The expansion buffer's whole room, taken once: each expansion is set over its start.
    char* m_pExpansionAddress;
    int m_nExpansionRoom;
    CLz4Package* m_pFragments;
    CLz4Package* m_pLz4Output;
};

#endif
