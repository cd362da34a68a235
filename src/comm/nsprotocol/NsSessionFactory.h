// CNsSessionFactory: a CAPISessionFactory that first asks name servers for the fronts.
// Owns a second connecter manager (the name-server locations, on the same connect
// thread) and at most one live name-server session (which deletes itself when it ends).
//
// Cycle: in name-server mode the check for missing sessions connects a name server
// instead of the fronts; the registered user information is sent, and the reply (groups
// of packed IPv4 or IPv6 entries) replaces every registered front through the deriving
// class's RegisterFront. The end of the exchange, a front attempt that reaches nothing
// and a lost front session count as failures; every third returns to the name server.
// A reply is read across any split of its bytes and within fixed bounds; a reply that
// stops arriving ends after 3000 ms (timer 102), keeping the fronts read so far. One
// reply registers at most NS_REPLY_MAX_FRONTS fronts: one with more ends the exchange
// there, with a line on standard error.
//
// Threads: registration on the application's thread before Start; everything else on
// the API reactor thread, except the managers' attempts (connect thread).
#ifndef VEMRA_COMM_NSPROTOCOL_NSSESSIONFACTORY_H
#define VEMRA_COMM_NSPROTOCOL_NSSESSIONFACTORY_H

#include <vector>

#include "comm/nsprotocol/APISessionFactory.h"
#include "comm/nsprotocol/NsSessionCallback.h"

class CAPISessionConnecter;
class CNsSession;

const int TIMER_NS_REPLY = 102;
// The most fronts one name-server reply may register; a reply with more is cut there.
const int NS_REPLY_MAX_FRONTS = 512;

class CNsSessionFactory : public CAPISessionFactory, public CNsSessionCallback
{
public:
    CNsSessionFactory(CReactor* apiReactor, int maxSessions);
    ~CNsSessionFactory() override;

    // A location that cannot be connected to (CAPISessionConnecter::GetRefusal)
    // registers nothing and changes no mode; its one line says so
    // (CAPISessionConnecter::ReportRefusal, role "Name server").
    void RegisterNameServer(const char* location);
    // The request sent to every name server, copied (at most 4096 bytes; a longer or
    // negative length registers nothing).
    virtual void RegisterFensUserInfo(const char* data, int length);
    // API reactor thread, once per reply entry; the text is valid during the call.
    virtual void RegisterFront(char* front) = 0;
    // True exactly while RegisterFront is called for a reply entry (API reactor thread),
    // so that a deriving class can tell that call from any other.
    bool IsRegisteringReplyFront() const { return m_bRegisteringReplyFront; }

    int HandlePackage(CNsPackage* package, CNsSession* session) override;
    void OnNsSessionDisconnected(int reason) override;
    void OnTimer(int id) override;
    int HandleEvent(int id, unsigned int param, void* data) override;

    bool IsNameServerMode() const { return m_bNameServerMode; }
    int GetFailureCount() const { return m_nFailCount; }
    CAPIConnecterManager* GetNameServerManager() const { return m_pNsManager; }

private:
    void RegisterEntry(const unsigned char* entry);

    CAPIConnecterManager* m_pNsManager;
    CNsSession* m_pNsSession;
    CChannel* m_pNsChannel;
    bool m_bNameServerMode;
    bool m_bNameServerRegistered;
    int m_nFailCount;
    bool m_bReplyPending;
    int m_nGroupType;
    // The unit being assembled (a 2-byte group header or one 6- or 18-byte entry): at
    // most 18 bytes are ever carried from one piece to the next.
    unsigned char m_Unit[18];
    int m_nCarried;
    int m_nEntriesLeft;
    // Fronts registered from the current reply, at most NS_REPLY_MAX_FRONTS.
    int m_nReplyFronts;
    CAPISessionConnecter* m_pNsConnecter;
    bool m_bRegisteringReplyFront;
    std::vector<char> m_UserInfo;
};

#endif
