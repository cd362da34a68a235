// CVemraFtdcUserDialogFlow: the request flow of one session (dialog or query series):
// whole FTDC packages waiting to be sent. Holds at most 10000 packages not yet read;
// reading a record drops it, so the bound counts packages waiting to be sent. Ids count
// up from 0 for the whole session (the wire numbers each request by its id + 1).
//
// Memory: a record is forgotten once read (its block freed when all of it is read), and
// the cached flow's index is a ring of 10000 entries over the waiting window, made with
// the flow. So the flow holds the same memory after a million requests as after ten
// thousand: the ring and the blocks its waiting records need.
//
// Threads: request operations append on application threads under the API's request
// mutex; the session's publishing end point reads under the session's send lock, on
// the API reactor thread or on a request thread. The cached flow's own mutex, held once
// for the whole step, makes each append, read-and-drop and truncation one step (every
// other operation of the cached flow takes the same mutex). The count that GetCount
// gives without the lock is published atomically within each step.
#ifndef VEMRA_USERAPI_QE_VEMRAFTDCUSERDIALOGFLOW_H
#define VEMRA_USERAPI_QE_VEMRAFTDCUSERDIALOGFLOW_H

#include <atomic>

#include "foundation/datastruct/CachedFlow.h"

const int USER_REQUEST_FLOW_LIMIT = 10000;

class CVemraFtdcUserDialogFlow : public CCachedFlow
{
public:
    CVemraFtdcUserDialogFlow(bool sync, int maxCount, int blockSize);

    // The new record's id, or -1 (nothing stored) when 10000 records wait unread.
    int Append(const void* data, int length) override;
    // Copies record id, then drops the oldest cached record (the one just read by the
    // in-order reader); returns the record's length.
    int Get(int id, void* buffer, int length) override;
    bool Truncate(int count) override;
    // Counts one record without storing it, for a request sent at once from the caller's
    // own package because its publisher had read every record before it
    // (CFTDCSession::CCall::CanSendAtOnce): the record's id, or -1 (nothing counted) when
    // records wait unread.
    int AppendTaken();
    // Without a lock: the count as of the last change.
    int GetCount() override { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<int> m_count;
};

#endif
