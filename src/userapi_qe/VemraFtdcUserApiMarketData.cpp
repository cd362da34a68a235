// Market-data operations of the session core: subscriptions sent at once on the current
// session, the multicast-channel notice, and the depth-market-data store fed by full
// (0xF101) and incremental (0xF103) records. The subscription operations hold
// m_reqMutex while they build and send; every store access holds m_mdMutex, which is
// never taken while m_reqMutex is held. The UDP or multicast receiver of a market-data
// object is made, started, released and told of logins, group notices and lost sessions
// here; the four market-data subscription operations first hand their lists to the
// multicast receiver.
#include <cstring>

#include "comm/ftdprotocol/FTDCSession.h"
#include "foundation/event/SelectReactor.h"
#include "userapi_qe/MulticastMDUserApiImplBase.h"
#include "userapi_qe/RequestResult.h"
#include "userapi_qe/UdpMDUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"
#include "userapi_qe/VemraFtdcUserSubscriber.h"
#include "userapi_qe/VemraSubscriptionPackager.h"

// Holds m_reqMutex for the whole build and send. A missing session or a call that cannot be taken
// gives REQUEST_NOT_SENT before sendAll runs, so the request package is not touched. Otherwise the
// result is whatever sendAll returns.
template <class TSendAll>
int CVemraFtdcUserApiImplBase::SendWholeDirectCall(int packages, TSendAll sendAll)
{
    CGuard<CMutex> guard(m_reqMutex);
    CFTDCSession* session = CurrentSession();
    if (session == nullptr) {
        return REQUEST_NOT_SENT;
    }
    // The call is made with the package count the packager works out for the list. The same count
    // and list then drive the sending, so the call and the packages sent agree.
    CFTDCSession::CCall call(session, packages);
    if (!call.IsTaken()) {
        return REQUEST_NOT_SENT;
    }
    // Every package goes out on the session checked above. It does not look up CurrentSession
    // again, so a split list stays on one session.
    return sendAll([this, session] { return SendDirect(session); });
}

// The lambda captures by reference, which is sound only because SendWholeDirectCall calls it
// before returning. The instrument count is used both to size the call and to pack the ids.
int CVemraFtdcUserApiImplBase::SendInstrumentCall(unsigned int tid, char** ids, int count)
{
    return SendWholeDirectCall(CVemraSubscriptionPackager::InstrumentPackages(count),
                               [&](auto sendOne) {
                                   return CVemraSubscriptionPackager::SendInstruments(
                                       &m_reqPackage, tid, ids, count, sendOne);
                               });
}

// This works like SendInstrumentCall, but the packages come from exchange records.
int CVemraFtdcUserApiImplBase::SendExchangeCall(unsigned int tid,
                                                const CVemraFtdcExchangeField* exchanges, int count)
{
    return SendWholeDirectCall(CVemraSubscriptionPackager::ExchangePackages(count),
                               [&](auto sendOne) {
                                   return CVemraSubscriptionPackager::SendExchanges(
                                       &m_reqPackage, tid, exchanges, count, sendOne);
                               });
}

// The multicast receiver, if any, gets the list first and its result is ignored. The value
// returned is only that of the send on the session.
int CVemraFtdcUserApiImplBase::SubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    // This load is null until RegisterMarketDataFront makes a multicast receiver, and again after
    // ReleaseMarketDataReceivers.
    CMulticastMDUserApiImplBase* multicast = m_pMulticastMDUserApi.load();
    if (multicast != nullptr) {
        multicast->SubscribeMarketData(ppInstrumentID, nCount);
    }
    return SendInstrumentCall(TID_ReqSubMarketData, ppInstrumentID, nCount);
}

int CVemraFtdcUserApiImplBase::UnSubscribeMarketData(char* ppInstrumentID[], int nCount)
{
    CMulticastMDUserApiImplBase* multicast = m_pMulticastMDUserApi.load();
    if (multicast != nullptr) {
        multicast->UnSubscribeMarketData(ppInstrumentID, nCount);
    }
    return SendInstrumentCall(TID_ReqUnSubMarketData, ppInstrumentID, nCount);
}

// Quote-response subscriptions are never handed to the multicast receiver; they only go on the
// session.
int CVemraFtdcUserApiImplBase::SubscribeForQuoteRsp(char* ppInstrumentID[], int nCount)
{
    return SendInstrumentCall(TID_ReqSubForQuoteRsp, ppInstrumentID, nCount);
}

int CVemraFtdcUserApiImplBase::UnSubscribeForQuoteRsp(char* ppInstrumentID[], int nCount)
{
    return SendInstrumentCall(TID_ReqUnSubForQuoteRsp, ppInstrumentID, nCount);
}

// With nCount exchange records, the multicast receiver is told first, then SendExchangeCall sends
// on the session.
int CVemraFtdcUserApiImplBase::SubscribeMarketDataByExchange(CVemraFtdcExchangeField* pExchange,
                                                             int nCount)
{
    CMulticastMDUserApiImplBase* multicast = m_pMulticastMDUserApi.load();
    if (multicast != nullptr) {
        multicast->SubscribeMarketDataByExchange(pExchange, nCount);
    }
    return SendExchangeCall(TID_ReqSubMarketDataByExchange, pExchange, nCount);
}

int CVemraFtdcUserApiImplBase::UnSubscribeMarketDataByExchange(CVemraFtdcExchangeField* pExchange,
                                                               int nCount)
{
    CMulticastMDUserApiImplBase* multicast = m_pMulticastMDUserApi.load();
    if (multicast != nullptr) {
        multicast->UnSubscribeMarketDataByExchange(pExchange, nCount);
    }
    return SendExchangeCall(TID_ReqUnSubMarketDataByExchange, pExchange, nCount);
}

// Unlike the subscription calls, no call is taken on a session here. The packager builds the
// notice under m_reqMutex and sends it through RequestDirectly.
int CVemraFtdcUserApiImplBase::NotifyMulticastChannelReady(CFTDMulticastGroupInfoField* group)
{
    CGuard<CMutex> guard(m_reqMutex);
    return CVemraSubscriptionPackager::SendMulticastChannelReady(
        &m_reqPackage, group, [this] { return RequestDirectly(); });
}

// Each dissemination record in the package moves the subscriber for its sequence series to the
// record's sequence number. Records whose series has no subscriber are skipped. The series
// argument is not used.
void CVemraFtdcUserApiImplBase::OnIntlRtnDissemination(CFTDCPackage* package, unsigned short)
{
    CFTDDisseminationField field;
    const char* start = package->Address();
    for (CNamedFieldIterator it(start, start + package->Length(),
                                &CFTDDisseminationField::m_Describe);
         !it.IsEnd(); it.Next()) {
        it.Retrieve(&field);
        CVemraFtdcUserSubscriber* subscriber = GetSubscriber(field.SequenceSeries);
        if (subscriber != nullptr) {
            subscriber->MoveTo(field.SequenceNo);
        }
    }
}

// An incremental record is merged into the store under m_mdMutex. The callback runs only when
// UpdateFromComponents returns a record, and it runs before the lock is dropped.
void CVemraFtdcUserApiImplBase::OnIntlRtnDepthMarketData(CFTDCPackage* package, unsigned short)
{
    CGuard<CMutex> guard(m_mdMutex);
    CVemraTopicDepthMarketDataField* stored =
        m_depthMarketDataStorage.UpdateFromComponents(package);
    // The stored record is handed over as it is; it stays valid while m_mdMutex is held.
    if (stored != nullptr && m_pSpi != nullptr) {
        m_pSpi->OnRtnDepthMarketData(stored);
    }
}

// This only stores the full record. The SPI callback for full records is made by
// HandleDepthMarketData, after this returns.
void CVemraFtdcUserApiImplBase::OnRtnDepthMarketData(CFTDDepthMarketDataField* field,
                                                     unsigned short)
{
    CGuard<CMutex> guard(m_mdMutex);
    m_depthMarketDataStorage.UpdateFromFull(*field);
}

// The UDP receiver is forced to disconnect and the multicast receiver gets a null group and
// channel. Both happen before m_mdMutex is taken; only the store clearing is done under it.
void CVemraFtdcUserApiImplBase::OnFrontLostMarketData()
{
    CUdpMDUserApiImplBase* udp = m_pUdpMDUserApi.load();
    if (udp != nullptr) {
        udp->forceSessionDisconnected();
    }
    CMulticastMDUserApiImplBase* multicast = m_pMulticastMDUserApi.load();
    if (multicast != nullptr) {
        multicast->NotifyGroupStatus(nullptr, nullptr);
    }
    CGuard<CMutex> guard(m_mdMutex);
    m_depthMarketDataStorage.Clear();
}

// One field buffer is reused for every record. Each record is stored first, with m_mdMutex taken
// and released inside OnRtnDepthMarketData. The SPI then gets the local copy, read as the API
// field type, outside that lock.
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

// All choices are made under m_receiverMutex, and nothing is done once the receivers are stopped.
// In multicast mode only the first call makes a receiver; later calls return at once and ignore
// udpAddress. In UDP mode the receiver is made once, and every non-empty address is registered on
// it, on new and existing receivers alike.
void CVemraFtdcUserApiImplBase::RegisterMarketDataFront(const char* udpAddress)
{
    CUdpMDUserApiImplBase* madeUdp = nullptr;
    CMulticastMDUserApiImplBase* madeMulticast = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_receiverMutex);
        if (m_bReceiversStopped) {
            return;
        }
        if (m_bMulticast) {
            if (m_pMulticastMDUserApi.load() != nullptr) {
                return;
            }
            madeMulticast = new CMulticastMDUserApiImplBase(new CSelectReactor(), this);
            m_pMulticastMDUserApi.store(madeMulticast);
        } else {
            CUdpMDUserApiImplBase* receiver = m_pUdpMDUserApi.load();
            if (receiver == nullptr) {
                receiver = new CUdpMDUserApiImplBase(new CSelectReactor());
                receiver->RegFtdcTcpUserApiImpl(this);
                m_pUdpMDUserApi.store(receiver);
                madeUdp = receiver;
            }
            if (udpAddress != nullptr && udpAddress[0] != '\0') {
                receiver->RegisterFront(const_cast<char*>(udpAddress));
            }
        }
        // One made before Init has taken the receivers is started by Init.
        if ((madeUdp == nullptr && madeMulticast == nullptr) || !m_bReceiversInitCalled) {
            return;
        }
        // The flag is set before the lock is released. A StopMarketDataReceivers that comes in
        // meanwhile then waits for this start to finish, rather than missing the new receiver's
        // thread.
        m_bReceiverStarting = true;
    }
    // Made after (a name server's reply): started here, at once, or its market data would
    // never arrive.
    StartMarketDataReceivers(madeUdp, madeMulticast);
}

// This takes effect once only, and never after a stop. The starting flag is set only when there is
// a receiver to start, because StartMarketDataReceivers returns early, without clearing it, when
// both are null.
void CVemraFtdcUserApiImplBase::InitMarketDataReceivers()
{
    CUdpMDUserApiImplBase* udp = nullptr;
    CMulticastMDUserApiImplBase* multicast = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_receiverMutex);
        if (m_bReceiversStopped || m_bReceiversInitCalled) {
            return;
        }
        m_bReceiversInitCalled = true;
        udp = m_pUdpMDUserApi.load();
        multicast = m_pMulticastMDUserApi.load();
        m_bReceiverStarting = udp != nullptr || multicast != nullptr;
    }
    StartMarketDataReceivers(udp, multicast);
}

// Both Init calls run without m_receiverMutex held. Callers set m_bReceiverStarting only when at
// least one receiver is non-null, so the early return never leaves the flag set.
void CVemraFtdcUserApiImplBase::StartMarketDataReceivers(CUdpMDUserApiImplBase* udp,
                                                         CMulticastMDUserApiImplBase* multicast)
{
    if (udp == nullptr && multicast == nullptr) {
        return;
    }
    if (s_pReceiverStartHookForTest != nullptr) {
        s_pReceiverStartHookForTest(this);
    }
    if (udp != nullptr) {
        udp->Init();
    }
    if (multicast != nullptr) {
        multicast->Init();
    }
    std::lock_guard<std::mutex> guard(m_receiverMutex);
    m_bReceiverStarting = false;
    // Under the lock: once the stopping thread sees the start over, it may delete this
    // object, the condition variable with it.
    m_receiverStarted.notify_all();
}

// Setting the mark makes every later RegisterMarketDataFront and InitMarketDataReceivers return
// without making or starting anything.
void CVemraFtdcUserApiImplBase::StopMarketDataReceivers()
{
    CUdpMDUserApiImplBase* udp = nullptr;
    CMulticastMDUserApiImplBase* multicast = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_receiverMutex);
        m_bReceiversStopped = true;
        // A start claimed before the mark is let finish (the lock is not held meanwhile),
        // so that the thread it started is the one stopped below.
        m_receiverStarted.wait(lock, [this] { return !m_bReceiverStarting; });
        udp = m_pUdpMDUserApi.load();
        multicast = m_pMulticastMDUserApi.load();
    }
    // Joined outside the lock, which the API thread may be waiting for meanwhile.
    if (udp != nullptr) {
        udp->StopThread();
    }
    if (multicast != nullptr) {
        multicast->StopThread();
    }
}

// The exchanges make each receiver be released at most once, even when this runs twice. Later
// loads see null. m_receiverMutex is not taken here.
void CVemraFtdcUserApiImplBase::ReleaseMarketDataReceivers()
{
    CUdpMDUserApiImplBase* udp = m_pUdpMDUserApi.exchange(nullptr);
    if (udp != nullptr) {
        udp->Release();
    }
    CMulticastMDUserApiImplBase* multicast = m_pMulticastMDUserApi.exchange(nullptr);
    if (multicast != nullptr) {
        multicast->Release();
    }
}

// The login is forwarded only when a UDP receiver exists; in multicast mode it is dropped.
void CVemraFtdcUserApiImplBase::ReqUdpUserLogin(unsigned int sessionId)
{
    CUdpMDUserApiImplBase* udp = m_pUdpMDUserApi.load();
    if (udp != nullptr) {
        udp->ReqUdpUserLogin(sessionId);
    }
}

// Nothing happens without a multicast receiver, or when the package yields no group record. The
// channel passed on is null when there is no session.
void CVemraFtdcUserApiImplBase::OnMulticastGroupInfo(CFTDCPackage* package, CFTDCSession* session)
{
    CMulticastMDUserApiImplBase* multicast = m_pMulticastMDUserApi.load();
    if (multicast == nullptr) {
        return;
    }
    CFTDMulticastGroupInfoField group;
    if (package->GetSingleField(&CFTDMulticastGroupInfoField::m_Describe, &group) <= 0) {
        return;
    }
    multicast->NotifyGroupStatus(&group, session != nullptr ? session->GetChannel() : nullptr);
}
