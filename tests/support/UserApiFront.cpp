/*
 * Runs a CTestFront and answers the client's key handshake on it: for 0x3025 it sends the data key
 * enciphered with the test RSA private key, and for 0x3027 it deciphers the client's block and
 * reports whether it equals that key. It also builds frames with the configured header version and
 * sends them to the connection Current names. Received messages become packages numbered from
 * connection 1, with control messages left out. AnswerHandshakeOn performs the same exchange
 * synchronously on a raw socket under a single deadline.
 */
#include "support/UserApiFront.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "VemraTestFrontKey.h"
#include "support/WaitFor.h"

// Most significant byte first: 0x01020304 is appended as 01 02 03 04.
void AppendBigEndian32(TFrontBytes& bytes, uint32_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 24));
    bytes.push_back(static_cast<uint8_t>(value >> 16));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

// The reverse of AppendBigEndian32; the caller must provide four readable bytes.
uint32_t ReadBigEndian32(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

namespace {

EVP_PKEY* LoadPrivateKey()
{
    // The key is read from disk on each operation; nullptr means the file could not be opened, or
    // PEM_read_PrivateKey's own null when parsing fails.
    FILE* file = fopen(VEMRA_TEST_FRONT_RSA_PRIVATE_KEY_FILE, "r");
    if (file == nullptr) {
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    fclose(file);
    return key;
}

// With PKCS#1 padding, sign performs the private-key encryption of data, and decrypt recovers data
// enciphered with the public key. The result is empty when the key, the context, the setup or the
// operation fails.
TFrontBytes PrivateKeyOperation(bool sign, const uint8_t* data, size_t length)
{
    TFrontBytes out;
    EVP_PKEY* key = LoadPrivateKey();
    if (key == nullptr) {
        return out;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx != nullptr && (sign ? EVP_PKEY_sign_init(ctx) : EVP_PKEY_decrypt_init(ctx)) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0) {
        // Room for the output; it is trimmed to the length the operation reports.
        out.resize(512);
        size_t outLength = out.size();
        int ok = sign ? EVP_PKEY_sign(ctx, out.data(), &outLength, data, length)
                      : EVP_PKEY_decrypt(ctx, out.data(), &outLength, data, length);
        out.resize(ok > 0 ? outLength : 0);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

}  // namespace

TFrontBytes CUserApiFront::PrivateEncrypt(const TFrontBytes& data)
{
    return PrivateKeyOperation(true, data.data(), data.size());
}

TFrontBytes CUserApiFront::PrivateDecrypt(const uint8_t* block, size_t length)
{
    return PrivateKeyOperation(false, block, length);
}

// Field 0x0000: a big-endian ErrorID, then an 81-byte zero-filled message holding at most 80
// bytes, so it stays NUL-terminated; 85 bytes of content in all.
TFrontBytes CUserApiFront::RspInfo(int32_t errorId, const char* message)
{
    TFrontBytes content;
    AppendBigEndian32(content, static_cast<uint32_t>(errorId));
    TFrontBytes text(81, 0);
    memcpy(text.data(), message, strnlen(message, 80));
    content.insert(content.end(), text.begin(), text.end());
    return EncodeField(0x0000, content);
}

// Field 0x4033: the declared length exactly as given, a 301-byte block (data cut or zero-padded),
// then a zero word, 309 bytes in all.
TFrontBytes CUserApiFront::RspApiHandshake(const TFrontBytes& data, int32_t declaredLength)
{
    TFrontBytes content;
    AppendBigEndian32(content, static_cast<uint32_t>(declaredLength));
    TFrontBytes block(301, 0);
    memcpy(block.data(), data.data(), data.size() < 301 ? data.size() : 301);
    content.insert(content.end(), block.begin(), block.end());
    AppendBigEndian32(content, 0);
    return EncodeField(0x4033, content);
}

namespace {

// Reads and decodes fd until a package of this TID has come, or end has passed.
bool ReadUntilPackage(int fd, CFrontDecoder& decoder, uint32_t tid,
                      std::chrono::steady_clock::time_point end)
{
    uint8_t buffer[8192];
    std::vector<TFrontMessage> messages;
    for (;;) {
        // The remaining time is recomputed on each pass, so all the reads together stay within
        // end; a timeout, a poll error, a closed peer or a decode failure returns false.
        pollfd p = {fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0 || !decoder.Feed(buffer, static_cast<size_t>(n), messages)) {
            return false;
        }
        for (const TFrontMessage& m : messages) {
            if (!m.isControl && m.tid == tid) {
                return true;
            }
        }
    }
}

bool SendFrontPackage(int fd, uint32_t tid, const TFrontBytes& body)
{
    TFrontBytes frame = EncodeFrontPackage(tid, 0, 0, 0, body, 0, 'L');
    frame[6] = 15;  // the FTDC header version a front sends
    return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

}  // namespace

bool AnswerHandshakeOn(int fd, CFrontDecoder& decoder, int timeoutMs)
{
    // Unlike Answer, this never checks the client's 0x3027 block and reports success regardless.
    // Each step runs only if the one before it succeeded.
    const TFrontBytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    TFrontBytes body = CUserApiFront::RspInfo(0, "");
    TFrontBytes block = CUserApiFront::PrivateEncrypt(key);
    TFrontBytes answer = CUserApiFront::RspApiHandshake(block, static_cast<int32_t>(block.size()));
    body.insert(body.end(), answer.begin(), answer.end());
    const auto end = WaitEnd(timeoutMs);
    return ReadUntilPackage(fd, decoder, 0x3025, end) && SendFrontPackage(fd, 0x3026, body) &&
           ReadUntilPackage(fd, decoder, 0x3027, end) &&
           SendFrontPackage(fd, 0x3028, CUserApiFront::RspInfo(0, ""));
}

CUserApiFront::CUserApiFront()
    : m_bAutoHandshake(true), m_nVerifyDelayMs(0), m_nVersion(15), m_dataKey{0x10, 0x21, 0x32, 0x43,
                                                                             0x54, 0x65, 0x76, 0x87,
                                                                             0x98, 0xa9, 0xba, 0xcb,
                                                                             0xdc, 0xed, 0xfe, 0x0f}
{
    // Called for each decoded message; only packages, not control messages, are answered, and only
    // while automatic handshaking is on.
    m_front.SetResponder([this](CTestFront&, int connection, const TFrontMessage& message) {
        if (!message.isControl && m_bAutoHandshake) {
            Answer(connection, message);
        }
    });
    // Started at construction, so Address can be used at once.
    m_front.Start();
}

CUserApiFront::~CUserApiFront()
{
    m_front.Stop();
}

std::string CUserApiFront::Address() const
{
    return "tcp://127.0.0.1:" + std::to_string(m_front.GetPort());
}

void CUserApiFront::SetDataKey(const TFrontBytes& key)
{
    // Answer reads the key under the same lock.
    std::lock_guard<std::mutex> lock(m_keyMutex);
    m_dataKey = key;
}

void CUserApiFront::Answer(int connection, const TFrontMessage& message)
{
    TFrontBytes key;
    {
        // Taken once, so both steps of one answer use the same key even if SetDataKey runs
        // meanwhile.
        std::lock_guard<std::mutex> lock(m_keyMutex);
        key = m_dataKey;
    }
    if (message.tid == 0x3025) {
        TFrontBytes body = RspInfo(0, "");
        TFrontBytes block = PrivateEncrypt(key);
        TFrontBytes handshake = RspApiHandshake(block, static_cast<int32_t>(block.size()));
        body.insert(body.end(), handshake.begin(), handshake.end());
        m_front.Send(connection, PackageFrame(0x3026, 0, 0, message.requestId, body));
    } else if (message.tid == 0x3027) {
        if (m_nVerifyDelayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_nVerifyDelayMs.load()));
        }
        bool same = false;
        // One 0x4034 field: FID, length 305, ApiHandshakeDataLen, ApiHandshakeData.
        if (message.body.size() >= 4 + 305) {
            uint32_t length = ReadBigEndian32(&message.body[4]);
            if (length <= 301) {
                TFrontBytes plain = PrivateDecrypt(&message.body[8], length);
                // An equal key gives ErrorID 0; anything else, including a short body, gives 1 and
                // "key mismatch".
                same = plain == key;
            }
        }
        m_front.Send(connection, PackageFrame(0x3028, 0, 0, message.requestId,
                                              RspInfo(same ? 0 : 1, same ? "" : "key mismatch")));
    }
}

TFrontBytes CUserApiFront::PackageFrame(uint32_t tid, uint16_t series, uint32_t sequenceNumber,
                                        uint32_t requestId, const TFrontBytes& body,
                                        uint8_t chain) const
{
    TFrontBytes frame = EncodeFrontPackage(tid, series, sequenceNumber, requestId, body, 0, chain);
    // XMP header (4), compression header (2), then the FTDC header, version first.
    frame[6] = m_nVersion.load();
    return frame;
}

bool CUserApiFront::SendPackage(uint32_t tid, uint16_t series, uint32_t sequenceNumber,
                                uint32_t requestId, const TFrontBytes& body, uint8_t chain)
{
    return SendRaw(PackageFrame(tid, series, sequenceNumber, requestId, body, chain));
}

bool CUserApiFront::SendRaw(const TFrontBytes& bytes)
{
    return m_front.Send(Current(), bytes);
}

size_t CUserApiFront::SendUntilHeldBack(const TFrontBytes& bytes, int quietMs)
{
    return m_front.SendUntilHeldBack(Current(), bytes, quietMs);
}

void CUserApiFront::DropConnection()
{
    m_front.Close(Current());
}

bool CUserApiFront::WaitForPackage(uint32_t tid, TFrontPackage* out, int timeoutMs)
{
    CTestFront::TReceived taken;
    if (!m_front.Take(
            [tid](const TFrontMessage& message) {
                return !message.isControl && message.tid == tid;
            },
            &taken, timeoutMs)) {
        return false;
    }
    if (out != nullptr) {
        // Connections are reported as index + 1, the same numbering PackagesOf uses, so the first
        // connection is 1.
        out->connection = taken.first + 1;
        out->message = std::move(taken.second);
    }
    return true;
}

namespace {

std::vector<TFrontPackage> PackagesOf(std::vector<CTestFront::TReceived> messages)
{
    std::vector<TFrontPackage> packages;
    for (CTestFront::TReceived& received : messages) {
        // Control messages are dropped; only packages are returned.
        if (!received.second.isControl) {
            packages.push_back(TFrontPackage{received.first + 1, std::move(received.second)});
        }
    }
    return packages;
}

}  // namespace

std::vector<TFrontPackage> CUserApiFront::Packages()
{
    return PackagesOf(m_front.Received());
}

std::vector<TFrontPackage> CUserApiFront::PackagesFrom(size_t* next)
{
    // ReceivedFrom advances next past the messages returned, so a caller sees each package once.
    return PackagesOf(m_front.ReceivedFrom(next));
}

bool CUserApiFront::WaitForConnections(int count, int timeoutMs)
{
    // Succeeds once at least count connections exist, not exactly count.
    return WaitFor([&] { return m_front.ConnectionCount() >= count; }, timeoutMs);
}
