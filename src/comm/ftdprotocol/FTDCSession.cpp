#include "comm/ftdprotocol/FTDCSession.h"

#include <cstring>

#include "comm/channelprotocol/ChannelProtocol.h"
#include "comm/compressprotocol/CompressProtocol.h"
#include "comm/ftdprotocol/FTDCPackage.h"
#include "comm/ftdprotocol/FTDCProtocol.h"
#include "comm/ftdprotocol/FTDCSessionCallback.h"
#include "comm/xmpprotocol/XMPProtocol.h"
#include "foundation/event/Reactor.h"
#include "foundation/event/ThreadCheck.h"

namespace {

const unsigned int kCompressLayerId = 2;
const unsigned int kFTDCLayerId = 1;

}  // namespace

CFTDCSession::CFTDCSession(CReactor* reactor, CChannel* channel)
    : CXMPSession(reactor, channel),
      m_pFTDCProtocol(nullptr),
      m_pCompressProtocol(new CCompressProtocol(reactor)),
      m_pPackageHandler(nullptr),
      m_nVersion(0),
      m_pHeld(nullptr),
      m_pHeldPackage(nullptr),
      m_nHeldFirst(0),
      m_nHeldCount(0),
      m_bLimited(false)
{
    m_pCompressProtocol->AttachLower(m_pXMPProtocol, kCompressLayerId);
    m_pCompressProtocol->SetSendLock(&m_SendLock);
    m_pFTDCProtocol = new CFTDCProtocol(reactor);
    m_pFTDCProtocol->AttachLower(m_pCompressProtocol, kFTDCLayerId);
    m_pFTDCProtocol->SetEventTarget(this);
    m_pFTDCProtocol->SetDefaultHandler(this);
    m_pFTDCProtocol->SetSendLock(&m_SendLock);
}

CFTDCSession::~CFTDCSession()
{
    delete m_pFTDCProtocol;
    delete m_pCompressProtocol;
    delete[] m_pHeld;
    if (m_pHeldPackage != nullptr) {
        m_pHeldPackage->Release();
    }
}

int CFTDCSession::HandlePackage(CPackage* package, CProtocol* lower)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    if (lower != m_pFTDCProtocol || m_pPackageHandler == nullptr) {
        return 0;
    }
    return m_pPackageHandler->HandlePackage(static_cast<CFTDCPackage*>(package), this);
}

int CFTDCSession::HandleEvent(int id, unsigned int param, void* data)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    switch (id) {
    case EV_CHANNEL_READ_ERROR:
    case EV_CHANNEL_WRITE_ERROR:
    case EV_XMP_READ_TIMEOUT:
    case EV_XMP_HEARTBEAT_FAILED:
    case EV_XMP_BAD_PACKAGE:
    case EV_FTDC_BAD_PACKAGE:
        Disconnect(id);
        return 0;
    case EV_XMP_HEARTBEAT_WARNING:
        if (m_pCallback != nullptr) {
            m_pCallback->OnSessionWarning(this, id, static_cast<int>(param));
        }
        return 0;
    case EV_SESSION_DELETE:
        return CSession::HandleEvent(id, param, data);
    default:
        return 0;
    }
}

void CFTDCSession::GetIds(int* readId, int* writeId)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    CSession::GetIds(readId, writeId);
    if (*writeId == 0 && !IsDisconnected()) {
        bool again;
        {
            CProtocol::CSendGuard guard(m_pFTDCProtocol);
            again = PublishWaiting();
        }
        if (again) {
            m_reactor->Wake();
        }
        CSession::GetIds(readId, writeId);
    }
}

int CFTDCSession::Disconnect(int reason)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    if (IsDisconnected()) {
        return 0;
    }
    {
        CProtocol::CSendGuard guard(m_pFTDCProtocol);
        if (reason == 0) {
            PublishWaiting();
        }
        DropHeld();
    }
    m_pFTDCProtocol->Clear();
    return CSession::Disconnect(reason);
}

void CFTDCSession::Publish(CReadOnlyFlow* flow, unsigned short series, int startId)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pFTDCProtocol->Publish(flow, series, startId);
}

void CFTDCSession::UnPublish(unsigned short series)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pFTDCProtocol->UnPublish(series);
}

void CFTDCSession::RegisterSubscriber(CFTDCSubscriber* subscriber)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pFTDCProtocol->RegisterSubscriber(subscriber);
}

void CFTDCSession::UnRegisterSubscriber(CFTDCSubscriber* subscriber)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pFTDCProtocol->UnRegisterSubscriber(subscriber);
}

void CFTDCSession::SetCommPhaseNo(unsigned short phase)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pFTDCProtocol->SetCommPhaseNo(phase);
}

int CFTDCSession::SendRequestPackage(CFTDCPackage* package)
{
    CProtocol::CSendGuard guard(m_pFTDCProtocol);
    return m_pFTDCProtocol->Send(package, nullptr);
}

int CFTDCSession::SendDirectPackage(CFTDCPackage* package, bool* waiting)
{
    CProtocol::CSendGuard guard(m_pFTDCProtocol);
    *waiting = false;
    if (IsDisconnected()) {
        return -1;
    }
    if (m_nHeldCount == 0 && !m_pFTDCProtocol->HasWaiting() &&
        !GetChannelProtocol()->IsWriteBusy()) {
        return m_pFTDCProtocol->Send(package, nullptr);
    }
    if (m_nHeldCount == FTDC_HELD_DIRECT_LIMIT || package->MakePackage() < 0 ||
        package->Length() > static_cast<int>(sizeof(CHeldPackage::bytes))) {
        return -1;
    }
    if (m_pHeld == nullptr) {
        m_pHeld = new CHeldPackage[FTDC_HELD_DIRECT_LIMIT];
        m_pHeldPackage = CreatePackage();
    }
    CHeldPackage& held = m_pHeld[(m_nHeldFirst + m_nHeldCount) % FTDC_HELD_DIRECT_LIMIT];
    held.length = package->Length();
    memcpy(held.bytes, package->Address(), static_cast<size_t>(held.length));
    held.markCount = m_pFTDCProtocol->MarkPublishers(held.marks, FTDC_HELD_MAX_MARKS);
    m_nHeldCount++;
    PublishWaiting();
    *waiting = m_nHeldCount > 0;
    return 0;
}

bool CFTDCSession::PublishFlow(unsigned short series)
{
    CProtocol::CSendGuard guard(m_pFTDCProtocol);
    if (IsDisconnected()) {
        return false;
    }
    if (m_nHeldCount > 0) {
        return PublishWaiting() || m_nHeldCount > 0;
    }
    if (GetChannelProtocol()->IsWriteBusy()) {
        return false;
    }
    return m_pFTDCProtocol->PublishSeries(series, false);
}

bool CFTDCSession::PublishWaiting()
{
    if (IsDisconnected()) {
        return false;
    }
    SendReadyHeld();
    if (GetChannelProtocol()->IsWriteBusy()) {
        return false;
    }
    bool full = m_pFTDCProtocol->PublishSend();
    SendReadyHeld();
    // Short of a full batch, every publisher has reached its flow's end or its limit, so a
    // package still held waits for the channel (or for a send that failed): no new pass.
    return full;
}

void CFTDCSession::SendReadyHeld()
{
    while (m_nHeldCount > 0) {
        const CHeldPackage& held = m_pHeld[m_nHeldFirst];
        m_bLimited = true;
        if (!m_pFTDCProtocol->LimitPublishers(held.marks, held.markCount) ||
            GetChannelProtocol()->IsWriteBusy()) {
            return;
        }
        m_pHeldPackage->AllocateMax();
        memcpy(m_pHeldPackage->Address(), held.bytes, static_cast<size_t>(held.length));
        m_pHeldPackage->Truncate(held.length);
        m_pHeldPackage->ValidPackage();
        m_pFTDCProtocol->Send(m_pHeldPackage, nullptr);
        m_nHeldFirst = (m_nHeldFirst + 1) % FTDC_HELD_DIRECT_LIMIT;
        m_nHeldCount--;
    }
    if (m_bLimited) {
        m_pFTDCProtocol->LimitPublishers(nullptr, 0);
        m_bLimited = false;
    }
}

void CFTDCSession::DropHeld()
{
    m_nHeldFirst = 0;
    m_nHeldCount = 0;
    if (m_bLimited) {
        m_pFTDCProtocol->LimitPublishers(nullptr, 0);
        m_bLimited = false;
    }
}

CFTDCPackage* CFTDCSession::CreatePackage()
{
    return CFTDCPackage::CreatePackage(m_pFTDCProtocol->GetHeaderReserve());
}

void CFTDCSession::SetCompressMethod(unsigned char method)
{
    VEMRA_ASSERT_IN_THREAD(m_reactor);
    m_pCompressProtocol->SetCompressMethod(static_cast<unsigned char>(kFTDCLayerId), method);
}
