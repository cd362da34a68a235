// CProtocol: one layer of a protocol stack over a channel. Knows its lowers (not
// owned, in attach order) and its uppers (an intrusive chain: the head lives in this
// layer, the link to the next upper in each upper), cuts what a lower hands up into
// its own packages and passes each to the upper whose active id it names (else to the
// default handler, else drops it); on the way down it pushes its header in front of
// the bytes in place and hands the package to every lower.
//
// Owns its receive and send packages (windows onto the bytes passing through).
// Results: 0 success, a negative value a failure or refusal, passed back unchanged.
//
// Threads: a stack belongs to one reactor; input, timers and events run on its thread.
// Sends may also come from other threads. The layers keep per-layer send state (send
// package, header fields, work buffers) without a lock of their own, so every send
// that enters a stack must hold the stack's send lock (GetSendLock) from the layer it
// enters at down to the channel layer's queue; CSendGuard does that. The session that
// builds a stack gives every layer the same lock (SetSendLock, a CSendLock). The reactor
// thread takes it with CReactorSendGuard where it may leave its work to the holder (see
// CSendLock), and with CSendGuard where it must wait.
#ifndef VEMRA_COMM_PROTOCOL_PROTOCOL_H
#define VEMRA_COMM_PROTOCOL_PROTOCOL_H

#include <vector>

#include "comm/protocol/ProtocolCallback.h"
#include "comm/protocol/SendLock.h"
#include "foundation/datastruct/Package.h"
#include "foundation/event/EventHandler.h"

class CReactor;

class CProtocol : public CProtocolCallback, public CEventHandler
{
public:
    // Timer id of the layers that flush or check heartbeats every second.
    static const int TIMER_LAYER = 1;

    // Takes ownership of both packages (either may be null for a bottom layer).
    CProtocol(CReactor* reactor, int headerSize, CPackage* receivePackage, CPackage* sendPackage);

    // Cuts the lower's current data into packages of this layer and pops each; the
    // lower's data is advanced by what was taken.
    int HandlePackage(CPackage* package, CProtocol* lower) override;
    // Detaches from every lower and releases both packages.
    ~CProtocol() override;
    // Becomes known to lower under id; adds lower's header reserve to this layer's.
    virtual void AttachLower(CProtocol* lower, unsigned int id);
    virtual void DetachLower(CProtocol* lower);
    // Writes this layer's header (MakePackage) and pushes package to every lower,
    // stopping at the first failure.
    virtual int Send(CPackage* package, CProtocol* upper);
    // Send for a package whose header of this layer is already made: pushes it to every
    // lower, stopping at the first failure.
    int SendMade(CPackage* package);
    // Hands one package of this layer to the upper with its active id.
    virtual int Pop(CPackage* package);
    // Malformed bytes of this layer were received; 0 here.
    virtual int OnRecvErrorPackage(CPackage* package);
    // An upper hands package down: Send through this layer's send package.
    virtual int Push(CPackage* package, CProtocol* upper);
    // The package's own MakePackage here.
    virtual int MakePackage(CPackage* package, CProtocol* upper);

    void AddUpper(CProtocol* upper);
    CProtocol* RemoveUpper(unsigned int id);

    unsigned int GetActiveID() const { return m_nActiveID; }
    int GetHeaderReserve() const { return m_nHeaderReserve; }
    CProtocol* GetLower(int index) const;
    int GetLowerCount() const { return static_cast<int>(m_Lowers.size()); }

    void SetDefaultHandler(CProtocolCallback* handler) { m_pDefaultHandler = handler; }
    void SetEventTarget(CEventHandler* target) { m_pEventTarget = target; }

    // The stack's send lock, not owned; null when the stack is used by one thread only.
    void SetSendLock(CSendLock* lock) { m_pSendLock = lock; }
    CSendLock* GetSendLock() const { return m_pSendLock; }

    // Holds a layer's send lock (when it has one) for its scope.
    class CSendGuard
    {
    public:
        explicit CSendGuard(const CProtocol* layer) : m_pLock(layer->GetSendLock())
        {
            if (m_pLock != nullptr) {
                m_pLock->lock();
            }
        }
        ~CSendGuard()
        {
            if (m_pLock != nullptr) {
                m_pLock->unlock();
            }
        }
        CSendGuard(const CSendGuard&) = delete;
        CSendGuard& operator=(const CSendGuard&) = delete;

    private:
        CSendLock* m_pLock;
    };

    // The reactor thread's hold of a layer's send lock where it may leave its work to the
    // holder: taken when the lock is free or the reactor's own (or there is none), else not
    // taken, and the holder wakes the reactor when it lets go (CSendLock::TryOrWakeLater).
    class CReactorSendGuard
    {
    public:
        explicit CReactorSendGuard(const CProtocol* layer)
            : m_pLock(layer->GetSendLock()),
              m_bTaken(m_pLock == nullptr || m_pLock->TryOrWakeLater())
        {
        }
        ~CReactorSendGuard()
        {
            if (m_pLock != nullptr && m_bTaken) {
                m_pLock->unlock();
            }
        }
        CReactorSendGuard(const CReactorSendGuard&) = delete;
        CReactorSendGuard& operator=(const CReactorSendGuard&) = delete;
        bool IsTaken() const { return m_bTaken; }

    private:
        CSendLock* m_pLock;
        bool m_bTaken;
    };

protected:
    // Sends id to the event target, when set, and returns its handling's result.
    int NotifyEvent(int id, unsigned int param);

    CPackage* m_pRecvPackage;
    CPackage* m_pSendPackage;
    std::vector<CProtocol*> m_Lowers;
    CProtocol* m_pUpperHead;
    CProtocol* m_pNextUpper;
    int m_nHeaderReserve;
    unsigned int m_nActiveID;
    CProtocolCallback* m_pDefaultHandler;
    CEventHandler* m_pEventTarget;
    CSendLock* m_pSendLock;
};

#endif
