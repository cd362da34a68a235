// The connect step the connecter managers share: starting a non-blocking connect of an
// open socket to a service (its IPv6 address, or over IPv4 to its host or, when it goes
// through a proxy, to the proxy). Any thread may call it; it keeps no state.
#ifndef VEMRA_COMM_NSPROTOCOL_SERVICECONNECT_H
#define VEMRA_COMM_NSPROTOCOL_SERVICECONNECT_H

#include <string>

class CServiceName;

// Starts the connect of the socket (non-blocking, owned by the caller until this
// returns) to the service. Returns the socket, its connect under way or done; or -1
// after closing the socket, with the reason in *failure: the service's own fault for a
// name that is not valid (CServiceName::GetReason), or "host <host> not found:
// <resolver's reason>" (the proxy's host through a proxy). Three failures also write
// their fixed line on standard error through perror: an IPv4 address whose port (the
// proxy's through a proxy) is 0, "Invalid port: <system error text>" (errno EINVAL); an
// IPv4 host name (a letter first) that the resolver does not find, "Can not find host by
// name: <system error text>"; an IPv6 host the resolver fails on, "Failed getaddrinfo:
// <system error text>", or finds no address for, "Could not connect: <system error
// text>" (a lookup's errno as SocketUtil.h sets it).
int StartServiceConnect(int socket, CServiceName* name, std::string* failure);

#endif
