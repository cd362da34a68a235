// Socket helpers shared by the stream transports and the connecters: non-blocking
// mode, IPv4 host resolution and poll()-based waits (descriptors of any value are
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

// IPv4 address of a host text: null counts as "127.0.0.1"; a text whose first
// character is a letter is resolved with getaddrinfo (the first address, or the last
// one when takeLast); any other text is read as a dotted address. False when a lookup
// finds nothing.
bool ResolveHostIPv4(const char* host, bool takeLast, struct in_addr* address);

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
