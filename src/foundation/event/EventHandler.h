// CEventHandler: the base of every object bound to one reactor (channels, protocol
// layers, sessions, session factories). The reactor calls HandleInput, HandleOutput,
// OnTimer, HandleEvent and GetIds, always on its own thread, so the handlers of one
// reactor need no locks among themselves.
//
// GetIds(readId, writeId): a positive id is a descriptor to watch for reading (writing);
// 0 none; a negative id means ready at every pass. A handler registered for I/O must
// write both (the base writes neither).
//
// The constructor does not register for I/O: the owner calls the reactor's RegisterIO
// and RemoveIO. The destructor removes the handler's timers, calls RemoveIO(this) and
// nulls the handler in every queued event (those go to the dispatcher's own
// HandleEvent instead). The reactor must outlive the handler.
//
// Thread rules: SetTimer and KillTimer on the reactor's thread (or before it runs);
// PostEvent and SendEvent from any thread.
#ifndef VEMRA_FOUNDATION_EVENT_EVENTHANDLER_H
#define VEMRA_FOUNDATION_EVENT_EVENTHANDLER_H

class CReactor;

class CEventHandler
{
public:
    explicit CEventHandler(CReactor* reactor);
    virtual ~CEventHandler();
    CEventHandler(const CEventHandler&) = delete;
    CEventHandler& operator=(const CEventHandler&) = delete;

    virtual int HandleInput();
    virtual int HandleOutput();
    virtual void OnTimer(int id);
    virtual int HandleEvent(int id, unsigned int param, void* data);
    virtual void GetIds(int* readId, int* writeId);

    // A periodic timer of interval milliseconds calling OnTimer(id) until killed;
    // replaces the handler's timer of the same id (id 0: first removes all its timers).
    void SetTimer(int id, int interval);
    // Kills the timer of that id; id 0 kills all the handler's timers.
    void KillTimer(int id);
    // Queues HandleEvent(id, param, data) on the reactor; false when the ring is full.
    bool PostEvent(int id, unsigned int param, void* data);
    // Runs HandleEvent(id, param, data) on the reactor's thread and returns its result.
    int SendEvent(int id, unsigned int param, void* data);

    CReactor* GetReactor() const { return m_reactor; }

protected:
    CReactor* m_reactor;
};

#endif
