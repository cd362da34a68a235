#include "comm/ftdprotocol/FTDCSubEndPoint.h"

#include <climits>

#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCSubscriber.h"

int CFTDCSubEndPoint::HandlePackage(CFTDCPackage* package)
{
    // Compared as 64-bit values, so no count wraps. A count is an int: a number beyond
    // the largest one could never be counted, and is refused like a gap.
    const long long received = m_pSubscriber->GetReceivedCount();
    const long long number = package->GetSequenceNumber();
    if (number > INT_MAX) {
        return FTDC_SEQUENCE_GAP;
    }
    if (number == received + 1) {
        m_pSubscriber->HandleMessage(package);
        return 0;
    }
    if (number <= received) {
        return 0;
    }
    return FTDC_SEQUENCE_GAP;
}
