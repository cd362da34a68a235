// Socket helpers shared by the stream transports and the connecters: opening a
// non-blocking stream socket, non-blocking mode, IPv4 host resolution, the start of an
// IPv6 or IPv4 connect and poll()-based waits (descriptors of any value are
// safe). Deadlines are measured on the real monotonic clock, never on the time of day
// and never on the clock that tests may advance. Any thread may call these; none
// keeps state.
#ifndef VEMRA_COMM_TCPNETWORK_SOCKETUTIL_H
#define VEMRA_COMM_TCPNETWORK_SOCKETUTIL_H

#include <netinet/in.h>
#include <stdint.h>

// Non-blocking mode through FIONBIO, retried while interrupted. False on any other
// failure (errno kept).
bool SetSocketNonBlocking(int socket);

// The step at which OpenStreamSocket gave up.
enum EStreamSocketFailure
{
    STREAM_SOCKET_OK,
    STREAM_SOCKET_CREATE_FAILED,   // socket() failed; "Create Socket Failed\n" printed
    STREAM_SOCKET_OPTION_FAILED,   // a required option failed; its perror text printed
    STREAM_SOCKET_NONBLOCK_FAILED  // non-blocking mode failed; nothing printed
};

// Opens a TCP stream socket of the family (AF_INET or AF_INET6) with TCP_NODELAY (when
// noDelay), SO_REUSEADDR and non-blocking mode. A failed TCP_NODELAY is always printed
// ("setsockopt of TCP_NODELAY error"); when optionsRequired, a failed TCP_NODELAY or
// SO_REUSEADDR ("setsockopt of SO_REUSEADDR error") gives up, otherwise they are
// tolerated. Returns the socket, owned by the caller; or -1 with the failed step in
// *failure (errno of the failed call kept, no socket left open). Callers report a
// failure their own way.
int OpenStreamSocket(int family, bool noDelay, bool optionsRequired, EStreamSocketFailure* failure);

// Why a host lookup found nothing when the resolver itself did not fail.
extern const char kNoAddressFound[];

// A failed lookup also leaves errno set to the system error nearest the resolver's
// reason, so that a perror line after it says something true: ENXIO when the name has no
// address (or the answer none of the family asked for), EAGAIN when the resolver could
// not answer now, ENOMEM, errno as the resolver left it for a system failure, EINVAL for
// any other reason.

// Starts a connect of the socket to the first IPv6 address of host:port (numeric
// service). False when the lookup fails, with the resolver's reason (gai_strerror) or
// kNoAddressFound in *lookupFailure (errno set as above); nothing is printed and the
// socket stays open and owned by the caller. True otherwise, with connect()'s result (0,
// or -1 with errno, e.g. EINPROGRESS) in *connectResult.
bool StartConnectIPv6(int socket, const char* host, int port, int* connectResult,
                      const char** lookupFailure);

// The fixed line of a failed IPv6 lookup, through perror with errno as the lookup left
// it: "Failed getaddrinfo" when the resolver failed, "Could not connect" when it answered
// with no address (lookupFailure is kNoAddressFound).
void PrintIPv6LookupFailure(const char* lookupFailure);

// Starts a connect of the socket to host:port over IPv4 (host read as by
// ResolveHostIPv4, first address). False when the host is not found, the reason in
// *lookupFailure as for StartConnectIPv6. True otherwise, with connect()'s result in
// *connectResult.
bool StartConnectIPv4(int socket, const char* host, int port, int* connectResult,
                      const char** lookupFailure);

// IPv4 address of a host text: null counts as "127.0.0.1"; a text whose first
// character is a letter is resolved with getaddrinfo (the first address, or the last
// one when takeLast); any other text is read as a dotted address. False when a lookup
// finds nothing, with the reason in *lookupFailure when that is not null and errno set
// (as for StartConnectIPv6).
bool ResolveHostIPv4(const char* host, bool takeLast, struct in_addr* address,
                     const char** lookupFailure = nullptr);

// Milliseconds on CLOCK_MONOTONIC.
int64_t SocketClockMs();

// Waits until the socket is writable or has failed (POLLOUT, POLLERR, POLLHUP), at
// most timeoutMs (negative: no limit). Interrupted waits resume with the time left.
// Returns the revents (> 0), 0 on timeout, -1 when poll fails.
int WaitSocketWritable(int socket, int timeoutMs);

// Writes the peer address of a connected socket as text (IPv6 or dotted IPv4, no port).
// False (buffer emptied) when the socket has no peer.
bool GetPeerAddressText(int socket, char* buffer, int size);

#endif
