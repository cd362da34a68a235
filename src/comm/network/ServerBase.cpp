/*
 * The base server only stores the caller's service name pointer.
 */
#include "comm/network/ServerBase.h"

CServerBase::CServerBase(CServiceName* location) : m_pLocation(location)
{
}

CServerBase::~CServerBase()
{
}
