// GetIPv6EthernetMAC: kept beside CVemraFtdcUserApiImplBase::GetEthernetMAC for
// programs that link against it; it finds no address, returns 0 and writes nothing.
// Nothing in either library calls it. Any thread.
#ifndef VEMRA_USERAPI_QE_ETHERNETMAC_H
#define VEMRA_USERAPI_QE_ETHERNETMAC_H

struct sockaddr_in6;

int GetIPv6EthernetMAC(int socket, sockaddr_in6* address, char* mac);

#endif
