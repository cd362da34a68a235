/*
 * Implements the held door and its pending-connect probe. ConnectPendingTo scans the kernel's TCP
 * table for a socket in SYN-SENT towards the door. OpenOncePending waits for such a socket, makes
 * room in the full listener's queue and starts Run once. Run is one poll loop over the listener
 * and every relayed pair, and it shares only m_stop and m_relayed with the owner's thread.
 */
#include "support/HeldDoor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const unsigned kSynSent = 2;  // the state's number in /proc/net/tcp

// A blocking connect to 127.0.0.1:port; the socket, or -1.
int ConnectLoopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    int result;
    do {
        result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes all length bytes to fd, in slices, until done, a failure or the stop.
bool WriteAll(int fd, const char* data, size_t length, const std::atomic<bool>& stop)
{
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, and
        // MSG_DONTWAIT keeps send from blocking, so the stop is checked between slices.
        ssize_t sent = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        // Any error other than a full buffer or an interrupt ends the write; a send that took
        // nothing waits like a full buffer.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (stop.load()) {
            return false;
        }
        struct pollfd writable = {fd, POLLOUT, 0};
        poll(&writable, 1, kWaitSliceMs);
    }
    return true;
}

}  // namespace

bool ConnectPendingTo(int port)
{
    FILE* table = fopen("/proc/net/tcp", "r");
    if (table == nullptr) {
        return false;
    }
    char line[512];
    bool pending = false;
    // Stops at the first line that matches; the table's heading line fails the scan and is
    // skipped.
    while (!pending && fgets(line, sizeof(line), table) != nullptr) {
        unsigned remoteAddress = 0;
        unsigned remotePort = 0;
        unsigned state = 0;
        // Skips the slot and the local address:port, then reads the remote address, remote port
        // and state as hex; the address is the stored network-order word, hence the comparison
        // with htonl of loopback.
        if (sscanf(line, " %*u: %*x:%*x %x:%x %x", &remoteAddress, &remotePort, &state) == 3) {
            pending = state == kSynSent && remotePort == static_cast<unsigned>(port) &&
                      remoteAddress == htonl(INADDR_LOOPBACK);
        }
    }
    fclose(table);
    return pending;
}

CHeldDoor::CHeldDoor(int targetPort) : m_targetPort(targetPort)
{
}

CHeldDoor::~CHeldDoor()
{
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

CWaitResult CHeldDoor::OpenOncePending()
{
    const int port = Port();
    CWaitResult pending =
        WaitFor("a connect pending at the held door", [port] { return ConnectPendingTo(port); });
    // The door opens even when the wait timed out; the caller sees that in the returned result.
    m_full.Release();
    // A second call makes room again but starts no second thread.
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { Run(); });
    }
    return pending;
}

void CHeldDoor::Run()
{
    struct TPair
    {
        int fd[2];  // the client's connection, the one to the target
    };
    std::vector<TPair> pairs;
    std::vector<pollfd> entries;
    std::vector<char> buffer(64 * 1024);
    while (!m_stop.load()) {
        entries.clear();
        // Entry 0 is the listener, and pair i's two sides follow at 1 + 2i and 2 + 2i, so pair 1's
        // target side is entry 4.
        entries.push_back({m_full.listener, POLLIN, 0});
        for (const TPair& pair : pairs) {
            entries.push_back({pair.fd[0], POLLIN, 0});
            entries.push_back({pair.fd[1], POLLIN, 0});
        }
        // Interrupted or idle: look at the stop and poll again.
        if (poll(entries.data(), entries.size(), kWaitSliceMs) <= 0) {
            continue;
        }
        // Ended pairs are closed only after the scan, so indices into entries stay valid while it
        // runs.
        std::vector<bool> ended(pairs.size(), false);
        for (size_t i = 0; i < pairs.size(); ++i) {
            for (int side = 0; side < 2 && !ended[i]; ++side) {
                if (entries[1 + 2 * i + side].revents == 0) {
                    continue;
                }
                // A read of 0 bytes (the peer closed), a hard error or a failed relay ends the
                // pair; POLLHUP or POLLERR reach this read too, since any revents triggers it.
                ssize_t got = recv(pairs[i].fd[side], buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                    continue;
                }
                ended[i] = got <= 0 || !WriteAll(pairs[i].fd[1 - side], buffer.data(),
                                                 static_cast<size_t>(got), m_stop);
            }
        }
        for (size_t i = pairs.size(); i-- > 0;) {
            if (ended[i]) {
                close(pairs[i].fd[0]);
                close(pairs[i].fd[1]);
                pairs.erase(pairs.begin() + static_cast<long>(i));
            }
        }
        if ((entries[0].revents & POLLIN) != 0) {
            int client = accept(m_full.listener, nullptr, nullptr);
            if (client >= 0) {
                int target = ConnectLoopback(m_targetPort);
                // When the target cannot be reached, the client is closed at once and the
                // connection is not counted.
                if (target < 0) {
                    close(client);
                    continue;
                }
                pairs.push_back({{client, target}});
                m_relayed++;
            }
        }
    }
    for (const TPair& pair : pairs) {
        close(pair.fd[0]);
        close(pair.fd[1]);
    }
}
