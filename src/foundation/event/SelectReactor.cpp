/*
 * Runs one poll-based I/O pass for the reactor. PrepareIds rebuilds the pollfd list from the
 * handlers plus the wake descriptor, and WaitTimeout picks the poll timeout. DispatchIOs polls and
 * collects ready descriptors into two sorted vectors. DispatchIO then calls each handler whose
 * read or write id is ready or negative. The ready vectors only hold for the current pass.
 */
#include "foundation/event/SelectReactor.h"

#include <algorithm>
#include <cerrno>

#include "foundation/event/EventHandler.h"
#include "foundation/event/ThreadCheck.h"

CSocketInit SOCKET_INIT;

namespace {
const short READ_READY = POLLIN | POLLHUP | POLLERR | POLLNVAL;
const short WRITE_READY = POLLOUT | POLLHUP | POLLERR | POLLNVAL;
}  // namespace

CSelectReactor::CSelectReactor() : m_alwaysReady(false)
{
}

CSelectReactor::~CSelectReactor()
{
}

int CSelectReactor::PrepareIds()
{
    m_pollFds.clear();
    m_alwaysReady = false;
    PurgeIOList();
    for (size_t i = 0; i < m_ioList.size(); ++i) {
        CEventHandler* handler = m_ioList[i];
        if (handler == nullptr) continue;
        int readId = 0;
        int writeId = 0;
        handler->GetIds(&readId, &writeId);
        // A negative id is never polled; it only flags the pass so that WaitTimeout keeps the wait
        // short.
        if (readId < 0 || writeId < 0) m_alwaysReady = true;
        // A socket used both ways gets one entry watching both events rather than two entries for
        // the same descriptor: ids 7 and 7 give one pollfd {7, POLLIN|POLLOUT}.
        if (readId > 0 && readId == writeId) {
            m_pollFds.push_back(pollfd{readId, POLLIN | POLLOUT, 0});
            continue;
        }
        if (readId > 0) m_pollFds.push_back(pollfd{readId, POLLIN, 0});
        if (writeId > 0) m_pollFds.push_back(pollfd{writeId, POLLOUT, 0});
    }
    // DispatchIOs relies on this entry sitting at back().
    if (GetWakeFd() >= 0) m_pollFds.push_back(pollfd{GetWakeFd(), POLLIN, 0});
    return static_cast<int>(m_pollFds.size());
}

int CSelectReactor::WaitTimeout()
{
    // Handlers may have posted events or set timers from GetIds: look after PrepareIds.
    if (HandleOtherTask()) return 0;
    SyncTime();
    int wait = GetTimerWaitMs();
    // Driven by hand (its loop not running): one pass never waits longer than before.
    if (m_alwaysReady || GetWakeFd() < 0 || !IsRunning()) {
        // With no timer, wait is -1 and becomes POLL_TIMEOUT_MS; a timer 500 ms away is also cut
        // to POLL_TIMEOUT_MS.
        return wait >= 0 && wait < POLL_TIMEOUT_MS ? wait : POLL_TIMEOUT_MS;
    }
    return wait;
}

void CSelectReactor::DispatchIOs()
{
    VEMRA_ASSERT_IN_THREAD(this);
    HandleOtherTask();
    int count = PrepareIds();
    int ready =
        poll(count > 0 ? m_pollFds.data() : nullptr, static_cast<nfds_t>(count), WaitTimeout());
    SyncTime();
    if (GetWakeFd() >= 0) {
        const pollfd& wake = m_pollFds.back();
        // The wake is taken whenever a wake descriptor exists, passing whether it signalled, and
        // its readiness is subtracted so that ready counts handler entries only.
        TakeWake(ready > 0 && (wake.revents & POLLIN) != 0);
        if (ready > 0 && wake.revents != 0) --ready;
    }
    if (ready <= 0) return;  // timeout, woken, or interrupted: no I/O in this pass

    m_readyRead.clear();
    m_readyWrite.clear();
    for (const pollfd& entry : m_pollFds) {
        if (entry.revents == 0 || entry.fd == GetWakeFd()) continue;
        if ((entry.events & POLLIN) != 0 && (entry.revents & READ_READY) != 0) {
            m_readyRead.push_back(entry.fd);
        }
        if ((entry.events & POLLOUT) != 0 && (entry.revents & WRITE_READY) != 0) {
            m_readyWrite.push_back(entry.fd);
        }
    }
    // Sorted so that IsReadReady and IsWriteReady can binary-search once per handler.
    std::sort(m_readyRead.begin(), m_readyRead.end());
    std::sort(m_readyWrite.begin(), m_readyWrite.end());
    DispatchIO();
}

bool CSelectReactor::IsReadReady(int fd) const
{
    return std::binary_search(m_readyRead.begin(), m_readyRead.end(), fd);
}

bool CSelectReactor::IsWriteReady(int fd) const
{
    return std::binary_search(m_readyWrite.begin(), m_readyWrite.end(), fd);
}

void CSelectReactor::DispatchIO()
{
    // By index: handlers may register others (appended) or remove entries (nulled).
    for (size_t i = 0; i < m_ioList.size(); ++i) {
        CEventHandler* handler = m_ioList[i];
        if (handler == nullptr) continue;
        int readId = 0;
        int writeId = 0;
        handler->GetIds(&readId, &writeId);
        if (readId < 0 || (readId > 0 && IsReadReady(readId))) handler->HandleInput();
        // Checks the slot, not the local pointer: if HandleInput removed this handler, the entry
        // is now null and HandleOutput must not run.
        if (m_ioList[i] == nullptr) continue;  // removed by its input handling
        if (writeId < 0 || (writeId > 0 && IsWriteReady(writeId))) handler->HandleOutput();
    }
}
