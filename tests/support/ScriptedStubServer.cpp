/*
 * Runs a loopback TCP server on its own thread that plays the same scripted steps on each accepted
 * connection, one connection after another. The builder methods append steps to m_steps, and Start
 * launches Serve with an upper bound on connections. RunScript records received bytes per
 * connection under m_mutex and marks the connection done, so a test can call Received and WaitDone
 * from its own thread. Stop sets m_stop, which every wait loop checks between slices, and then
 * joins the thread.
 */
#include "ScriptedStubServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstring>

#include "support/LoopbackTcp.h"
#include "support/WaitFor.h"

namespace {

enum
{
    kExpect,
    kSend,
    kPause,
    kHold,
    kUntil,
    kClose
};

// Polls with a timeout so callers can check m_stop between waits instead of blocking in accept or
// recv.
bool WaitReadable(int socket, int milliseconds)
{
    struct pollfd entry = {socket, POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0;
}

}  // namespace

CScriptedStubServer::CScriptedStubServer() : m_listen(-1), m_port(0)
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    m_port = BindLoopbackTcp(m_listen, 8);
}

CScriptedStubServer::~CScriptedStubServer()
{
    Stop();
    close(m_listen);
}

std::string CScriptedStubServer::GetAddress() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

CScriptedStubServer& CScriptedStubServer::Expect(size_t count)
{
    m_steps.push_back({kExpect, count, {}, 0, nullptr});
    return *this;
}

CScriptedStubServer& CScriptedStubServer::Send(const Bytes& bytes)
{
    m_steps.push_back({kSend, 0, bytes, 0, nullptr});
    return *this;
}

CScriptedStubServer& CScriptedStubServer::Pause(int milliseconds)
{
    m_steps.push_back({kPause, 0, {}, milliseconds, nullptr});
    return *this;
}

CScriptedStubServer& CScriptedStubServer::HoldOpen(int milliseconds)
{
    m_steps.push_back({kHold, 0, {}, milliseconds, nullptr});
    return *this;
}

CScriptedStubServer& CScriptedStubServer::Until(const std::atomic<bool>* flag)
{
    m_steps.push_back({kUntil, 0, {}, 0, flag});
    return *this;
}

CScriptedStubServer& CScriptedStubServer::Close()
{
    m_steps.push_back({kClose, 0, {}, 0, nullptr});
    return *this;
}

void CScriptedStubServer::Start(int maxConnections)
{
    // The server thread reads m_steps without the mutex, so the script must be complete before
    // Start is called.
    m_thread = std::thread([this, maxConnections] { Serve(maxConnections); });
}

void CScriptedStubServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

CScriptedStubServer::Bytes CScriptedStubServer::Received(int connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Out-of-range indexes, including negative ones, give an empty result instead of an error. The
    // bytes are returned as a copy taken under the lock.
    if (connection < 0 || static_cast<size_t>(connection) >= m_received.size()) {
        return {};
    }
    return m_received[connection];
}

bool CScriptedStubServer::WaitDone(int connection, int timeoutMs)
{
    return WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A negative connection turns into a huge size_t and is never found, so the wait runs
            // until it times out.
            return static_cast<size_t>(connection) < m_done.size() && m_done[connection];
        },
        timeoutMs);
}

void CScriptedStubServer::Serve(int maxConnections)
{
    // index grows only after a connection's whole script has run, so connections are served one at
    // a time. A failed accept or an empty poll does not use up one of the maxConnections.
    for (int index = 0; index < maxConnections && !m_stop;) {
        if (!WaitReadable(m_listen, 20)) {
            continue;
        }
        int connection = accept(m_listen, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        {
            // The slots are added before the script runs, so RunScript can index m_received and
            // m_done with index. A slot appears in Received only once its connection has been
            // accepted.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.emplace_back();
            m_done.push_back(false);
        }
        ++m_accepted;
        RunScript(connection, index);
        ++index;
    }
}

void CScriptedStubServer::RunScript(int socket, int index)
{
    bool open = true;
    for (const Step& step : m_steps) {
        if (m_stop || !open) {
            break;
        }
        switch (step.kind) {
        // Reads until count bytes arrive, the peer closes, or the test's deadline passes. A
        // shortfall is not reported here; it shows up in Received. Each recv asks for at most the
        // bytes still expected, capped at 4096, so bytes meant for the next step are not consumed.
        case kExpect: {
            size_t have = 0;
            uint8_t buffer[4096];
            const auto end = WaitEnd();
            while (have < step.count && !m_stop) {
                if (!WaitReadable(socket, kWaitSliceMs)) {
                    if (std::chrono::steady_clock::now() >= end) {
                        break;
                    }
                    continue;
                }
                size_t want = step.count - have;
                ssize_t got =
                    recv(socket, buffer, want < sizeof(buffer) ? want : sizeof(buffer), 0);
                if (got <= 0) {
                    break;
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received[index].insert(m_received[index].end(), buffer, buffer + got);
                have += static_cast<size_t>(got);
            }
            break;
        }
        case kSend:
            // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test
            // program.
            send(socket, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL);
            break;
        case kPause:
            // Unlike Hold, Pause sleeps without checking m_stop, so Stop can wait for the whole
            // pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
            break;
        case kHold: {
            auto end =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
            while (!m_stop && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            break;
        }
        case kUntil:
            while (!m_stop && !step.flag->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            break;
        case kClose:
            close(socket);
            open = false;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Done is marked before the connection lingers below, so WaitDone returns once the steps
        // have run even though the socket stays open.
        m_done[index] = true;
    }
    if (open) {
        // Keep the connection until the test ends or the peer closes, so the client
        // sees exactly the scripted bytes and no early end.
        while (!m_stop) {
            if (WaitReadable(socket, 20)) {
                uint8_t sink[256];
                ssize_t got = recv(socket, sink, sizeof(sink), 0);
                if (got <= 0) {
                    break;
                }
                std::lock_guard<std::mutex> lock(m_mutex);
                // Bytes that arrive after the script are still recorded, so Received shows
                // everything the client sent on that connection.
                m_received[index].insert(m_received[index].end(), sink, sink + got);
            }
        }
        close(socket);
    }
}
