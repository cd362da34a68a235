/*
 * Network factory for the "udpp" scheme: makes a datagram server or client for that scheme and
 * passes any other scheme down the base factory chain.
 */
#include "comm/ptopudpnetwork/PTOPUdpNetworkFactory.h"

#include <cstring>

#include "comm/network/ServiceName.h"
#include "comm/ptopudpnetwork/PTOPUdpClient.h"
#include "comm/ptopudpnetwork/PTOPUdpServer.h"

const char* PTOPUDP_NETWORK_NAME = "udpp";

// Constructed during static initialisation, which registers it through RegisterFactory.
CPTOPUdpNetworkFactory CPTOPUdpNetworkFactory::m_instance;

CPTOPUdpNetworkFactory::CPTOPUdpNetworkFactory()
{
    RegisterFactory();
}

CPTOPUdpNetworkFactory::~CPTOPUdpNetworkFactory()
{
}

CServerBase* CPTOPUdpNetworkFactory::CreateServer(CServiceName* name)
{
    // Exact, case-sensitive match.
    if (strcmp(name->GetScheme(), PTOPUDP_NETWORK_NAME) == 0) {
        return new CPTOPUdpServer(name);
    }
    return CNetworkFactory::CreateServer(name);
}

CClientBase* CPTOPUdpNetworkFactory::CreateClient(CServiceName* name)
{
    if (strcmp(name->GetScheme(), PTOPUDP_NETWORK_NAME) == 0) {
        return new CPTOPUdpClient();
    }
    return CNetworkFactory::CreateClient(name);
}
