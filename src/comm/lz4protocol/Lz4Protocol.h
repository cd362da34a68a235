// CLz4Protocol: a layer above the XMP layer that compresses whole packages with LZ4
// and sends them in fragments of at most 4086 bytes (6-byte header each, so at most
// 4092 bytes of XMP content), and on the way up collects fragments and decompresses
// the last one. It compresses only after the peer has asked for it with the activation
// message (active id 0, method 5, empty body, spare 'A': 00 05 00 00 4C 41), and only
// for uppers given a method other than 0; everything else passes through unchanged
// with its upper's active id.
//
// Wiring: attached to a CXMPProtocol (any other lower is a fatal design error); LZ4
// framed packages travel as XMP type 5, so the owner attaches this layer with id 5 and
// makes it the XMP layer's default handler, so packages passed through reach it too.
//
// Owns its packages and buffers, all made once: compress output, fragment collection,
// LZ4 output and control package of 65536 bytes (256 of header room) each. Bounds:
// a collection never grows past 65536 bytes (a fragment that does not fit is dropped
// and the collection kept), a package never expands past 65536 bytes, and
// decompression only ever uses LZ4_decompress_safe; undecodable data is dropped
// without an event.
// Threads: receive on the reactor thread; Push and ActivateRemoteCompress from any
// thread under the stack's send lock (send package and compress output are per-layer
// state).
#ifndef VEMRA_COMM_LZ4PROTOCOL_LZ4PROTOCOL_H
#define VEMRA_COMM_LZ4PROTOCOL_LZ4PROTOCOL_H

#include <atomic>
#include <map>

#include "comm/protocol/Protocol.h"

class CLz4Package;

// The XMP type that carries LZ4 framed packages and the method byte of this layer.
const unsigned char LZ4_ACTIVE_ID = 5;
const unsigned char LZ4_METHOD = 5;
const int LZ4_HEADER_LENGTH = 6;
const int LZ4_BUFFER_SIZE = 65536;
const int LZ4_BUFFER_RESERVE = 256;
const int LZ4_MAX_FRAGMENT = 4086;
// Result of Push when LZ4 cannot compress the package.
const int LZ4_COMPRESS_FAILED = -9;

class CLz4Protocol : public CProtocol
{
public:
    explicit CLz4Protocol(CReactor* reactor);
    ~CLz4Protocol() override;

    // XMP type 5: cut into LZ4 packages; anything else goes to Pop whole.
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    // Takes one lower only (later calls do nothing); it must be a CXMPProtocol.
    void AttachLower(CProtocol* lower, unsigned int id) override;
    // Activation message: compression on; LZ4 fragment: collected or decompressed and
    // the package handed up; a package not framed by this layer: handed up as it is.
    int Pop(CPackage* package) override;
    // Compresses and sends in fragments when a method is set for the upper's id and
    // the peer has asked for compression; else hands the package to the lower as is.
    int Push(CPackage* package, CProtocol* upper) override;

    // Enters or replaces the method of an active id; 0 sends that id uncompressed.
    void SetCompressMethod(unsigned char activeId, unsigned char method);
    unsigned char GetCompressMethod(unsigned char activeId) const;
    // Asks the peer to compress what it sends.
    int ActivateRemoteCompress();
    bool IsRemoteCompressEnabled() const { return m_bRemoteCompress; }

    // Collects one fragment, or decompresses the last one (with the collection) into
    // the LZ4 output; true when a package is ready there.
    bool DecompressPackage(CLz4Package* package);

private:
    std::map<unsigned char, unsigned char> m_Methods;
    CLz4Package* m_pFragments;
    CLz4Package* m_pLz4Output;
    CLz4Package* m_pCompressOutput;
    CLz4Package* m_pFragmentWindow;
    CLz4Package* m_pControl;
    std::atomic<bool> m_bRemoteCompress;
};

#endif
