// CTestFront: a small front server for end-to-end tests over loopback. Accepts client
// connections on 127.0.0.1 (port chosen by the system), reads each with poll(), cuts
// XMP frames, expands compression and parses FTDC packages (CFrontDecoder), keeps
// every message and every raw byte per connection, and lets the test answer: a
// responder called on the front's thread for every message, and Send/Push from any
// thread. Sends use MSG_NOSIGNAL.
//
// Start/Stop and SetResponder belong to the test's thread (SetResponder before Start);
// the readers (Received, RawReceived, ConnectionCount) and Send/Close may be
// called from any thread, the responder included.
#ifndef VEMRA_TESTS_SUPPORT_TESTFRONT_H
#define VEMRA_TESTS_SUPPORT_TESTFRONT_H

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/FrontCodec.h"

class CTestFront
{
public:
    typedef std::function<void(CTestFront& front, int connection, const TFrontMessage& message)> TResponder;

    CTestFront();
    ~CTestFront();
    CTestFront(const CTestFront&) = delete;
    CTestFront& operator=(const CTestFront&) = delete;

    void SetResponder(TResponder responder) { m_responder = responder; }
    // Listens and starts the front's thread; false when the socket cannot be set up.
    bool Start();
    void Stop();
    int GetPort() const { return m_port; }

    // Writes bytes to a connection (blocking until all are written); false on failure.
    bool Send(int connection, const TFrontBytes& bytes);
    // An FTDC package pushed to the client (see EncodeFrontPackage).
    bool Push(int connection, uint32_t tid, uint16_t series, uint32_t number, uint32_t requestId,
              const TFrontBytes& body, uint8_t method = 0);
    void Close(int connection);

    int ConnectionCount();
    // Every message received so far, in arrival order, with its connection.
    std::vector<std::pair<int, TFrontMessage>> Received();
    TFrontBytes RawReceived(int connection);
    // True when the connection's bytes were malformed.
    bool IsBroken(int connection);

private:
    struct TConnection
    {
        int fd = -1;
        bool open = true;
        bool broken = false;
        CFrontDecoder decoder;
        TFrontBytes raw;
    };

    void Loop();
    void ReadConnection(int index);

    TResponder m_responder;
    int m_listenFd;
    int m_port;
    std::atomic<bool> m_stop;
    std::thread m_thread;
    std::mutex m_mutex;       // connections' state and the received messages
    std::mutex m_writeMutex;  // writes, so frames of two senders never interleave
    std::vector<TConnection*> m_connections;
    std::vector<std::pair<int, TFrontMessage>> m_received;
};

#endif
