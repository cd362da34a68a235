// Completion of a depth record read from a UDP or multicast text record with the
// depth-market-data store. The text record carries no trading day, no exchange
// instrument id, no levels 2 to 5 and no banding prices; these come from the stored
// record of the instrument, and six prices (limits, deltas, previous close and settlement)
// are taken from the store when the record has none and taught to the store when it has.
// A record of an instrument not yet stored is stored as it is and delivered as read.
//
// The caller holds the user API's m_mdMutex for the call and while it uses the record.
#ifndef VEMRA_USERAPI_QE_UDPMDRECORDMERGE_H
#define VEMRA_USERAPI_QE_UDPMDRECORDMERGE_H

class CFTDDepthMarketDataField;
class CVemraTopicDepthMarketDataStorage;

// Completes record from store and updates store; takeBanding also copies the stored
// BandingUpperPrice and BandingLowerPrice into record (the multicast feed).
void MergeUdpDepthRecord(CVemraTopicDepthMarketDataStorage* store, CFTDDepthMarketDataField* record,
                         bool takeBanding);

#endif
