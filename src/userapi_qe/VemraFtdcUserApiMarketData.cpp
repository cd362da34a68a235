// Market-data operations of the session core: subscriptions sent at once on the current
// session, the multicast-channel notice, and the depth-market-data store fed by full
// (0xF101) and incremental (0xF103) records. The subscription operations hold
// m_reqMutex while they build and send; every store access holds m_mdMutex, which is
// never taken while m_reqMutex is held.
#include <cstring>

#include "userapi_qe/VemraFtdcUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"
#include "userapi_qe/VemraSubscriptionPackager.h"

namespace {

// The direct send of the session core, as the packager's send routine.
struct TDirectSend
{
    CVemraFtdcUserApiImplBase* api;
    int operator()() const { return api->RequestDirectly(); }
};

}  // namespace

int CVemraFtdcUserApiImplBase::SubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    CGuard<CMutex> guard(m_reqMutex);
    return CVemraSubscriptionPackager::SendInstruments(&m_reqPackage, TID_ReqSubMarketData, ppInstrumentID, nCount,
                                                       TDirectSend{this});
}

int CVemraFtdcUserApiImplBase::UnSubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    CGuard<CMutex> guard(m_reqMutex);
    return CVemraSubscriptionPackager::SendInstruments(&m_reqPackage, TID_ReqUnSubMarketData, ppInstrumentID,
                                                       nCount, TDirectSend{this});
}

int CVemraFtdcUserApiImplBase::SubscribeForQuoteRsp(char* ppInstrumentID[], int nCount)
{
    CGuard<CMutex> guard(m_reqMutex);
    return CVemraSubscriptionPackager::SendInstruments(&m_reqPackage, TID_ReqSubForQuoteRsp, ppInstrumentID, nCount,
                                                       TDirectSend{this});
}

int CVemraFtdcUserApiImplBase::UnSubscribeForQuoteRsp(char* ppInstrumentID[], int nCount)
{
    CGuard<CMutex> guard(m_reqMutex);
    return CVemraSubscriptionPackager::SendInstruments(&m_reqPackage, TID_ReqUnSubForQuoteRsp, ppInstrumentID,
                                                       nCount, TDirectSend{this});
}

int CVemraFtdcUserApiImplBase::SubscribeMarketDataByExchange(CVemraFtdcExchangeField* pExchange, int nCount)
{
    CGuard<CMutex> guard(m_reqMutex);
    return CVemraSubscriptionPackager::SendExchanges(&m_reqPackage, TID_ReqSubMarketDataByExchange, pExchange, nCount,
                                                     TDirectSend{this});
}

int CVemraFtdcUserApiImplBase::UnSubscribeMarketDataByExchange(CVemraFtdcExchangeField* pExchange, int nCount)
{
    CGuard<CMutex> guard(m_reqMutex);
    return CVemraSubscriptionPackager::SendExchanges(&m_reqPackage, TID_ReqUnSubMarketDataByExchange, pExchange,
                                                     nCount, TDirectSend{this});
}

int CVemraFtdcUserApiImplBase::NotifyMulticastChannelReady(CFTDMulticastGroupInfoField* group)
{
    CGuard<CMutex> guard(m_reqMutex);
    return CVemraSubscriptionPackager::SendMulticastChannelReady(&m_reqPackage, group, TDirectSend{this});
}

void CVemraFtdcUserApiImplBase::OnIntlRtnDissemination(CFTDCPackage* package, unsigned short)
{
    CFTDDisseminationField field;
    const char* start = package->Address();
    for (CNamedFieldIterator it(start, start + package->Length(), &CFTDDisseminationField::m_Describe); !it.IsEnd();
         it.Next()) {
        it.Retrieve(&field);
        CVemraFtdcUserSubscriber* subscriber = GetSubscriber(field.SequenceSeries);
        if (subscriber != nullptr) {
            subscriber->MoveTo(field.SequenceNo);
        }
    }
}

void CVemraFtdcUserApiImplBase::OnIntlRtnDepthMarketData(CFTDCPackage* package, unsigned short)
{
    CGuard<CMutex> guard(m_mdMutex);
    CVemraTopicDepthMarketDataField* stored = m_depthMarketDataStorage.UpdateFromComponents(package);
    // The stored record is handed over as it is; it stays valid while m_mdMutex is held.
    if (stored != nullptr && m_pSpi != nullptr) {
        m_pSpi->OnRtnDepthMarketData(stored);
    }
}

void CVemraFtdcUserApiImplBase::OnRtnDepthMarketData(CFTDDepthMarketDataField* field, unsigned short)
{
    CGuard<CMutex> guard(m_mdMutex);
    m_depthMarketDataStorage.UpdateFromFull(*field);
}

void CVemraFtdcUserApiImplBase::OnFrontLostMarketData()
{
    CGuard<CMutex> guard(m_mdMutex);
    m_depthMarketDataStorage.Clear();
}

void CVemraFtdcUserApiImplBase::HandleDepthMarketData(CFTDCPackage* package, unsigned short series)
{
    CFTDDepthMarketDataField field;
    CNamedFieldIterator it(package->Address(), package->Address() + package->Length(),
                           &CFTDDepthMarketDataField::m_Describe);
    while (!it.IsEnd()) {
        it.Retrieve(&field);
        OnRtnDepthMarketData(&field, series);
        if (m_pSpi != nullptr) {
            m_pSpi->OnRtnDepthMarketData(reinterpret_cast<CVemraFtdcDepthMarketDataField*>(&field));
        }
        it.Next();
    }
}
