// CUserApiFront: the front's side of a user API session for tests, a thin layer over
// CTestFront (which owns the socket, the thread and the records; one connection at a
// time). Connections are numbered from 1 here. It sends to the open connection, takes
// the client's FTDC packages one by one (control frames are left out) and, when
// auto-handshake is on, answers on the front's thread the handshake (0x3025 -> 0x3026
// with the data key enciphered by the private handshake key) and the key verification
// (0x3027 -> 0x3028, ErrorID 0 when the client returned the same key, 1 otherwise).
//
// Threads: the constructor starts the front and the destructor stops it; every other
// operation may be called from any thread at any time.
#ifndef VEMRA_TESTS_SUPPORT_USERAPIFRONT_H
#define VEMRA_TESTS_SUPPORT_USERAPIFRONT_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/FrontCodec.h"
#include "support/TestFront.h"
#include "support/WaitFor.h"

struct TFrontPackage
{
    int connection = 0;  // 1 for the first connection accepted
    TFrontMessage message;
};

class CUserApiFront
{
public:
    CUserApiFront();
    ~CUserApiFront();

    CUserApiFront(const CUserApiFront&) = delete;
    CUserApiFront& operator=(const CUserApiFront&) = delete;

    // "tcp://127.0.0.1:<port>"
    std::string Address() const;

    void SetAutoHandshake(bool on) { m_bAutoHandshake = on; }
    // The front's thread waits this long before it answers a key verification (0: none).
    void SetVerifyDelay(int ms) { m_nVerifyDelayMs = ms; }
    // Off: the current connection is not read (its bytes pile up in the sockets, and then
    // in the client's send queue) until it is turned on again.
    void SetReading(bool on) { m_front.SetReading(on); }
    // The receive buffer of connections accepted from now on (bytes; the kernel doubles
    // it): a small one makes a front that stops reading hold few bytes.
    void SetReceiveBuffer(int bytes) { m_front.SetReceiveBuffer(bytes); }
    // FTDC header version of the packages the front sends (15 by default).
    void SetVersion(uint8_t version) { m_nVersion = version; }
    void SetDataKey(const TFrontBytes& key);

    // Waits until a package with this TID not yet taken has arrived; takes it.
    bool WaitForPackage(uint32_t tid, TFrontPackage* out, int timeoutMs = kUntilDeadline);
    // Every FTDC package received so far.
    std::vector<TFrontPackage> Packages();
    // The FTDC packages among the messages received from the *next-th on (a count of
    // messages, control frames included; 0 at first), and *next moved past them: a wait
    // that keeps next reads each package once, however many have come.
    std::vector<TFrontPackage> PackagesFrom(size_t* next);
    // Every byte connection (numbered from 1) has sent so far.
    TFrontBytes RawReceived(int connection) const { return m_front.RawReceived(connection - 1); }
    bool WaitForConnections(int count, int timeoutMs = kUntilDeadline);
    int ConnectionCount() const { return m_front.ConnectionCount(); }

    // An FTDC package to the current connection (no compression); false without one.
    bool SendPackage(uint32_t tid, uint16_t series, uint32_t sequenceNumber, uint32_t requestId,
                     const TFrontBytes& body, uint8_t chain = 'L');
    // The bytes SendPackage would send (XMP frame, compression header, FTDC package).
    TFrontBytes PackageFrame(uint32_t tid, uint16_t series, uint32_t sequenceNumber,
                             uint32_t requestId, const TFrontBytes& body,
                             uint8_t chain = 'L') const;
    // Bytes as they are (a part of a frame, a malformed one) to the current connection,
    // blocking until all are taken; false without a connection or on a failed write.
    bool SendRaw(const TFrontBytes& bytes);
    // Writes without blocking until all bytes are taken or the connection has taken
    // nothing more for quietMs (the client's flow control holds the front back);
    // returns how many bytes were taken, from the start of bytes.
    size_t SendUntilHeldBack(const TFrontBytes& bytes, int quietMs);
    // Shuts the current connection down; the front closes it when it reads the end.
    void DropConnection();

    // Field contents as the front writes them.
    static TFrontBytes RspInfo(int32_t errorId, const char* message);
    static TFrontBytes RspApiHandshake(const TFrontBytes& data, int32_t declaredLength);
    // PKCS#1 type-1 block of data under the private handshake key (empty on failure).
    static TFrontBytes PrivateEncrypt(const TFrontBytes& data);
    // Opens a PKCS#1 type-2 block with the private key (empty on failure).
    static TFrontBytes PrivateDecrypt(const uint8_t* block, size_t length);

private:
    void Answer(int connection, const TFrontMessage& message);
    // The last connection accepted (open or not), -1 before the first.
    int Current() const { return m_front.ConnectionCount() - 1; }

    std::atomic<bool> m_bAutoHandshake;
    std::atomic<int> m_nVerifyDelayMs;
    std::atomic<uint8_t> m_nVersion;
    std::mutex m_keyMutex;
    TFrontBytes m_dataKey;
    CTestFront m_front;  // last: stopped before the members its responder uses go
};

// For a front that reads a client's socket itself: reads fd through decoder until the
// handshake request, answers it, then the key verification, and answers that; false on a
// closed or malformed stream, or when both have not come by the test's deadline (or
// timeoutMs from now, when that comes first). What the client sent with the two packages
// is decoded and dropped.
bool AnswerHandshakeOn(int fd, CFrontDecoder& decoder, int timeoutMs = kUntilDeadline);

void AppendBigEndian32(TFrontBytes& bytes, uint32_t value);
uint32_t ReadBigEndian32(const uint8_t* bytes);

#endif
