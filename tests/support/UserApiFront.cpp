#include "support/UserApiFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "VemraTestFrontKey.h"

void AppendBigEndian32(TFrontBytes& bytes, uint32_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 24));
    bytes.push_back(static_cast<uint8_t>(value >> 16));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

uint32_t ReadBigEndian32(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

namespace {

EVP_PKEY* LoadPrivateKey()
{
    FILE* file = fopen(VEMRA_TEST_FRONT_RSA_PRIVATE_KEY_FILE, "r");
    if (file == nullptr) {
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    fclose(file);
    return key;
}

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

TFrontBytes CUserApiFront::RspInfo(int32_t errorId, const char* message)
{
    TFrontBytes content;
    AppendBigEndian32(content, static_cast<uint32_t>(errorId));
    TFrontBytes text(81, 0);
    memcpy(text.data(), message, strnlen(message, 80));
    content.insert(content.end(), text.begin(), text.end());
    return EncodeField(0x0000, content);
}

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

CUserApiFront::CUserApiFront()
    : m_listenFd(-1),
      m_connFd(-1),
      m_port(0),
      m_bStop(false),
      m_bAutoHandshake(true),
      m_nVersion(15),
      m_nConnections(0),
      m_dataKey{0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f}
{
    m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(m_listenFd, 4);
    socklen_t length = sizeof(address);
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

CUserApiFront::~CUserApiFront()
{
    m_bStop = true;
    m_thread.join();
    if (m_connFd >= 0) {
        close(m_connFd);
    }
    close(m_listenFd);
}

std::string CUserApiFront::Address() const
{
    return "tcp://127.0.0.1:" + std::to_string(m_port);
}

void CUserApiFront::SetReceiveBuffer(int bytes)
{
    setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

void CUserApiFront::SetDataKey(const TFrontBytes& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dataKey = key;
}

void CUserApiFront::Run()
{
    CFrontDecoder decoder;
    while (!m_bStop) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {-1, POLLIN, 0}};
        int connFd;
        {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            connFd = m_connFd;
        }
        fds[1].fd = m_bReading ? connFd : -1;
        if (poll(fds, 2, 5) <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0 && connFd < 0) {
            int accepted = accept(m_listenFd, nullptr, nullptr);
            if (accepted >= 0) {
                std::lock_guard<std::mutex> lock(m_sendMutex);
                m_connFd = accepted;
                decoder = CFrontDecoder();
                m_nConnections++;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cond.notify_all();
            continue;
        }
        if (fds[1].fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            uint8_t buffer[8192];
            ssize_t n = recv(connFd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                std::lock_guard<std::mutex> lock(m_sendMutex);
                if (m_connFd == connFd) {
                    close(m_connFd);
                    m_connFd = -1;
                }
                continue;
            }
            std::vector<TFrontMessage> messages;
            decoder.Feed(buffer, static_cast<size_t>(n), messages);
            for (const TFrontMessage& message : messages) {
                if (!message.isControl) {
                    OnPackage(message);
                }
            }
        }
    }
}

void CUserApiFront::OnPackage(const TFrontMessage& message)
{
    TFrontBytes key;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packages.push_back(TFrontPackage{m_nConnections.load(), message});
        m_taken.push_back(false);
        key = m_dataKey;
        m_cond.notify_all();
    }
    if (!m_bAutoHandshake) {
        return;
    }
    if (message.tid == 0x3025) {
        TFrontBytes body = RspInfo(0, "");
        TFrontBytes block = PrivateEncrypt(key);
        TFrontBytes handshake = RspApiHandshake(block, static_cast<int32_t>(block.size()));
        body.insert(body.end(), handshake.begin(), handshake.end());
        SendPackage(0x3026, 0, 0, message.requestId, body);
    } else if (message.tid == 0x3027) {
        bool same = false;
        // One 0x4034 field: FID, length 305, ApiHandshakeDataLen, ApiHandshakeData.
        if (message.body.size() >= 4 + 305) {
            uint32_t length = ReadBigEndian32(&message.body[4]);
            if (length <= 301) {
                TFrontBytes plain = PrivateDecrypt(&message.body[8], length);
                same = plain == key;
            }
        }
        SendPackage(0x3028, 0, 0, message.requestId, RspInfo(same ? 0 : 1, same ? "" : "key mismatch"));
    }
}

bool CUserApiFront::SendLocked(const TFrontBytes& frame)
{
    if (m_connFd < 0) {
        return false;
    }
    size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = send(m_connFd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

TFrontBytes CUserApiFront::PackageFrame(uint32_t tid, uint16_t series, uint32_t sequenceNumber,
                                        uint32_t requestId, const TFrontBytes& body, uint8_t chain) const
{
    TFrontBytes frame = EncodeFrontPackage(tid, series, sequenceNumber, requestId, body, 0, chain);
    // XMP header (4), compression header (2), then the FTDC header, version first.
    frame[6] = m_nVersion.load();
    return frame;
}

bool CUserApiFront::SendPackage(uint32_t tid, uint16_t series, uint32_t sequenceNumber, uint32_t requestId,
                                const TFrontBytes& body, uint8_t chain)
{
    return SendRaw(PackageFrame(tid, series, sequenceNumber, requestId, body, chain));
}

bool CUserApiFront::SendRaw(const TFrontBytes& bytes)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return SendLocked(bytes);
}

size_t CUserApiFront::SendUntilHeldBack(const TFrontBytes& bytes, int quietMs)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    size_t sent = 0;
    while (m_connFd >= 0 && sent < bytes.size()) {
        ssize_t n = send(m_connFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        pollfd writable = {m_connFd, POLLOUT, 0};
        if (poll(&writable, 1, quietMs) == 0) {
            break;
        }
    }
    return sent;
}

void CUserApiFront::DropConnection()
{
    // Only shut down: the front's thread may be waiting on the descriptor, so it closes
    // it itself when it reads the end (a close here could let a new descriptor of the
    // same number be read by that thread).
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_connFd >= 0) {
        shutdown(m_connFd, SHUT_RDWR);
    }
}

bool CUserApiFront::WaitForPackage(uint32_t tid, TFrontPackage* out, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (size_t i = 0; i < m_packages.size(); i++) {
            if (!m_taken[i] && m_packages[i].message.tid == tid) {
                m_taken[i] = true;
                if (out != nullptr) {
                    *out = m_packages[i];
                }
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        m_cond.wait_until(lock, deadline);
    }
}

std::vector<TFrontPackage> CUserApiFront::Packages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packages;
}

bool CUserApiFront::WaitForConnections(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_nConnections.load() >= count; });
}
