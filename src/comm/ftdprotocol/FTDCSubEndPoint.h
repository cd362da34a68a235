// CFTDCSubEndPoint: the receiving end of one subscribed series; the subscriber is not
// owned. Accepts only the next package of the series; a package numbered at or below
// the received count is a duplicate, consumed and dropped, so it never stalls the
// connection; a package beyond the next one is a gap the caller must end the session
// for. Counts are ints, so sequence numbers run from 1 to INT_MAX; a larger number is
// refused as a gap, whatever the count. Reactor thread only.
#ifndef VEMRA_COMM_FTDPROTOCOL_FTDCSUBENDPOINT_H
#define VEMRA_COMM_FTDPROTOCOL_FTDCSUBENDPOINT_H

class CFTDCPackage;
class CFTDCSubscriber;

const int FTDC_SEQUENCE_GAP = -1;

class CFTDCSubEndPoint
{
public:
    explicit CFTDCSubEndPoint(CFTDCSubscriber* subscriber) : m_pSubscriber(subscriber) {}
    virtual ~CFTDCSubEndPoint() {}

    // 0 when handed to the subscriber or dropped as a duplicate; FTDC_SEQUENCE_GAP
    // when packages are missing (the subscriber sees nothing).
    int HandlePackage(CFTDCPackage* package);
    CFTDCSubscriber* GetSubscriber() const { return m_pSubscriber; }

private:
    CFTDCSubscriber* m_pSubscriber;
};

#endif
