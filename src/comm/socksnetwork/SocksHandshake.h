// The SOCKS handshakes run on a socket already connected to the proxy: SOCKS4 and its
// 4a extension (the proxy resolves the target's name), SOCKS5 with no authentication
// or user name and password. They run on the connect thread of a session factory and
// block it: every wait is a poll() of at most the handshake wait (30000 ms) and every
// send uses MSG_NOSIGNAL.
//
// Results: 0 connected; 1 the target's name could not be resolved locally; 2 any other
// failure; 3 SOCKS5 with a target name of 256 bytes or more (nothing sent); 4 SOCKS5
// method answer not received within the wait; 5 SOCKS5 exception condition while
// awaiting that answer.
//
// The outcome text (GetProxyInfo) and the last recorded errno (GetProxyErrorCode) are
// kept per thread: each session factory has its own connect thread, several may run
// handshakes at once, and each reads the outcome of its own last handshake. They are
// for diagnosis only and never carry the user name or the password.
#ifndef VEMRA_COMM_SOCKSNETWORK_SOCKSHANDSHAKE_H
#define VEMRA_COMM_SOCKSNETWORK_SOCKSHANDSHAKE_H

#include <sys/time.h>

int socks4_connect(int socket, const char* user, const char* host, int port, bool socks4a);
int socks5_connect(int socket, const char* user, const char* password, const char* host, int port,
                   bool resolveLocally);

// The calling thread's outcome text (valid until its next handshake) and errno.
const char* GetProxyInfo();
int GetProxyErrorCode();

// Waits for the read socket to be readable or the write socket writable (-1: none).
// timeoutMs > 0: at most that long; 0: no wait; < 0: no limit. Returns -1 when both are
// none or the wait fails, 0 on timeout, else 1 (readable) + 2 (writable) + 4 (exception
// condition, i.e. urgent data).
int socket_ready(int readSocket, int writeSocket, int timeoutMs);

// Reads exactly size bytes, each wait at most the handshake wait; 0 when all arrived
// (received = size), -1 on failure, timeout or a closed peer. timeout is not used.
int blockread_all(int socket, char* buffer, int size, int* received, long timeout);

// Appends source to the text in destination, keeping the whole within size - 1
// characters and terminated; returns the length the text would have had unbounded.
unsigned long socks_strlcat(char* destination, const char* source, unsigned long size);

// Time helpers for measuring handshake steps: the monotonic clock in whole seconds
// (microseconds 0), and the difference of two such times in milliseconds.
struct timeval get_tvnow();
long get_tvdiff(struct timeval newer, struct timeval older);

// The wait of every handshake step, 30000 ms.
int GetSocksWaitMs();

// The test seam of that wait, private: tests and fuzz targets shorten it through
// CSocksWaitTestAccess (tests/support).
class CSocksWait
{
private:
    friend struct CSocksWaitTestAccess;
    static void SetMs(int milliseconds);
};

#endif
