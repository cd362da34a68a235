// CVemraTopicDepthMarketDataStorage: the last complete depth record of every instrument,
// so that partial updates (component fields, UDP and multicast records) can be turned
// into complete records. One index orders the records by (SequenceSeries, InstrumentID);
// every record stored and every look-up uses series 0, so there is one record per
// instrument id. Records never move until Clear, so their addresses may be handed to
// callbacks without a copy. Doubles are stored by the near-zero rule.
//
// No lock of its own: the user API holds its market-data mutex around every call, and a
// returned record is valid only while that mutex is held.
#ifndef VEMRA_USERAPI_QE_VEMRATOPICDEPTHMARKETDATASTORAGE_H
#define VEMRA_USERAPI_QE_VEMRATOPICDEPTHMARKETDATASTORAGE_H

#include "VemraFtdcRecords.h"
#include "userapi_qe/Storage.h"

class CFieldSet;
class CFTDDepthMarketDataField;

// The public depth record (its first part, same layout, so a stored record can be passed
// as a CVemraFtdcDepthMarketDataField*) followed by the sequence series of the key.
struct CVemraTopicDepthMarketDataField : public CVemraFtdcDepthMarketDataField
{
    unsigned short SequenceSeries;
};

class CVemraTopicDepthMarketDataStorage : public CStorage<CVemraTopicDepthMarketDataField>
{
public:
    CVemraTopicDepthMarketDataStorage();
    ~CVemraTopicDepthMarketDataStorage() override {}

    // The record of (series, first 80 characters of instrumentId), or null; a null id
    // is looked up as the empty id.
    CVemraTopicDepthMarketDataField* GetBySequenceSeriesInstrumentID(unsigned short series,
                                                                     const char* instrumentId);
    // Orders by SequenceSeries, then by strcmp of InstrumentID; returns -1, 0 or 1 only.
    static int CompareFuncBySequenceSeriesInstrumentID(const void* a, const void* b);

    // The series-0 record of instrumentId; a zero record holding only that id (first 80
    // characters) is appended when there is none.
    CVemraTopicDepthMarketDataField* FindOrAppend(const char* instrumentId);

    // Refreshes the instrument's record from a full record: texts bounded (8 or 80
    // characters and a NUL), volumes and milliseconds unchanged, doubles by the
    // near-zero rule; OldInstrumentID and OldExchangeInstID keep their stored values.
    CVemraTopicDepthMarketDataField* UpdateFromFull(const CFTDDepthMarketDataField& field);

    // Applies the component fields of an incremental body: the first update-time field
    // names the instrument (none: nothing changes, null is returned); then every known
    // component is applied in body order, a later copy over an earlier one; other fields
    // are skipped. Returns the updated record.
    CVemraTopicDepthMarketDataField* UpdateFromComponents(CFieldSet* body);

private:
    CIndex* m_pIndex;
};

#endif
