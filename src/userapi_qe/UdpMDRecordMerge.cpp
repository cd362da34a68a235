/*
 * Completes a depth record decoded from a UDP or multicast text record with the stored record of
 * the same instrument, and writes the record's own prices back to the store. An instrument seen
 * for the first time is stored whole; otherwise fields are copied in both directions through
 * MergePrice and the near-zero rule.
 */
#include "userapi_qe/UdpMDRecordMerge.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "ftdfield/FTDFields.h"
#include "userapi_qe/NearZeroRule.h"
#include "userapi_qe/VemraTopicDepthMarketDataStorage.h"

namespace {

template <size_t size, size_t from>
void CopyBounded(char (&to)[size], const char (&source)[from])
{
    // Equal sizes let the copy of at most size-1 characters plus the NUL always fit, even when
    // source holds no NUL.
    static_assert(size == from, "member sizes differ");
    size_t length = strnlen(source, size - 1);
    memcpy(to, source, length);
    to[length] = '\0';
}

// A received price counts as absent when it has no value or is (near) zero.
bool IsAbsent(double value)
{
    return value == DBL_MAX || std::fabs(value) <= 1e-9;
}

void MergePrice(double& received, double& stored)
{
    // For example, a received DBL_MAX with a stored 3500.0 becomes 3500.0, while a received 3600.0
    // replaces the stored 3500.0; a stored DBL_MAX passes back unchanged.
    if (IsAbsent(received)) {
        received = ApplyNearZeroRule(stored);
    } else {
        stored = ApplyNearZeroRule(received);
    }
}

}  // namespace

void MergeUdpDepthRecord(CVemraTopicDepthMarketDataStorage* store, CFTDDepthMarketDataField* record,
                         bool takeBanding)
{
    CFTDDepthMarketDataField& r = *record;
    CVemraTopicDepthMarketDataField* p = store->GetBySequenceSeriesInstrumentID(0, r.InstrumentID);
    // The first record of an instrument is stored as read and left unchanged for delivery.
    if (p == nullptr) {
        store->UpdateFromFull(r);
        return;
    }
    // The trading day always comes from the store; the two ids are copied only into an empty
    // field.
    CopyBounded(r.TradingDay, p->TradingDay);
    if (r.ExchangeID[0] == '\0') {
        CopyBounded(r.ExchangeID, p->ExchangeID);
    }
    if (r.ExchangeInstID[0] == '\0') {
        CopyBounded(r.ExchangeInstID, p->ExchangeInstID);
    }
    MergePrice(r.LowerLimitPrice, p->LowerLimitPrice);
    MergePrice(r.UpperLimitPrice, p->UpperLimitPrice);
    MergePrice(r.PreDelta, p->PreDelta);
    MergePrice(r.PreClosePrice, p->PreClosePrice);
    MergePrice(r.PreSettlementPrice, p->PreSettlementPrice);
    MergePrice(r.CurrDelta, p->CurrDelta);
    // Levels 2 to 5 always come from the store and are never written back to it.
    r.BidPrice2 = ApplyNearZeroRule(p->BidPrice2);
    r.AskPrice2 = ApplyNearZeroRule(p->AskPrice2);
    r.BidPrice3 = ApplyNearZeroRule(p->BidPrice3);
    r.AskPrice3 = ApplyNearZeroRule(p->AskPrice3);
    r.BidPrice4 = ApplyNearZeroRule(p->BidPrice4);
    r.AskPrice4 = ApplyNearZeroRule(p->AskPrice4);
    r.BidPrice5 = ApplyNearZeroRule(p->BidPrice5);
    r.AskPrice5 = ApplyNearZeroRule(p->AskPrice5);
    r.BidVolume2 = p->BidVolume2;
    r.AskVolume2 = p->AskVolume2;
    r.BidVolume3 = p->BidVolume3;
    r.AskVolume3 = p->AskVolume3;
    r.BidVolume4 = p->BidVolume4;
    r.AskVolume4 = p->AskVolume4;
    r.BidVolume5 = p->BidVolume5;
    r.AskVolume5 = p->AskVolume5;
    if (takeBanding) {
        r.BandingUpperPrice = ApplyNearZeroRule(p->BandingUpperPrice);
        r.BandingLowerPrice = ApplyNearZeroRule(p->BandingLowerPrice);
    }
}
