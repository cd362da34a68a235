/*
 * The base client records no failure, and its two optional Connect forms return null.
 */
#include "comm/network/ClientBase.h"

CClientBase::CClientBase() : m_pLastFailure(nullptr)
{
}

CClientBase::~CClientBase()
{
}

CChannel* CClientBase::Connect(CServiceName*, int)
{
    return nullptr;
}

CChannel* CClientBase::Connect(CServiceName*, CServiceName*)
{
    return nullptr;
}
