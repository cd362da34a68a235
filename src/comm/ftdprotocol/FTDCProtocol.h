// CFTDCProtocol: the top layer of the front connection. Up: each FTDC package goes to
// the subscriber end point of its series, else to the default handler (the session).
// A gap in a subscribed series raises 0xA001, which ends the session so the next
// login resumes from the stored count. Down: writes the 20-byte header (a record sent
// as taken comes with its header made and gets only its series and number); publishes
// flows through publisher end points.
//
// Owns its packages and every end point (two maps keyed by series, 53 buckets, and a
// list of the publishers in their map's order for the walks of the sends).
// Threads: receive, Publish, UnPublish, RegisterSubscriber and Clear on the reactor
// thread (Clear also from a thread ending the session); PublishSend, PublishSeries,
// IsSeriesAtEnd, SendTaken, HasWaiting, MarkPublishers and LimitPublishers from any thread with the
// stack's send lock held by the caller (the session's publishing step holds it for the whole pass;
// they do not take it again). Send may come from any thread under the stack's send
// lock. The publisher map changes only under the send lock, and every walk of it holds
// the lock, so a request thread publishing never meets an end point being deleted.
#ifndef VEMRA_COMM_FTDPROTOCOL_FTDCPROTOCOL_H
#define VEMRA_COMM_FTDPROTOCOL_FTDCPROTOCOL_H

#include <vector>

#include "comm/protocol/Protocol.h"
#include "foundation/datastruct/HashMap.h"

class CFTDCPackage;
class CFTDCPubEndPoint;
class CFTDCSubEndPoint;
class CFTDCSubscriber;
class CReadOnlyFlow;

const int EV_FTDC_BAD_PACKAGE = 0xA001;

// A publisher's position: its series and a record id of its flow.
struct CFTDCPublishMark
{
    unsigned short series;
    int id;
};

class CFTDCProtocol : public CProtocol
{
public:
    explicit CFTDCProtocol(CReactor* reactor);
    ~CFTDCProtocol() override;

    int Pop(CPackage* package) override;
    // Raises 0xA001; returns 0.
    int OnRecvErrorPackage(CPackage* package) override;

    // A series already published is only moved to startId (its flow is kept).
    void Publish(CReadOnlyFlow* flow, unsigned short series, int startId);
    void UnPublish(unsigned short series);
    // Every publisher end point, up to 40 packages each. Returns the packages sent.
    int PublishSend();
    // The end point of series, up to 40 packages (none when the series is not
    // published). Returns the packages sent.
    int PublishSeries(unsigned short series);
    // True when series is published from flow and its end point is at the flow's end
    // below its limit (CFTDCPubEndPoint::IsAtFlowEnd).
    bool IsSeriesAtEnd(unsigned short series, const CReadOnlyFlow* flow);
    // The end point of series sends package as its flow's record id (see
    // CFTDCPubEndPoint::SendTaken; right after IsSeriesAtEnd). Returns the layer's result.
    int SendTaken(unsigned short series, int id, CFTDCPackage* package);
    // True when a publisher's flow holds records not yet sent.
    bool HasWaiting();
    int GetPublisherCount();
    // Writes each publisher's series and flow end into marks; returns how many were
    // written. More publishers than max is a design error.
    int MarkPublishers(CFTDCPublishMark* marks, int max);
    // Limits each publisher to its mark (count 0: no limits; a publisher without a mark
    // has none). True when every marked publisher has sent everything before its mark.
    bool LimitPublishers(const CFTDCPublishMark* marks, int count);
    // The first subscriber of a series stays.
    void RegisterSubscriber(CFTDCSubscriber* subscriber);
    void UnRegisterSubscriber(CFTDCSubscriber* subscriber);
    void SetCommPhaseNo(unsigned short phase);
    CFTDCSubEndPoint* GetSubEndPoint(unsigned short series);
    CFTDCPubEndPoint* GetPubEndPoint(unsigned short series);
    // Deletes every end point.
    void Clear();

private:
    // Under the send lock: lists the publishers in the map's walk order.
    void ListPublishers();

    CHashMap<unsigned short, CFTDCSubEndPoint*> m_SubEndPoints;
    CHashMap<unsigned short, CFTDCPubEndPoint*> m_PubEndPoints;
    // Changed with m_PubEndPoints, under the send lock.
    std::vector<CFTDCPubEndPoint*> m_PubList;
};

#endif
