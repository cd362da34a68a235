// CFTDCPubEndPoint: the publishing end of one flow: reads the flow's records (whole
// FTDC packages) from a start id and sends each through the FTDC layer with the end
// point's series and the record's number (index + 1). Owns its reader and its one
// package (4000 bytes of body, 1000 of header room), reused for every record; the flow
// and the layer are not owned. The reactor's thread and request threads both publish:
// the reader and the package are touched only under the stack's send lock, held by the
// caller of every operation (PublishSend, MoveTo, HasWaiting, the limit), so every
// record goes out once, in order, and application sends fall between batches, never
// inside a package.
//
// Limit: while set, records from the limit id on stay in the flow (a package held
// for sending after the records before it waits for them; those after it wait for it).
#ifndef VEMRA_COMM_FTDPROTOCOL_FTDCPUBENDPOINT_H
#define VEMRA_COMM_FTDPROTOCOL_FTDCPUBENDPOINT_H

#include "foundation/datastruct/FlowReader.h"

class CFTDCPackage;
class CPackage;
class CProtocol;
class CReadOnlyFlow;

const int FTDC_PUBLISH_BATCH = 40;
const int FTDC_NO_LIMIT = 0x7FFFFFFF;

class CFTDCPubEndPoint
{
public:
    CFTDCPubEndPoint(CReadOnlyFlow* flow, unsigned short series, int startId, CProtocol* layer);
    virtual ~CFTDCPubEndPoint();

    CFTDCPubEndPoint(const CFTDCPubEndPoint&) = delete;
    CFTDCPubEndPoint& operator=(const CFTDCPubEndPoint&) = delete;

    // The next record as a package, or null when none is left.
    CPackage* GetNextDataPackage();
    // Sends up to 40 records below the limit; stops at the first failed send (that record
    // is not offered again). Returns the number sent.
    int PublishSend();
    // True when every record of the flow's present phase has been sent and the flow's
    // next record is below the limit: that record is the next one this end point sends.
    bool IsAtFlowEnd() { return m_Reader.IsAtEnd() && m_Reader.GetId() < m_nLimitId; }
    // Sends package (a made package: header in front) as the flow's record id, which
    // the flow counted without storing it while this end point stood at its end
    // (IsAtFlowEnd): numbered and sent as if read back, and passed. Returns the layer's
    // result.
    int SendTaken(CFTDCPackage* package, int id);
    void MoveTo(int id) { m_Reader.SetId(id); }
    // True when the flow holds records not yet read.
    bool HasWaiting() const { return m_Reader.GetId() < m_pFlow->GetCount(); }
    // The id of the next record to send and the flow's end (the id its next record takes).
    int GetNextId() const { return m_Reader.GetId(); }
    int GetFlowEnd() const { return m_pFlow->GetCount(); }
    // Records from id on are not sent until the limit is cleared (FTDC_NO_LIMIT).
    void SetLimit(int id) { m_nLimitId = id; }

    unsigned short GetSequenceSeries() const { return m_nSequenceSeries; }
    CReadOnlyFlow* GetFlow() const { return m_pFlow; }

private:
    unsigned short m_nSequenceSeries;
    CReadOnlyFlow* m_pFlow;
    CProtocol* m_pLayer;
    CFTDCPackage* m_pPackage;
    CFlowReader m_Reader;
    int m_nLimitId;
};

#endif
