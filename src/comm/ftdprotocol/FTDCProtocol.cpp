/*
 * Routes each received FTDC package by its SequenceSeries to a subscriber end point, and drives
 * the publisher end points that turn flows into sent packages. Both kinds of end point live in
 * hash maps keyed by series and are owned here. m_PubList mirrors the publisher map and is rebuilt
 * by ListPublishers on every insert or erase, so the send walks never iterate the map. Map changes
 * and list rebuilds run under CSendGuard, while the walking helpers expect their caller to hold
 * the send lock already. MarkPublishers and LimitPublishers let the session stop publishers at
 * flow positions while a direct package waits.
 */
#include "comm/ftdprotocol/FTDCProtocol.h"

#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCPubEndPoint.h"
#include "comm/ftdprotocol/FTDCSubEndPoint.h"
#include "comm/ftdprotocol/FTDCSubscriber.h"
#include "foundation/base/FatalError.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

namespace {

// Bucket count shared by the subscriber and publisher maps.
const int kBuckets = 53;

}  // namespace

// The two new packages are handed to the base layer together with the 20-byte header length.
CFTDCProtocol::CFTDCProtocol(CReactor* reactor)
    : CProtocol(reactor, FTDC_HEADER_LENGTH, new CFTDCPackage(), new CFTDCPackage()),
      m_SubEndPoints(kBuckets),
      m_PubEndPoints(kBuckets)
{
}

CFTDCProtocol::~CFTDCProtocol()
{
    // Deletes every end point, so neither map outlives the objects it points to.
    Clear();
}

int CFTDCProtocol::Pop(CPackage* package)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    CFTDCPackage* ftdc = static_cast<CFTDCPackage*>(package);
    // A series with no subscriber end point falls through to the base layer's Pop, which reaches
    // the default handler.
    CFTDCSubEndPoint** endPoint = m_SubEndPoints.Find(ftdc->GetSequenceSeries());
    if (endPoint == nullptr) {
        return CProtocol::Pop(package);
    }
    int result = (*endPoint)->HandlePackage(ftdc);
    // Only a sequence gap is turned into the bad-package event; the end point's result is still
    // returned unchanged.
    if (result == FTDC_SEQUENCE_GAP) {
        OnRecvErrorPackage(package);
    }
    return result;
}

int CFTDCProtocol::OnRecvErrorPackage(CPackage* /*package*/)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    // The event id carries the meaning: the parameter is always 0 and the package is not looked
    // at.
    NotifyEvent(EV_FTDC_BAD_PACKAGE, 0);
    return 0;
}

void CFTDCProtocol::Publish(CReadOnlyFlow* flow, unsigned short series, int startId)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    CSendGuard guard(this);
    CFTDCPubEndPoint** found = m_PubEndPoints.Find(series);
    // Republishing an existing series only repositions its reader and ignores the flow passed in,
    // so the list needs no rebuild.
    if (found != nullptr) {
        (*found)->MoveTo(startId);
        return;
    }
    CFTDCPubEndPoint* endPoint = new CFTDCPubEndPoint(flow, series, startId, this);
    m_PubEndPoints.Insert(series, endPoint);
    endPoint->MoveTo(startId);
    // Rebuilt after the insert, so the send walks see the new end point.
    ListPublishers();
}

void CFTDCProtocol::UnPublish(unsigned short series)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    CSendGuard guard(this);
    CFTDCPubEndPoint** found = m_PubEndPoints.Find(series);
    if (found != nullptr) {
        CFTDCPubEndPoint* endPoint = *found;
        // Erased and delisted before the delete, so no walk under the lock can reach a freed end
        // point.
        m_PubEndPoints.Erase(series);
        ListPublishers();
        delete endPoint;
    }
}

void CFTDCProtocol::ListPublishers()
{
    // A full rebuild, so the list holds exactly the map's end points in the map's walk order.
    m_PubList.clear();
    m_PubEndPoints.ForEach(
        [this](unsigned short, CFTDCPubEndPoint* endPoint) { m_PubList.push_back(endPoint); });
}

int CFTDCProtocol::PublishSend()
{
    int sent = 0;
    // Each end point sends at most one batch of 40; two publishers, for example, send at most 80
    // packages in one call.
    for (CFTDCPubEndPoint* endPoint : m_PubList) {
        sent += endPoint->PublishSend();
    }
    return sent;
}

int CFTDCProtocol::PublishSeries(unsigned short series)
{
    CFTDCPubEndPoint** found = m_PubEndPoints.Find(series);
    // An unpublished series sends nothing rather than failing.
    return found != nullptr ? (*found)->PublishSend() : 0;
}

bool CFTDCProtocol::IsSeriesAtEnd(unsigned short series, const CReadOnlyFlow* flow)
{
    CFTDCPubEndPoint** found = m_PubEndPoints.Find(series);
    // The flow pointer is compared as well, so asking with a flow other than the one the series
    // reads gives false.
    return found != nullptr && (*found)->GetFlow() == flow && (*found)->IsAtFlowEnd();
}

int CFTDCProtocol::SendTaken(unsigned short series, int id, CFTDCPackage* package)
{
    CFTDCPubEndPoint** found = m_PubEndPoints.Find(series);
    // Returns -1 when the series has no publisher; otherwise returns the end point's send result.
    return found != nullptr ? (*found)->SendTaken(package, id) : -1;
}

bool CFTDCProtocol::HasWaiting()
{
    for (const CFTDCPubEndPoint* endPoint : m_PubList) {
        if (endPoint->HasWaiting()) {
            return true;
        }
    }
    return false;
}

int CFTDCProtocol::GetPublisherCount()
{
    // Takes the send guard itself, because the session calls it from the reactor thread outside
    // any publishing pass.
    CSendGuard guard(this);
    return m_PubEndPoints.GetCount();
}

int CFTDCProtocol::MarkPublishers(CFTDCPublishMark* marks, int max)
{
    // The check uses the map but the marks are filled from the list; both hold the same end
    // points, so the count written equals the map's count.
    if (m_PubEndPoints.GetCount() > max) {
        RAISE_DESIGN_ERROR("More publishers than marks");
    }
    int count = 0;
    for (const CFTDCPubEndPoint* endPoint : m_PubList) {
        marks[count].series = endPoint->GetSequenceSeries();
        // GetFlowEnd is the id the flow's next record will take, so the mark separates records
        // appended before this call from those appended after it.
        marks[count].id = endPoint->GetFlowEnd();
        count++;
    }
    return count;
}

bool CFTDCProtocol::LimitPublishers(const CFTDCPublishMark* marks, int count)
{
    bool reached = true;
    for (CFTDCPubEndPoint* endPoint : m_PubList) {
        // A publisher with no matching mark is unlimited; if several marks name the same series,
        // the last one wins.
        int limit = FTDC_NO_LIMIT;
        for (int i = 0; i < count; i++) {
            if (marks[i].series == endPoint->GetSequenceSeries()) {
                limit = marks[i].id;
            }
        }
        endPoint->SetLimit(limit);
        // A publisher is not yet done while its next id is below its limit. For example, limit 7
        // with next id 5 leaves records 5 and 6 unsent, so the result is false.
        if (limit != FTDC_NO_LIMIT && endPoint->GetNextId() < limit) {
            reached = false;
        }
    }
    return reached;
}

void CFTDCProtocol::RegisterSubscriber(CFTDCSubscriber* subscriber)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    const unsigned short series = subscriber->GetSequenceSeries();
    // A second subscriber for a series is ignored; the first one keeps the end point.
    if (m_SubEndPoints.Find(series) != nullptr) {
        return;
    }
    m_SubEndPoints.Insert(series, new CFTDCSubEndPoint(subscriber));
}

void CFTDCProtocol::UnRegisterSubscriber(CFTDCSubscriber* subscriber)
{
    const unsigned short series = subscriber->GetSequenceSeries();
    CFTDCSubEndPoint** found = m_SubEndPoints.Find(series);
    if (found != nullptr) {
        CFTDCSubEndPoint* endPoint = *found;
        // The lookup goes by the subscriber's series, so any subscriber of that series removes the
        // end point.
        m_SubEndPoints.Erase(series);
        delete endPoint;
    }
}

void CFTDCProtocol::SetCommPhaseNo(unsigned short phase)
{
    // Passes the phase to each subscriber through its end point.
    m_SubEndPoints.ForEach([phase](unsigned short, CFTDCSubEndPoint* endPoint) {
        endPoint->GetSubscriber()->SetCommPhaseNo(phase);
    });
}

CFTDCSubEndPoint* CFTDCProtocol::GetSubEndPoint(unsigned short series)
{
    CFTDCSubEndPoint** found = m_SubEndPoints.Find(series);
    return found != nullptr ? *found : nullptr;
}

CFTDCPubEndPoint* CFTDCProtocol::GetPubEndPoint(unsigned short series)
{
    CSendGuard guard(this);
    CFTDCPubEndPoint** found = m_PubEndPoints.Find(series);
    return found != nullptr ? *found : nullptr;
}

void CFTDCProtocol::Clear()
{
    CSendGuard guard(this);
    // Subscriber end points are deleted before their map is emptied. m_PubList is cleared before
    // the publishers are deleted, so it never holds freed pointers.
    m_SubEndPoints.ForEach([](unsigned short, CFTDCSubEndPoint* endPoint) { delete endPoint; });
    m_SubEndPoints.Clear();
    m_PubList.clear();
    m_PubEndPoints.ForEach([](unsigned short, CFTDCPubEndPoint* endPoint) { delete endPoint; });
    m_PubEndPoints.Clear();
}
