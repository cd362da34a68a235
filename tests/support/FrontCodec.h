// The front's side of the wire for tests: CFrontDecoder cuts what a client sends into
// XMP control frames and FTDC packages (expanding zero-run and LZ4 bodies), across any
// split of the bytes; the Encode functions build what a front sends. They reuse the
// client's package classes and zero-run routines for the framing itself.
// One thread per decoder; the encoders are stateless.
#ifndef VEMRA_TESTS_SUPPORT_FRONTCODEC_H
#define VEMRA_TESTS_SUPPORT_FRONTCODEC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> TFrontBytes;

// One thing a client sent: an XMP control frame (tag, data) or an FTDC package.
struct TFrontMessage
{
    bool isControl = false;
    uint8_t tag = 0;
    TFrontBytes extData;
    uint8_t method = 0;  // compression method of the FTDC package's XMP content
    uint8_t version = 0;
    uint8_t chain = 0;
    uint16_t series = 0;
    uint32_t tid = 0;
    uint32_t sequenceNumber = 0;
    uint16_t fieldCount = 0;
    uint32_t requestId = 0;
    TFrontBytes body;  // the field records
};

class CFrontDecoder
{
public:
    // Takes more bytes and appends every complete message to out; false once the
    // stream is malformed (then nothing more is decoded).
    bool Feed(const uint8_t* data, size_t length, std::vector<TFrontMessage>& out);
    size_t Pending() const { return m_pending.size(); }

private:
    bool DecodeContent(uint8_t type, const TFrontBytes& content, std::vector<TFrontMessage>& out);

    TFrontBytes m_pending;
    // Room for one expanded content, allocated once: a fresh zero-filled 64 KB block per
    // message made the front far slower than a client under the thread sanitizer.
    TFrontBytes m_expanded;
    bool m_bBroken = false;
};

class CFTDCPackage;
// An FTDC package's header fields and field records as a message (not a control frame;
// method 0): what a decoder makes of the package once its content is expanded.
TFrontMessage MessageOfPackage(const CFTDCPackage& package);

// An FTDC package as a front sends it: XMP type 2, compression header (method 0 or 3;
// 3 codes the package with zero runs), the 20-byte header and the field records.
TFrontBytes EncodeFrontPackage(uint32_t tid, uint16_t series, uint32_t sequenceNumber,
                               uint32_t requestId, const TFrontBytes& body, uint8_t method = 0,
                               uint8_t chain = 'L');
// One field record: FID, length, content.
TFrontBytes EncodeField(uint16_t fid, const TFrontBytes& content);
// An XMP control frame with one extension.
TFrontBytes EncodeControl(uint8_t tag, const TFrontBytes& data);

// What a client sent from a byte of its stream on, a word a message: "heartbeat", "control
// <tag>" for another control frame, "package <TID in hex>"; "malformed" first when the bytes
// cannot be read.
std::vector<std::string> MessagesFrom(const TFrontBytes& raw, size_t from);

#endif
