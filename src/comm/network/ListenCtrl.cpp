/*
 * Event handler around a listening server. The reactor watches the server's listening id, and each
 * input event accepts one connection and passes the new channel to OnConnected.
 */
#include "comm/network/ListenCtrl.h"

#include "comm/network/Channel.h"
#include "comm/network/ServerBase.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

CListenCtrl::CListenCtrl(CReactor* reactor, CServerBase* server)
    : CEventHandler(reactor), m_pServer(server)
{
}

CListenCtrl::~CListenCtrl()
{
    delete m_pServer;
}

int CListenCtrl::HandleInput()
{
    // Accept and OnConnected run only on the reactor's own thread.
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    CChannel* channel = m_pServer->Accept(0);
    if (channel == nullptr) {
        return -1;
    }
    return OnConnected(channel);
}

void CListenCtrl::GetIds(int* readId, int* writeId)
{
    *readId = m_pServer->GetId();
    *writeId = 0;
}
