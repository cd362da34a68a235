#include "comm/ftdprotocol/FTDCSession.h"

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
      m_nVersion(0)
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
        if (m_pFTDCProtocol->PublishSend()) {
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
    if (reason == 0) {
        m_pFTDCProtocol->PublishSend();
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

bool CFTDCSession::PublishFlow(unsigned short series, bool all)
{
    CProtocol::CSendGuard guard(m_pFTDCProtocol);
    if (IsDisconnected()) {
        return false;
    }
    if (!all && GetChannelProtocol()->IsWriteBusy()) {
        return false;
    }
    return m_pFTDCProtocol->PublishSeries(series, all);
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
