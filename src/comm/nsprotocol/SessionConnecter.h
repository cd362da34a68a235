// CSessionConnecter: one location of a generic session factory, its mark (an unsigned
// number handed to the factory with every channel made from it) and the channel made
// from it while that channel's session lives. Owns its service name; does not own the
// channel (the session does).
//
// Threads: Connect runs on the factory's connect thread and touches only the service
// name; the channel is set, checked and forgotten on the factory's reactor thread.
#ifndef VEMRA_COMM_NSPROTOCOL_SESSIONCONNECTER_H
#define VEMRA_COMM_NSPROTOCOL_SESSIONCONNECTER_H

#include "comm/network/ServiceName.h"

class CChannel;

class CSessionConnecter
{
public:
    CSessionConnecter(const char* location, unsigned int mark);
    ~CSessionConnecter();

    CSessionConnecter(const CSessionConnecter&) = delete;
    CSessionConnecter& operator=(const CSessionConnecter&) = delete;

    // A blocking connect through the head of the network factory chain (at most the
    // TCP client's 5-second wait); the new channel (owned by the caller, its remote
    // location set without credentials) or null. Reported to the event monitor.
    CChannel* Connect();

    CChannel* GetChannel() const { return m_pChannel; }
    CServiceName* GetServiceName() { return &m_ServiceName; }
    unsigned int GetMark() const { return m_nMark; }
    bool IsValid() const { return m_ServiceName.IsValid(); }
    // Forgets the channel when it is this one.
    void CheckChannel(CChannel* channel);
    void OnConnected(CChannel* channel) { m_pChannel = channel; }

private:
    CServiceName m_ServiceName;
    CChannel* m_pChannel;
    unsigned int m_nMark;
};

#endif
