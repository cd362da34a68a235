/*
 * Finds no address: it ignores its arguments, writes nothing and returns 0.
 */
#include "userapi_qe/EthernetMAC.h"

int GetIPv6EthernetMAC(int, sockaddr_in6*, char*)
{
    return 0;
}
