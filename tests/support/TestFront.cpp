#include "support/TestFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

const int kPollMs = 5;

}  // namespace

CTestFront::CTestFront() : m_listenFd(-1), m_port(0), m_stop(false) {}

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
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (TConnection* connection : m_connections) {
        if (connection->fd >= 0) {
            close(connection->fd);
        }
        delete connection;
    }
    m_connections.clear();
    if (m_listenFd >= 0) {
        close(m_listenFd);
        m_listenFd = -1;
    }
}

void CTestFront::Loop()
{
    while (!m_stop) {
        std::vector<pollfd> fds;
        std::vector<int> indexes;
        fds.push_back({m_listenFd, POLLIN, 0});
        indexes.push_back(-1);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = 0; i < m_connections.size(); i++) {
                if (m_connections[i]->open) {
                    fds.push_back({m_connections[i]->fd, POLLIN, 0});
                    indexes.push_back(static_cast<int>(i));
                }
            }
        }
        if (poll(fds.data(), fds.size(), kPollMs) <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            int fd = accept(m_listenFd, nullptr, nullptr);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                TConnection* connection = new TConnection();
                connection->fd = fd;
                m_connections.push_back(connection);
            }
        }
        for (size_t i = 1; i < fds.size(); i++) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ReadConnection(indexes[i]);
            }
        }
    }
}

void CTestFront::ReadConnection(int index)
{
    uint8_t buffer[8192];
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_connections[static_cast<size_t>(index)]->fd;
    }
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    std::vector<TFrontMessage> messages;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        TConnection* connection = m_connections[static_cast<size_t>(index)];
        if (n <= 0) {
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                connection->open = false;
            }
            return;
        }
        connection->raw.insert(connection->raw.end(), buffer, buffer + n);
        if (!connection->decoder.Feed(buffer, static_cast<size_t>(n), messages)) {
            connection->broken = true;
        }
        for (const TFrontMessage& message : messages) {
            m_received.push_back(std::make_pair(index, message));
        }
    }
    if (m_responder) {
        for (const TFrontMessage& message : messages) {
            m_responder(*this, index, message);
        }
    }
}

bool CTestFront::Send(int connection, const TFrontBytes& bytes)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (connection < 0 || static_cast<size_t>(connection) >= m_connections.size() ||
            !m_connections[static_cast<size_t>(connection)]->open) {
            return false;
        }
        fd = m_connections[static_cast<size_t>(connection)]->fd;
    }
    std::lock_guard<std::mutex> lock(m_writeMutex);
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CTestFront::Push(int connection, uint32_t tid, uint16_t series, uint32_t number, uint32_t requestId,
                      const TFrontBytes& body, uint8_t method)
{
    return Send(connection, EncodeFrontPackage(tid, series, number, requestId, body, method));
}

void CTestFront::Close(int connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (connection >= 0 && static_cast<size_t>(connection) < m_connections.size()) {
        TConnection* entry = m_connections[static_cast<size_t>(connection)];
        if (entry->open) {
            shutdown(entry->fd, SHUT_RDWR);
            entry->open = false;
        }
    }
}

int CTestFront::ConnectionCount()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

std::vector<std::pair<int, TFrontMessage>> CTestFront::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

TFrontBytes CTestFront::RawReceived(int connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (connection < 0 || static_cast<size_t>(connection) >= m_connections.size()) {
        return TFrontBytes();
    }
    return m_connections[static_cast<size_t>(connection)]->raw;
}

bool CTestFront::IsBroken(int connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return connection >= 0 && static_cast<size_t>(connection) < m_connections.size() &&
           m_connections[static_cast<size_t>(connection)]->broken;
}
