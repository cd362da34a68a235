// The socket I/O under a TLS connection: like OpenSSL's own socket BIO, except that
// every send uses MSG_NOSIGNAL, so a peer that has gone away fails the write instead
// of raising SIGPIPE. The BIO does not own the socket. Any thread may make one.
#ifndef VEMRA_COMM_SSLNETWORK_SSLSOCKETBIO_H
#define VEMRA_COMM_SSLNETWORK_SSLSOCKETBIO_H

#include <openssl/bio.h>

// A new BIO on the socket, or null when OpenSSL cannot make one.
BIO* NewSslSocketBio(int socket);

#endif
