/*
 * Encodes and decodes the front's wire form. Each XMP frame either carries control data or wraps a
 * compress package, and that package holds one or more FTDC packages, plain or expanded by
 * zero-run or LZ4. CFrontDecoder keeps bytes that do not yet form a whole frame across Feed calls.
 * It stays broken after the first malformed frame. The Encode functions build the same layers in
 * reverse, and MessagesFrom reduces a captured stream to one word per message.
 */
#include "support/FrontCodec.h"

#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/compressprotocol/CompressPackage.h"
#include "comm/compressprotocol/CompressUtil.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/xmpprotocol/XMPPackage.h"

namespace {

// Expanded content is capped at this many bytes; content that expands beyond it fails to decode.
const int kExpandRoom = 65536;

// Copies the bytes into the package's own buffer and leaves reserve bytes in front for a header
// the package writes later; zero length copies nothing.
template <class TPackage>
void Load(TPackage& package, const uint8_t* data, size_t length, int reserve = 0)
{
    package.ConstructAllocate(static_cast<int>(length), reserve);
    char* p = package.AllocateMax();
    if (length > 0) {
        memcpy(p, data, length);
    }
}

}  // namespace

bool CFrontDecoder::Feed(const uint8_t* data, size_t length, std::vector<TFrontMessage>& out)
{
    // After a malformed frame the stream position is lost, so every later call fails without
    // reading.
    if (m_bBroken) {
        return false;
    }
    m_pending.insert(m_pending.end(), data, data + length);
    size_t used = 0;
    while (used < m_pending.size()) {
        // At most one whole frame's bytes: loading all that is pending for every frame made
        // decoding a long record quadratic (minutes under the thread sanitizer).
        const size_t window =
            std::min(m_pending.size() - used,
                     static_cast<size_t>(XMP_HEADER_LENGTH + XMP_MAX_EXTENSION_LENGTH +
                                         XMP_MAX_CONTENT_LENGTH));
        CXMPPackage frame;
        Load(frame, m_pending.data() + used, window);
        const int taken = frame.ValidPackage();
        // The window holds only part of a frame, so the rest stays pending for the next Feed.
        if (taken == -1) {
            break;
        }
        // Any other negative result marks a malformed frame.
        if (taken < 0) {
            m_bBroken = true;
            return false;
        }
        if (frame.GetType() == XMP_TYPE_CONTROL) {
            TFrontMessage message;
            message.isControl = true;
            message.tag = frame.GetExtTag();
            // Only what the extension holds, whatever its data length claims.
            const size_t held =
                frame.GetExtensionLength() >= 2 ? frame.GetExtensionLength() - 2u : 0u;
            const size_t length = frame.GetExtDataLength() < held ? frame.GetExtDataLength() : held;
            message.extData.assign(frame.GetExtData(), frame.GetExtData() + length);
            out.push_back(message);
        } else {
            const uint8_t* content = reinterpret_cast<const uint8_t*>(frame.Address());
            if (!DecodeContent(frame.GetType(), TFrontBytes(content, content + frame.Length()),
                               out)) {
                m_bBroken = true;
                return false;
            }
        }
        used += static_cast<size_t>(taken);
    }
    // Only whole frames are dropped; a partial frame stays at the front of the pending bytes.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(used));
    return true;
}

bool CFrontDecoder::DecodeContent(uint8_t type, const TFrontBytes& content,
                                  std::vector<TFrontMessage>& out)
{
    // Only the frame type that EncodeFrontPackage writes in its first byte carries compress
    // packages.
    if (type != 2) {
        return false;
    }
    CCompressPackage compressed;
    Load(compressed, content.data(), content.size());
    // The active ID must be 1, the value EncodeFrontPackage writes into its fifth byte.
    if (compressed.ValidPackage() < 0 || compressed.GetActiveID() != 1) {
        return false;
    }
    const uint8_t* body = reinterpret_cast<const uint8_t*>(compressed.Address());
    const size_t bodyLength = static_cast<size_t>(compressed.Length());
    const uint8_t* plainData = body;
    size_t plainLength = bodyLength;
    // Content with any other method is taken as plain bytes.
    if (compressed.GetMethod() == COMPRESS_ZERO_RUN || compressed.GetMethod() == COMPRESS_LZ4) {
        m_expanded.resize(kExpandRoom);
        plainData = m_expanded.data();
        if (compressed.GetMethod() == COMPRESS_ZERO_RUN) {
            // On input this is the room available; on output it is the number of bytes written.
            unsigned long expanded = kExpandRoom;
            if (CompressUtil::Zerodecompress(body, bodyLength, m_expanded.data(), expanded) != 0) {
                return false;
            }
            plainLength = expanded;
        } else {
            int n = LZ4_decompress_safe(reinterpret_cast<const char*>(body),
                                        reinterpret_cast<char*>(m_expanded.data()),
                                        static_cast<int>(bodyLength), kExpandRoom);
            if (n < 0) {
                return false;
            }
            plainLength = static_cast<size_t>(n);
        }
    }
    // The plain bytes hold FTDC packages back to back, and one bad package fails the whole frame.
    // Each message records its frame's compression method.
    size_t used = 0;
    while (used < plainLength) {
        CFTDCPackage package;
        Load(package, plainData + used, plainLength - used);
        const int taken = package.ValidPackage();
        if (taken < 0) {
            return false;
        }
        TFrontMessage message = MessageOfPackage(package);
        message.method = compressed.GetMethod();
        out.push_back(message);
        used += static_cast<size_t>(taken);
    }
    return true;
}

TFrontBytes EncodeFrontPackage(uint32_t tid, uint16_t series, uint32_t sequenceNumber,
                               uint32_t requestId, const TFrontBytes& body, uint8_t method,
                               uint8_t chain)
{
    CFTDCPackage package;
    // The header room lets MakePackage write the FTDC header in front of the body.
    Load(package, body.data(), body.size(), FTDC_HEADER_LENGTH);
    package.SetTransactionId(tid);
    package.SetSequenceSeries(series);
    package.SetSequenceNumber(sequenceNumber);
    package.SetRequestId(requestId);
    package.SetChain(chain);
    package.SetVersion(0x34);
    package.MakePackage();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(package.Address());
    // The frame is sized for the longest content and cut to what was written: an
    // initialised vector grown by insert draws a false -Wstringop-overread from GCC 12
    // when optimised across files.
    const size_t plainLength = static_cast<size_t>(package.Length());
    const size_t headers = 4 + 2;
    // The content has room for twice the plain length plus one after the six header bytes.
    TFrontBytes frame(headers + 2 * plainLength + 1);
    size_t contentLength;
    if (method == COMPRESS_ZERO_RUN) {
        unsigned long codedLength = frame.size() - headers;
        CompressUtil::Zerocompress(bytes, plainLength, frame.data() + headers, codedLength);
        contentLength = 2 + codedLength;
    } else {
        std::copy(bytes, bytes + plainLength, frame.begin() + headers);
        contentLength = 2 + plainLength;
    }
    // The content length counts the active-ID and method bytes. For 30 plain bytes sent
    // uncompressed, the content is 32 bytes and the frame is 36, with bytes 00 20 at offsets 2 and
    // 3.
    frame.resize(4 + contentLength);
    frame[0] = 0x02;
    frame[1] = 0x00;
    frame[2] = static_cast<uint8_t>(contentLength >> 8);
    frame[3] = static_cast<uint8_t>(contentLength);
    frame[4] = 0x01;
    frame[5] = method;
    return frame;
}

TFrontBytes EncodeField(uint16_t fid, const TFrontBytes& content)
{
    // Sized once and filled: an initialised vector grown by insert draws a false
    // -Warray-bounds from GCC 12 at -O3.
    TFrontBytes field(4 + content.size());
    // FID 0x1001 with 4 content bytes begins 10 01 00 04.
    field[0] = static_cast<uint8_t>(fid >> 8);
    field[1] = static_cast<uint8_t>(fid);
    field[2] = static_cast<uint8_t>(content.size() >> 8);
    field[3] = static_cast<uint8_t>(content.size());
    std::copy(content.begin(), content.end(), field.begin() + 4);
    return field;
}

TFrontBytes EncodeControl(uint8_t tag, const TFrontBytes& data)
{
    TFrontBytes frame(6 + data.size());
    // The extension length counts the tag byte and the data-length byte. An empty heartbeat with
    // tag 5 is 00 02 00 00 05 00; byte 0 and the content length stay zero.
    frame[1] = static_cast<uint8_t>(data.size() + 2);
    frame[4] = tag;
    frame[5] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.begin() + 6);
    return frame;
}

TFrontMessage MessageOfPackage(const CFTDCPackage& package)
{
    TFrontMessage message;
    message.version = package.GetVersion();
    message.chain = package.GetChain();
    message.series = package.GetSequenceSeries();
    message.tid = package.GetTransactionId();
    message.sequenceNumber = package.GetSequenceNumber();
    message.fieldCount = package.GetFieldCount();
    message.requestId = package.GetRequestId();
    // The body is the package's field bytes after its header.
    const uint8_t* fields = reinterpret_cast<const uint8_t*>(package.Address());
    message.body.assign(fields, fields + package.Length());
    return message;
}

// A fresh decoder starts at from. A malformed stream puts "malformed" first, followed by the
// messages decoded before the break. A partial trailing frame adds nothing.
std::vector<std::string> MessagesFrom(const TFrontBytes& raw, size_t from)
{
    CFrontDecoder decoder;
    std::vector<TFrontMessage> messages;
    std::vector<std::string> words;
    if (!decoder.Feed(raw.data() + from, raw.size() - from, messages)) {
        words.push_back("malformed");
    }
    for (const TFrontMessage& message : messages) {
        char word[32];
        // Only tag 5 with no data counts as a heartbeat; any other control frame is named by its
        // tag.
        if (message.isControl && message.tag == 5 && message.extData.empty()) {
            snprintf(word, sizeof(word), "heartbeat");
        } else if (message.isControl) {
            snprintf(word, sizeof(word), "control %d", message.tag);
        } else {
            snprintf(word, sizeof(word), "package %04X", static_cast<unsigned>(message.tid));
        }
        words.push_back(word);
    }
    return words;
}
