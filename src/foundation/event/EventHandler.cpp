/*
 * Gives every reactor-bound handler do-nothing default callbacks and forwards its timer and event
 * requests to the reactor it was built with. The destructor detaches the handler from that
 * reactor, so queued events naming it go to the dispatcher instead.
 */
#include "foundation/event/EventHandler.h"

#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

CEventHandler::CEventHandler(CReactor* reactor) : m_reactor(reactor)
{
}

CEventHandler::~CEventHandler()
{
    // A handler built with no reactor has nothing to detach. The other methods dereference
    // m_reactor, so they need one.
    if (m_reactor == nullptr) return;
    m_reactor->RemoveTimer(this, 0);
    m_reactor->RemoveIO(this);
    m_reactor->ClearEvent(this);
}

int CEventHandler::HandleInput()
{
    return 0;
}

int CEventHandler::HandleOutput()
{
    return 0;
}

void CEventHandler::OnTimer(int)
{
}

int CEventHandler::HandleEvent(int, unsigned int, void*)
{
    return 0;
}

void CEventHandler::GetIds(int*, int*)
{
}

void CEventHandler::SetTimer(int id, int interval)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_reactor->RegisterTimer(this, id, interval);
}

void CEventHandler::KillTimer(int id)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_reactor->RemoveTimer(this, id);
}

bool CEventHandler::PostEvent(int id, unsigned int param, void* data)
{
    return m_reactor->PostEvent(this, id, param, data);
}

int CEventHandler::SendEvent(int id, unsigned int param, void* data)
{
    return m_reactor->SendEvent(this, id, param, data);
}
