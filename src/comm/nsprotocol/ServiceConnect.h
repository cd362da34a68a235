// The connect step the connecter managers share: starting a non-blocking connect of an
// open socket to a service (its IPv6 address, or over IPv4 to its host or, when it goes
// through a proxy, to the proxy). Any thread may call it; it keeps no state.
#ifndef VEMRA_COMM_NSPROTOCOL_SERVICECONNECT_H
#define VEMRA_COMM_NSPROTOCOL_SERVICECONNECT_H

class CServiceName;

// Starts the connect of the socket (non-blocking, owned by the caller until this
// returns) to the service. Returns the socket, its connect under way or done; or -1
// after closing the socket and printing the reason: "Invalid port: <location>" for a
// port (the proxy's, through a proxy) outside 1-65535 and "Can not find host by name:
// <location>", the location without proxy credentials; for an IPv6 lookup, the perror
// lines of StartConnectIPv6.
int StartServiceConnect(int socket, CServiceName* name);

#endif
