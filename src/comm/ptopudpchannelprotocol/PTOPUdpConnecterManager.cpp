/*
 * Runs the connect thread's event handling: the factory posts connecters and listeners here, and
 * the manager takes ownership of each one as its event is handled. After DrainForClose sets the
 * closing flag, queued events are still consumed so that ownership passes, but nothing is
 * registered or checked.
 */
#include "comm/ptopudpchannelprotocol/PTOPUdpConnecterManager.h"

#include <ctime>

#include "comm/channelprotocol/Session.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionConnecter.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionFactory.h"
#include "comm/ptopudpchannelprotocol/PTOPUdpSessionListener.h"

CPTOPUdpConnecterManager::CPTOPUdpConnecterManager()
    : m_random(static_cast<unsigned int>(time(nullptr))), m_bClosing(false)
{
}

// Deletes every connecter and listener that reached HandleEvent; the reactor base part is
// destroyed after this body.
CPTOPUdpConnecterManager::~CPTOPUdpConnecterManager()
{
    for (CPTOPUdpSessionConnecter* connecter : m_connecters) {
        delete connecter;
    }
    m_connecters.clear();
    for (CPTOPUdpSessionListener* listener : m_listeners) {
        delete listener;
    }
    m_listeners.clear();
}

int CPTOPUdpConnecterManager::HandleEvent(int id, unsigned int param, void* data)
{
    switch (id) {
    case EV_PTOP_ADD_LISTENER: {
        CPTOPUdpSessionListener* listener = static_cast<CPTOPUdpSessionListener*>(data);
        if (!m_bClosing) {
            // The listener is listed even while closing so the destructor still deletes it; only
            // its I/O registration is skipped.
            RegisterIO(listener);
        }
        m_listeners.push_back(listener);
        break;
    }
    case EV_PTOP_ADD_CONNECTER: {
        CPTOPUdpSessionConnecter* connecter = static_cast<CPTOPUdpSessionConnecter*>(data);
        m_connecters.push_back(connecter);
        if (!m_bClosing) {
            // Null lost channel: a new connecter has no channel of its own, so it tries at once.
            connecter->CheckChannel(nullptr);
        }
        break;
    }
    case EV_PTOP_CHECK_CONNECTERS: {
        size_t count = m_connecters.size();
        if (count > 0 && !m_bClosing) {
            // Each SendEvent from a connecter is synchronous, so the first to try can take a free
            // session slot; with 3 connecters and start 2, the order is 2, 0, 1.
            size_t start = static_cast<size_t>(m_random()) % count;
            for (size_t i = 0; i < count; ++i) {
                m_connecters[(start + i) % count]->CheckChannel(static_cast<CChannel*>(data));
            }
        }
        break;
    }
    default:
        break;
    }
    // Every id, handled here or not, also goes to the base reactor's handling.
    return CSelectReactor::HandleEvent(id, param, data);
}

void CPTOPUdpConnecterManager::DrainForClose()
{
    // Set before dispatching, so the drained events only hand over ownership.
    m_bClosing = true;
    DispatchEvents();
}
