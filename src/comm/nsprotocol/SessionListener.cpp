#include "comm/nsprotocol/SessionListener.h"

#include "comm/network/ServerBase.h"
#include "comm/network/ServiceName.h"
#include "comm/nsprotocol/ConnecterManager.h"

CSessionListener::CSessionListener(CReactor* reactor, CEventHandler* handler, CServerBase* server,
                                   unsigned int mark, CServiceName* name)
    : CListenCtrl(reactor, server), m_pHandler(handler), m_nMark(mark), m_pServiceName(name)
{
}

CSessionListener::~CSessionListener()
{
    // The server goes first (base destructor runs after this body): keep the name for
    // it until then by deleting the server here.
    delete m_pServer;
    m_pServer = nullptr;
    delete m_pServiceName;
}

int CSessionListener::OnConnected(CChannel* channel)
{
    m_pHandler->SendEvent(EV_SF_CHANNEL_ACCEPTED, m_nMark, channel);
    return 0;
}
