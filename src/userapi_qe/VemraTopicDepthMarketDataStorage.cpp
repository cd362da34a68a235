#include "userapi_qe/VemraTopicDepthMarketDataStorage.h"

#include <cstring>

#include "foundation/utility/CopyText.h"
#include "foundation/utility/FieldIterator.h"
#include "foundation/utility/FieldSet.h"
#include "ftdfield/FTDFields.h"
#include "userapi_qe/NearZeroRule.h"

namespace {

const size_t SHORT_TEXT = 8;
const size_t ID_TEXT = 80;

#define VEMRA_STORE_DOUBLE(to, from, member) (to)->member = ApplyNearZeroRule((from).member)

}  // namespace

CVemraTopicDepthMarketDataStorage::CVemraTopicDepthMarketDataStorage()
{
    m_pIndex = AddIndex(&CompareFuncBySequenceSeriesInstrumentID);
}

int CVemraTopicDepthMarketDataStorage::CompareFuncBySequenceSeriesInstrumentID(const void* a,
                                                                                const void* b)
{
    const CVemraTopicDepthMarketDataField* x = static_cast<const CVemraTopicDepthMarketDataField*>(a);
    const CVemraTopicDepthMarketDataField* y = static_cast<const CVemraTopicDepthMarketDataField*>(b);
    if (x->SequenceSeries != y->SequenceSeries) {
        return x->SequenceSeries < y->SequenceSeries ? -1 : 1;
    }
    int c = strcmp(x->InstrumentID, y->InstrumentID);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

CVemraTopicDepthMarketDataField* CVemraTopicDepthMarketDataStorage::GetBySequenceSeriesInstrumentID(
    unsigned short series, const char* instrumentId)
{
    // Only the key members of the probe are read by the compare function.
    CVemraTopicDepthMarketDataField probe;
    probe.SequenceSeries = series;
    CopyText(probe.InstrumentID, instrumentId, ID_TEXT, ID_TEXT);
    CIndexNode* node = m_pIndex->searchFirstEqual(&probe);
    return node == nullptr ? nullptr : static_cast<CVemraTopicDepthMarketDataField*>(node->pObject);
}

CVemraTopicDepthMarketDataField* CVemraTopicDepthMarketDataStorage::FindOrAppend(const char* instrumentId)
{
    CVemraTopicDepthMarketDataField* p = GetBySequenceSeriesInstrumentID(0, instrumentId);
    if (p == nullptr) {
        CVemraTopicDepthMarketDataField zero;
        memset(&zero, 0, sizeof(zero));
        CopyText(zero.InstrumentID, instrumentId, ID_TEXT, ID_TEXT);
        zero.SequenceSeries = 0;
        p = AppendData(zero);
    }
    return p;
}

CVemraTopicDepthMarketDataField* CVemraTopicDepthMarketDataStorage::UpdateFromFull(
    const CFTDDepthMarketDataField& f)
{
    CVemraTopicDepthMarketDataField* p = FindOrAppend(f.InstrumentID);
    CopyText(p->TradingDay, f.TradingDay, SHORT_TEXT);
    CopyText(p->ExchangeID, f.ExchangeID, SHORT_TEXT);
    CopyText(p->UpdateTime, f.UpdateTime, SHORT_TEXT);
    CopyText(p->ActionDay, f.ActionDay, SHORT_TEXT);
    CopyText(p->InstrumentID, f.InstrumentID, ID_TEXT);
    CopyText(p->ExchangeInstID, f.ExchangeInstID, ID_TEXT);
    p->Volume = f.Volume;
    p->UpdateMillisec = f.UpdateMillisec;
    p->BidVolume1 = f.BidVolume1;
    p->AskVolume1 = f.AskVolume1;
    p->BidVolume2 = f.BidVolume2;
    p->AskVolume2 = f.AskVolume2;
    p->BidVolume3 = f.BidVolume3;
    p->AskVolume3 = f.AskVolume3;
    p->BidVolume4 = f.BidVolume4;
    p->AskVolume4 = f.AskVolume4;
    p->BidVolume5 = f.BidVolume5;
    p->AskVolume5 = f.AskVolume5;
    VEMRA_STORE_DOUBLE(p, f, LastPrice);
    VEMRA_STORE_DOUBLE(p, f, PreSettlementPrice);
    VEMRA_STORE_DOUBLE(p, f, PreClosePrice);
    VEMRA_STORE_DOUBLE(p, f, PreOpenInterest);
    VEMRA_STORE_DOUBLE(p, f, OpenPrice);
    VEMRA_STORE_DOUBLE(p, f, HighestPrice);
    VEMRA_STORE_DOUBLE(p, f, LowestPrice);
    VEMRA_STORE_DOUBLE(p, f, Turnover);
    VEMRA_STORE_DOUBLE(p, f, OpenInterest);
    VEMRA_STORE_DOUBLE(p, f, ClosePrice);
    VEMRA_STORE_DOUBLE(p, f, SettlementPrice);
    VEMRA_STORE_DOUBLE(p, f, UpperLimitPrice);
    VEMRA_STORE_DOUBLE(p, f, LowerLimitPrice);
    VEMRA_STORE_DOUBLE(p, f, PreDelta);
    VEMRA_STORE_DOUBLE(p, f, CurrDelta);
    VEMRA_STORE_DOUBLE(p, f, BidPrice1);
    VEMRA_STORE_DOUBLE(p, f, AskPrice1);
    VEMRA_STORE_DOUBLE(p, f, BidPrice2);
    VEMRA_STORE_DOUBLE(p, f, AskPrice2);
    VEMRA_STORE_DOUBLE(p, f, BidPrice3);
    VEMRA_STORE_DOUBLE(p, f, AskPrice3);
    VEMRA_STORE_DOUBLE(p, f, BidPrice4);
    VEMRA_STORE_DOUBLE(p, f, AskPrice4);
    VEMRA_STORE_DOUBLE(p, f, BidPrice5);
    VEMRA_STORE_DOUBLE(p, f, AskPrice5);
    VEMRA_STORE_DOUBLE(p, f, AveragePrice);
    VEMRA_STORE_DOUBLE(p, f, BandingUpperPrice);
    VEMRA_STORE_DOUBLE(p, f, BandingLowerPrice);
    return p;
}

CVemraTopicDepthMarketDataField* CVemraTopicDepthMarketDataStorage::UpdateFromComponents(CFieldSet* body)
{
    CFTDMarketDataUpdateTimeField updateTime;
    if (body->GetSingleField(&CFTDMarketDataUpdateTimeField::m_Describe, &updateTime) == 0) {
        return nullptr;
    }
    CVemraTopicDepthMarketDataField* p = FindOrAppend(updateTime.InstrumentID);
    CopyText(p->InstrumentID, updateTime.InstrumentID, ID_TEXT);
    CopyText(p->UpdateTime, updateTime.UpdateTime, SHORT_TEXT);
    p->UpdateMillisec = updateTime.UpdateMillisec;
    CopyText(p->ActionDay, updateTime.ActionDay, SHORT_TEXT);

    const char* start = body->Address();
    for (CFieldTypeIterator it(start, start + body->Length()); !it.IsEnd(); it.Next()) {
        switch (it.GetFieldID()) {
        case CFTDMarketDataBaseField::FID: {
            CFTDMarketDataBaseField f;
            it.Retrieve(&CFTDMarketDataBaseField::m_Describe, &f);
            CopyText(p->TradingDay, f.TradingDay, SHORT_TEXT);
            VEMRA_STORE_DOUBLE(p, f, PreSettlementPrice);
            VEMRA_STORE_DOUBLE(p, f, PreClosePrice);
            VEMRA_STORE_DOUBLE(p, f, PreOpenInterest);
            VEMRA_STORE_DOUBLE(p, f, PreDelta);
            break;
        }
        case CFTDMarketDataStaticField::FID: {
            CFTDMarketDataStaticField f;
            it.Retrieve(&CFTDMarketDataStaticField::m_Describe, &f);
            VEMRA_STORE_DOUBLE(p, f, OpenPrice);
            VEMRA_STORE_DOUBLE(p, f, HighestPrice);
            VEMRA_STORE_DOUBLE(p, f, LowestPrice);
            VEMRA_STORE_DOUBLE(p, f, ClosePrice);
            VEMRA_STORE_DOUBLE(p, f, UpperLimitPrice);
            VEMRA_STORE_DOUBLE(p, f, LowerLimitPrice);
            VEMRA_STORE_DOUBLE(p, f, SettlementPrice);
            VEMRA_STORE_DOUBLE(p, f, CurrDelta);
            break;
        }
        case CFTDMarketDataLastMatchField::FID: {
            CFTDMarketDataLastMatchField f;
            it.Retrieve(&CFTDMarketDataLastMatchField::m_Describe, &f);
            VEMRA_STORE_DOUBLE(p, f, LastPrice);
            p->Volume = f.Volume;
            VEMRA_STORE_DOUBLE(p, f, Turnover);
            VEMRA_STORE_DOUBLE(p, f, OpenInterest);
            break;
        }
        case CFTDMarketDataBestPriceField::FID: {
            CFTDMarketDataBestPriceField f;
            it.Retrieve(&CFTDMarketDataBestPriceField::m_Describe, &f);
            VEMRA_STORE_DOUBLE(p, f, BidPrice1);
            p->BidVolume1 = f.BidVolume1;
            VEMRA_STORE_DOUBLE(p, f, AskPrice1);
            p->AskVolume1 = f.AskVolume1;
            break;
        }
        case CFTDMarketDataBid23Field::FID: {
            CFTDMarketDataBid23Field f;
            it.Retrieve(&CFTDMarketDataBid23Field::m_Describe, &f);
            VEMRA_STORE_DOUBLE(p, f, BidPrice2);
            p->BidVolume2 = f.BidVolume2;
            VEMRA_STORE_DOUBLE(p, f, BidPrice3);
            p->BidVolume3 = f.BidVolume3;
            break;
        }
        case CFTDMarketDataAsk23Field::FID: {
            CFTDMarketDataAsk23Field f;
            it.Retrieve(&CFTDMarketDataAsk23Field::m_Describe, &f);
            VEMRA_STORE_DOUBLE(p, f, AskPrice2);
            p->AskVolume2 = f.AskVolume2;
            VEMRA_STORE_DOUBLE(p, f, AskPrice3);
            p->AskVolume3 = f.AskVolume3;
            break;
        }
        case CFTDMarketDataBid45Field::FID: {
            CFTDMarketDataBid45Field f;
            it.Retrieve(&CFTDMarketDataBid45Field::m_Describe, &f);
            VEMRA_STORE_DOUBLE(p, f, BidPrice4);
            p->BidVolume4 = f.BidVolume4;
            VEMRA_STORE_DOUBLE(p, f, BidPrice5);
            p->BidVolume5 = f.BidVolume5;
            break;
        }
        case CFTDMarketDataAsk45Field::FID: {
            CFTDMarketDataAsk45Field f;
            it.Retrieve(&CFTDMarketDataAsk45Field::m_Describe, &f);
            VEMRA_STORE_DOUBLE(p, f, AskPrice4);
            p->AskVolume4 = f.AskVolume4;
            VEMRA_STORE_DOUBLE(p, f, AskPrice5);
            p->AskVolume5 = f.AskVolume5;
            break;
        }
        case CFTDMarketDataBandingPriceField::FID: {
            CFTDMarketDataBandingPriceField f;
            it.Retrieve(&CFTDMarketDataBandingPriceField::m_Describe, &f);
            VEMRA_STORE_DOUBLE(p, f, BandingUpperPrice);
            VEMRA_STORE_DOUBLE(p, f, BandingLowerPrice);
            break;
        }
        case CFTDMarketDataExchangeField::FID: {
            CFTDMarketDataExchangeField f;
            it.Retrieve(&CFTDMarketDataExchangeField::m_Describe, &f);
            CopyText(p->ExchangeID, f.ExchangeID, SHORT_TEXT);
            break;
        }
        case CFTDMarketDataAveragePriceField::FID: {
            CFTDMarketDataAveragePriceField f;
            it.Retrieve(&CFTDMarketDataAveragePriceField::m_Describe, &f);
            VEMRA_STORE_DOUBLE(p, f, AveragePrice);
            break;
        }
        default:
            break;
        }
    }
    return p;
}
