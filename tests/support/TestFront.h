// CTestFront: the loopback front server of the tests. It owns a listening socket on
// 127.0.0.1 (port chosen by the system), one thread that polls, accepts and reads, and
// the records of what clients sent. It serves one connection at a time: a client that
// connects while a connection is open waits in the listen backlog until the front has
// read that connection's end. Connections are numbered from 0 in accept order. Every
// byte a connection sends is kept, and cut and expanded by a CFrontDecoder (a fresh one
// for each connection) into XMP control frames and FTDC packages, kept in arrival order;
// each message is recorded before the responder sees it.
//
// Threads: SetResponder, Start and Stop belong to the owner's thread (SetResponder before
// Start; the destructor stops). The responder runs on the front's thread. Every other
// operation may be called from any thread, the responder included; sends are serialised,
// so the frames of two senders never interleave, and a connection's descriptor is closed
// only by the front's thread and never while a send uses it.
#ifndef VEMRA_TESTS_SUPPORT_TESTFRONT_H
#define VEMRA_TESTS_SUPPORT_TESTFRONT_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/FrontCodec.h"

class CTestFront
{
public:
    typedef std::function<void(CTestFront& front, int connection, const TFrontMessage& message)>
        TResponder;
    // A message and the number of the connection that sent it.
    typedef std::pair<int, TFrontMessage> TReceived;

    CTestFront();
    ~CTestFront();
    CTestFront(const CTestFront&) = delete;
    CTestFront& operator=(const CTestFront&) = delete;

    void SetResponder(TResponder responder) { m_responder = std::move(responder); }
    // Listens and starts the front's thread; false when the socket cannot be set up.
    bool Start();
    void Stop();
    int GetPort() const { return m_port; }

    // The receive buffer of connections accepted from now on (bytes; the kernel doubles
    // it): a small one makes a front that stops reading hold few bytes. After Start.
    void SetReceiveBuffer(int bytes);
    // Off: the open connection is not read (its bytes pile up in the sockets, and then in
    // the client's send queue), nor its end seen, until reading is turned on again.
    void SetReading(bool on) { m_reading = on; }

    // Writes bytes to the connection, blocking until all are taken; false when it is not
    // the open one, a write fails, or the client has not taken them all by the test's
    // deadline (or the front's stop). Sends use MSG_NOSIGNAL.
    bool Send(int connection, const TFrontBytes& bytes);
    // Writes without blocking until all bytes are taken or the connection has taken
    // nothing more for quietMs (the client's flow control holds the front back); returns
    // how many bytes were taken, from the start of bytes.
    size_t SendUntilHeldBack(int connection, const TFrontBytes& bytes, int quietMs);
    // An FTDC package pushed to the client (see EncodeFrontPackage).
    bool Push(int connection, uint32_t tid, uint16_t series, uint32_t number, uint32_t requestId,
              const TFrontBytes& body, uint8_t method = 0);
    // Shuts the connection down both ways; the front's thread closes it when it reads the
    // end (while reading is on), and may then accept the next.
    void Close(int connection);

    // Connections accepted so far.
    int ConnectionCount() const;
    // Every message received so far, in arrival order.
    std::vector<TReceived> Received() const;
    // The messages received from the *next-th on (counted from 0 in arrival order), and
    // *next moved past them: a reader that keeps next copies each message once.
    std::vector<TReceived> ReceivedFrom(size_t* next) const;
    // Waits (WaitFor) until a message that matches and was not taken before has arrived;
    // takes the first such one into out (when given). False after timeoutMs without one.
    // Each poll looks only at the messages that arrived since the last: match must give
    // the same answer for a message every time.
    bool Take(const std::function<bool(const TFrontMessage&)>& match, TReceived* out,
              int timeoutMs);
    TFrontBytes RawReceived(int connection) const;
    // True when the connection's bytes were malformed (nothing after them is decoded).
    bool IsBroken(int connection) const;

private:
    struct TConnection
    {
        TFrontBytes raw;
        bool broken = false;
    };

    void Loop();
    void Accept();
    void Read();

    TResponder m_responder;
    int m_listenFd;
    int m_port;
    std::atomic<bool> m_stop;
    std::atomic<bool> m_reading;
    std::thread m_thread;
    // Lock order: m_writeMutex, then m_mutex. m_fd changes only on the front's thread
    // under both; other threads read it under either.
    std::mutex m_writeMutex;     // writes, and closing the descriptor they use
    mutable std::mutex m_mutex;  // m_fd, the connections' records, the received messages
    int m_fd;                    // the open connection (the last accepted), -1 without one
    std::vector<TConnection> m_connections;
    std::vector<TReceived> m_received;
    std::vector<bool> m_taken;  // per received message
    CFrontDecoder m_decoder;    // the open connection's; the front's thread only
};

#endif
