/*
 * Reads whole FTDC packages from a flow through m_Reader into one reused package, stamps each with
 * the end point's series and a number one past its record id, and sends it through the layer.
 * PublishSend repeats this up to a batch of 40 and stops at the limit id, at the end of the flow
 * or at a failed send. SendTaken instead moves the reader past a record that the caller sends
 * itself.
 */
#include "comm/ftdprotocol/FTDCPubEndPoint.h"

#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/protocol/Protocol.h"

namespace {

const int kPackageReserve = 1000;

}  // namespace

CFTDCPubEndPoint::CFTDCPubEndPoint(CReadOnlyFlow* flow, unsigned short series, int startId,
                                   CProtocol* layer)
    : m_nSequenceSeries(series),
      m_pFlow(flow),
      m_pLayer(layer),
      m_pPackage(new CFTDCPackage()),
      m_nLimitId(FTDC_NO_LIMIT)
{
    m_pPackage->ConstructAllocate(FTDC_PACKAGE_MAX_BODY, kPackageReserve);
    m_Reader.AttachFlow(flow, startId);
}

CFTDCPubEndPoint::~CFTDCPubEndPoint()
{
    m_pPackage->Release();
}

CPackage* CFTDCPubEndPoint::GetNextDataPackage()
{
    m_pPackage->AllocateMax();
    if (!m_Reader.GetNext(m_pPackage)) {
        return nullptr;
    }
    m_pPackage->SetSequenceNumber(static_cast<unsigned int>(m_Reader.GetId()));
    m_pPackage->SetSequenceSeries(m_nSequenceSeries);
    return m_pPackage;
}

int CFTDCPubEndPoint::SendTaken(CFTDCPackage* package, int id)
{
    // The reader moves past the taken record, so the next read starts at id + 1 and this record is
    // never read back.
    m_Reader.SetId(id + 1);
    // The header was made before the record had a number: only the number and the
    // series are written into it.
    package->StampSequence(m_nSequenceSeries, static_cast<unsigned int>(id + 1));
    return m_pLayer->SendMade(package);
}

int CFTDCPubEndPoint::PublishSend()
{
    int sent = 0;
    while (sent < FTDC_PUBLISH_BATCH) {
        // The limit is checked before reading. For example, with limit 5 and next id 3, records 3
        // and 4 are sent and record 5 stays in the flow.
        if (m_Reader.GetId() >= m_nLimitId) {
            break;
        }
        CPackage* package = GetNextDataPackage();
        if (package == nullptr) {
            break;
        }
        // The reader has already moved past this record, so after a failed send this end point
        // never offers it again.
        if (m_pLayer->Send(package, nullptr) != 0) {
            break;
        }
        sent++;
    }
    return sent;
}
