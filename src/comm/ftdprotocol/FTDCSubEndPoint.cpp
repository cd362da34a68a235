#include "comm/ftdprotocol/FTDCSubEndPoint.h"

#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCSubscriber.h"

int CFTDCSubEndPoint::HandlePackage(CFTDCPackage* package)
{
    // Compared as 64-bit values: a count of 0x7FFFFFFF and number 0x80000000 is the
    // next package, not a wrap.
    const long long received = m_pSubscriber->GetReceivedCount();
    const long long number = package->GetSequenceNumber();
    if (number == received + 1) {
        m_pSubscriber->HandleMessage(package);
        return 0;
    }
    if (number <= received) {
        return 0;
    }
    return FTDC_SEQUENCE_GAP;
}
