// CScriptedStubServer: a loopback TCP peer for tests that plays a fixed script on
// each connection it accepts: read an exact number of bytes, send bytes, pause, stay
// silent, wait for the test, close. It stands in for SOCKS proxies (error replies no real
// proxy gives on demand, split and odd replies, silence) and for name servers.
//
// Listens on 127.0.0.1 with a port chosen by the system. Start() runs the script on a
// thread of its own for up to maxConnections connections, one after the other;
// Stop() (and the destructor) ends it. A read that the client leaves waiting gives up at
// the test's deadline or at Stop, whichever comes first, polling in short slices, so a
// wrong client never hangs a test. What each connection sent is kept per connection.
// Script building and Start/Stop/Received belong to the test's thread.
#ifndef VEMRA_TESTS_SUPPORT_SCRIPTEDSTUBSERVER_H
#define VEMRA_TESTS_SUPPORT_SCRIPTEDSTUBSERVER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestDeadline.h"

class CScriptedStubServer
{
public:
    using Bytes = std::vector<uint8_t>;

    CScriptedStubServer();
    ~CScriptedStubServer();

    int GetPort() const { return m_port; }
    // "127.0.0.1:<port>"
    std::string GetAddress() const;

    // Script steps, in order.
    CScriptedStubServer& Expect(size_t count);        // read exactly count bytes
    CScriptedStubServer& Send(const Bytes& bytes);    // write them
    CScriptedStubServer& Pause(int milliseconds);     // sleep
    CScriptedStubServer& HoldOpen(int milliseconds);  // stay silent, then go on
    CScriptedStubServer& Close();                     // close the connection now
    // Stay silent until *flag is set (or Stop), then go on; the flag outlives the server.
    CScriptedStubServer& Until(const std::atomic<bool>* flag);

    void Start(int maxConnections = 1);
    void Stop();

    // Connections accepted so far, and the bytes read on connection i.
    int GetAccepted() const { return m_accepted.load(); }
    Bytes Received(int connection = 0);
    // Waits until the script of connection i has run to its end: until the test's
    // deadline, or timeoutMs from now when that comes first.
    bool WaitDone(int connection, int timeoutMs = kUntilDeadline);

private:
    struct Step
    {
        int kind;
        size_t count;
        Bytes bytes;
        int milliseconds;
        const std::atomic<bool>* flag;
    };

    void Serve(int maxConnections);
    void RunScript(int socket, int index);

    int m_listen;
    int m_port;
    std::vector<Step> m_steps;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::vector<Bytes> m_received;
    std::vector<bool> m_done;
};

#endif
