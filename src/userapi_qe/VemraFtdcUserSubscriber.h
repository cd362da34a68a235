// CVemraFtdcUserSubscriber: takes the packages of one received sequence series (1
// dialog, 2 private, 3 public, 4 query) strictly in sequence, hands each to the user
// API's HandleResponse and counts it in the series' counter flow; the count is the
// series' resume point at login. The query subscriber also applies the query flow
// control: one query outstanding at a time (an outstanding query older than 30 seconds
// on the monotonic clock no longer counts) and at most m_queryFreq queries per second of
// the system clock (the first query of a new second always passes).
//
// Threads: HandleMessage on the API reactor thread; AddOneToFlow and
// ReleaseNewestInFlight on request threads under the user API's request mutex;
// m_mutex keeps the outstanding list and the second count consistent between them, and
// serialises every use of the counter flow (counted on the reactor thread, read for the
// login's resume points on request threads). The callbacks of HandleMessage run
// outside it.
#ifndef VEMRA_USERAPI_QE_VEMRAFTDCUSERSUBSCRIBER_H
#define VEMRA_USERAPI_QE_VEMRAFTDCUSERSUBSCRIBER_H

#include <cstdint>
#include <ctime>
#include <deque>

#include "VemraFtdcApiCommon.h"
#include "comm/ftdprotocol/FTDCSubscriber.h"
#include "foundation/event/Mutex.h"

class CFlow;
class CVemraFtdcUserApiImplBase;

const unsigned short TSS_DIALOG = 1;
const unsigned short TSS_PRIVATE = 2;
const unsigned short TSS_PUBLIC = 3;
const unsigned short TSS_QUERY = 4;

class CVemraFtdcUserSubscriber : public CFTDCSubscriber
{
public:
    // flow: the series' counter flow, not owned (may be null).
    CVemraFtdcUserSubscriber(CVemraFtdcUserApiImplBase* api, CFlow* flow, unsigned short series);
    ~CVemraFtdcUserSubscriber() override;

    void SetCommPhaseNo(unsigned short phase) override;
    unsigned short GetSequenceSeries() override { return m_sequenceSeries; }
    int GetReceivedCount() override;
    void HandleMessage(CFTDCPackage* package) override;

    // 0 go, -2 a query is outstanding, -3 the per-second limit is reached.
    int AddOneToFlow();
    // Gives back the slot of the query AddOneToFlow passed last (its package was refused).
    void ReleaseNewestInFlight();
    void CleanControl();
    void SetQueryFreq(int freq) { m_queryFreq = freq; }
    int GetQueryFreq() const { return m_queryFreq; }
    void SetResumeType(VEMRA_TE_RESUME_TYPE type) { m_resumeType = type; }
    VEMRA_TE_RESUME_TYPE GetResumeType() const { return m_resumeType; }
    // The SequenceNo the login carries for this series.
    int GetResumeSequenceNo();
    // The series' count becomes count (a dissemination notice); a negative count is
    // refused by the counter flow and changes nothing.
    void MoveTo(int count);

private:
    // Test seam, reached through CUserSubscriberTestAccess (tests/support): the system
    // clock in whole seconds (time() when null).
    friend struct CUserSubscriberTestAccess;
    static void SetSecondsSourceForTest(time_t (*source)());

    int ReceivedCountLocked();

    struct TInFlight
    {
        uint64_t sentMs;  // monotonic
    };

    CFlow* m_pFlow;
    unsigned short m_sequenceSeries;
    CVemraFtdcUserApiImplBase* m_pApi;
    VEMRA_TE_RESUME_TYPE m_resumeType;
    unsigned int m_maxInFlight;
    int m_queryFreq;
    int m_inFlightTimeout;
    std::deque<TInFlight> m_inFlight;
    int m_countInSecond;
    time_t m_currentSecond;
    CMutex m_mutex;
};

#endif
