/*
 * Plays the front end on a loopback TCP port the system chooses: a thread of its own (Loop) polls
 * in 5 ms slices, accepts one connection at a time, and feeds what it reads to a CFrontDecoder.
 * Each accepted connection gets an entry holding its raw bytes and whether decoding ever failed;
 * decoded messages go to one list with a taken flag each, which Take consumes and the optional
 * responder sees on the loop thread. Send, SendUntilHeldBack, Push and Close act only on the
 * newest connection while it is open. m_writeMutex is always taken before m_mutex, so a write
 * never sees its descriptor closed or replaced under it.
 */
#include "support/TestFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/WaitFor.h"

namespace {

const int kPollMs = 5;

}  // namespace

// No socket until Start; m_reading true lets Loop read the accepted connection.
CTestFront::CTestFront() : m_listenFd(-1), m_port(0), m_stop(false), m_reading(true), m_fd(-1)
{
}

CTestFront::~CTestFront()
{
    Stop();
}

bool CTestFront::Start()
{
    m_listenFd = socket(AF_INET, SOCK_STREAM, 0);
    if (m_listenFd < 0) {
        return false;
    }
    int on = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listenFd, 16) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_stop = false;
    m_thread = std::thread(&CTestFront::Loop, this);
    return true;
}

void CTestFront::Stop()
{
    // The loop is joined before its descriptors are closed, under both locks in the order Send
    // takes them.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::lock_guard<std::mutex> writeLock(m_writeMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_listenFd >= 0) {
        close(m_listenFd);
        m_listenFd = -1;
    }
}

// Takes effect only once Start has made the listening socket, and only for connections accepted
// after this call.
void CTestFront::SetReceiveBuffer(int bytes)
{
    // Accepted sockets take the listening socket's buffer size.
    setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

void CTestFront::Loop()
{
    while (!m_stop) {
        // The listening socket only while no connection is open: one at a time. A
        // connection not read is left out (poll ignores a negative descriptor).
        pollfd entry = {m_fd >= 0 ? (m_reading ? m_fd : -1) : m_listenFd, POLLIN, 0};
        // A timeout or a failed poll just loops, so m_stop is seen within a slice.
        if (poll(&entry, 1, kPollMs) <= 0) {
            continue;
        }
        if (m_fd < 0) {
            Accept();
        } else if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            Read();
        }
    }
}

void CTestFront::Accept()
{
    const int fd = accept(m_listenFd, nullptr, nullptr);
    if (fd < 0) {
        return;
    }
    // A fresh decoder, so half a frame left by the previous connection is not joined to the new
    // one's bytes.
    m_decoder = CFrontDecoder();
    std::lock_guard<std::mutex> writeLock(m_writeMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = fd;
    // The new connection's index is the list's last, which Send, Push and Close compare against.
    m_connections.emplace_back();
}

void CTestFront::Read()
{
    uint8_t buffer[8192];
    const ssize_t n = recv(m_fd, buffer, sizeof(buffer), 0);
    // Transient: tried again at the next poll.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    // The peer closed, or a hard error: the descriptor goes, but the entry stays, so RawReceived
    // and IsBroken still answer for it.
    if (n <= 0) {
        std::lock_guard<std::mutex> writeLock(m_writeMutex);
        std::lock_guard<std::mutex> lock(m_mutex);
        close(m_fd);
        m_fd = -1;
        return;
    }
    std::vector<TFrontMessage> messages;
    // A false result marks the connection broken for good; the raw bytes are kept either way.
    const bool whole = m_decoder.Feed(buffer, static_cast<size_t>(n), messages);
    int index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        index = static_cast<int>(m_connections.size()) - 1;
        TConnection& connection = m_connections.back();
        connection.raw.insert(connection.raw.end(), buffer, buffer + n);
        connection.broken = connection.broken || !whole;
        for (const TFrontMessage& message : messages) {
            m_received.emplace_back(index, message);
            m_taken.push_back(false);
        }
    }
    // Runs on the loop thread with no lock held, so the responder may call Send; no further bytes
    // are read until it returns.
    if (m_responder) {
        for (const TFrontMessage& message : messages) {
            m_responder(*this, index, message);
        }
    }
}

bool CTestFront::Send(int connection, const TFrontBytes& bytes)
{
    std::lock_guard<std::mutex> writeLock(m_writeMutex);
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the newest connection, and only while it is open.
        if (m_fd < 0 || connection != static_cast<int>(m_connections.size()) - 1) {
            return false;
        }
        fd = m_fd;
    }
    // A client that reads nothing holds the write back: it waits for room in slices,
    // until the test's deadline or the front's stop, never longer.
    const auto end = WaitEnd();
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Anything but a full buffer or an interruption ends the write as failed.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        if (m_stop || std::chrono::steady_clock::now() >= end) {
            return false;
        }
        pollfd writable = {fd, POLLOUT, 0};
        // At most kWaitSliceMs, then the stop flag and the deadline are checked again.
        poll(&writable, 1, kWaitSliceMs);
    }
    return true;
}

size_t CTestFront::SendUntilHeldBack(int connection, const TFrontBytes& bytes, int quietMs)
{
    std::lock_guard<std::mutex> writeLock(m_writeMutex);
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0 || connection != static_cast<int>(m_connections.size()) - 1) {
            return 0;
        }
        fd = m_fd;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
        pollfd writable = {fd, POLLOUT, 0};
        // The socket stayed full for quietMs: returns how many bytes went out, possibly fewer than
        // given.
        if (poll(&writable, 1, quietMs) == 0) {
            break;
        }
    }
    return sent;
}

bool CTestFront::Push(int connection, uint32_t tid, uint16_t series, uint32_t number,
                      uint32_t requestId, const TFrontBytes& body, uint8_t method)
{
    return Send(connection, EncodeFrontPackage(tid, series, number, requestId, body, method));
}

void CTestFront::Close(int connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fd >= 0 && connection == static_cast<int>(m_connections.size()) - 1) {
        // shutdown, not close: the descriptor stays owned, and Loop then reads the end and closes
        // it under both locks.
        shutdown(m_fd, SHUT_RDWR);
    }
}

int CTestFront::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

std::vector<CTestFront::TReceived> CTestFront::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<CTestFront::TReceived> CTestFront::ReceivedFrom(size_t* next) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TReceived> received;
    // With next 2 and five messages, returns the last three and sets next to 5; at or past the
    // end, nothing and next unchanged.
    if (*next < m_received.size()) {
        received.assign(m_received.begin() + static_cast<long>(*next), m_received.end());
        *next = m_received.size();
    }
    return received;
}

bool CTestFront::Take(const std::function<bool(const TFrontMessage&)>& match, TReceived* out,
                      int timeoutMs)
{
    // Messages before `next` were taken or did not match when this call looked at them;
    // a taken one stays taken, and one that did not match never will.
    size_t next = 0;
    // WaitFor calls this repeatedly until it returns true or the wait ends; next persists across
    // those calls within this Take only.
    return WaitFor(
        "a message the test front received",
        [&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (; next < m_received.size(); next++) {
                if (!m_taken[next] && match(m_received[next].second)) {
                    m_taken[next] = true;
                    if (out != nullptr) {
                        *out = m_received[next];
                    }
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

TFrontBytes CTestFront::RawReceived(int connection) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index never accepted yields no bytes.
    if (connection < 0 || static_cast<size_t>(connection) >= m_connections.size()) {
        return TFrontBytes();
    }
    return m_connections[static_cast<size_t>(connection)].raw;
}

bool CTestFront::IsBroken(int connection) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return connection >= 0 && static_cast<size_t>(connection) < m_connections.size() &&
           m_connections[static_cast<size_t>(connection)].broken;
}
