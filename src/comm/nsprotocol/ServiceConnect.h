// The connect step the connecter managers share: starting a non-blocking connect of an
// open socket to a service (its IPv6 address, or over IPv4 to its host or, when it goes
// through a proxy, to the proxy). Any thread may call it; it keeps no state.
#ifndef VEMRA_COMM_NSPROTOCOL_SERVICECONNECT_H
#define VEMRA_COMM_NSPROTOCOL_SERVICECONNECT_H

class CServiceName;

// Starts the connect of the socket (non-blocking, owned by the caller until this
// returns) to the service. Returns the socket, its connect under way or done; or -1
// after printing the reason with perror ("Failed getaddrinfo", "Could not connect",
// "Invalid port" for port 0, "Can not find host by name") and closing the socket.
int StartServiceConnect(int socket, CServiceName* name);

#endif
