/*
 * Layer plumbing: HandlePackage cuts a lower's bytes with the receive package's ValidPackage, and
 * Pop dispatches each piece by active id; Push, Send and SendMade carry an upper's bytes through
 * the send package to every lower. Upper chains are walked through a pointer to each link, so
 * unlinking the head needs no special case.
 */
#include "comm/protocol/Protocol.h"

#include <algorithm>

CProtocol::CProtocol(CReactor* reactor, int headerSize, CPackage* receivePackage,
                     CPackage* sendPackage)
    : CEventHandler(reactor),
      m_pRecvPackage(receivePackage),
      m_pSendPackage(sendPackage),
      m_pUpperHead(nullptr),
      m_pNextUpper(nullptr),
      m_nHeaderReserve(headerSize),
      m_nActiveID(0),
      m_pDefaultHandler(nullptr),
      m_pEventTarget(nullptr),
      m_pSendLock(nullptr)
{
}

CProtocol::~CProtocol()
{
    // DetachLower erases the front each time, so the loop ends; each lower also drops this layer
    // from its upper chain, so no lower keeps a pointer to it.
    while (!m_Lowers.empty()) {
        DetachLower(m_Lowers.front());
    }
    if (m_pRecvPackage != nullptr) {
        m_pRecvPackage->Release();
    }
    if (m_pSendPackage != nullptr) {
        m_pSendPackage->Release();
    }
}

int CProtocol::HandlePackage(CPackage* package, CProtocol* /*lower*/)
{
    if (package->Length() <= 0) {
        return 0;
    }
    m_pRecvPackage->BufAddRef(package);
    int valid = m_pRecvPackage->ValidPackage();
    int result = 0;
    // A package takes at least one byte; a zero would never advance the lower's data.
    while (valid > 0) {
        result = Pop(m_pRecvPackage);
        m_pRecvPackage->BufRelease();
        // A refusal returns before package->Pop, so the lower keeps the refused bytes.
        if (result < 0) {
            return result;
        }
        package->Pop(valid);
        if (package->Length() <= 0) {
            return result;
        }
        m_pRecvPackage->BufAddRef(package);
        valid = m_pRecvPackage->ValidPackage();
    }
    m_pRecvPackage->BufRelease();
    // Example: 30 bytes holding two 12-byte packages pop twice; if ValidPackage then gives -1 for
    // the last 6 bytes, they stay in the lower and the second pop's result is returned. Only
    // values below -1 count as malformed.
    if (valid >= -1) {
        return result;
    }
    OnRecvErrorPackage(package);
    return valid;
}

void CProtocol::AttachLower(CProtocol* lower, unsigned int id)
{
    m_nActiveID = id;
    // Header reserves add up down the stack: a layer reserving 4 over a lower reserving 8 ends
    // with 12.
    m_nHeaderReserve += lower->m_nHeaderReserve;
    if (std::find(m_Lowers.begin(), m_Lowers.end(), lower) != m_Lowers.end()) {
        return;
    }
    m_Lowers.push_back(lower);
    // The lower links this layer at the tail of its upper chain, where Pop finds it by
    // m_nActiveID.
    lower->AddUpper(this);
}

void CProtocol::DetachLower(CProtocol* lower)
{
    std::vector<CProtocol*>::iterator it = std::find(m_Lowers.begin(), m_Lowers.end(), lower);
    if (it == m_Lowers.end()) {
        return;
    }
    m_Lowers.erase(it);
    // Unlink this very layer: another upper with the same id must stay in the chain,
    // or the chain would keep a pointer to this layer after it is gone.
    for (CProtocol** link = &lower->m_pUpperHead; *link != nullptr; link = &(*link)->m_pNextUpper) {
        if (*link == this) {
            *link = m_pNextUpper;
            m_pNextUpper = nullptr;
            break;
        }
    }
}

void CProtocol::AddUpper(CProtocol* upper)
{
    // Clearing the upper's own link first makes it the chain's new end; when two uppers share an
    // id, Pop reaches only the earlier one.
    upper->m_pNextUpper = nullptr;
    CProtocol** link = &m_pUpperHead;
    while (*link != nullptr) {
        link = &(*link)->m_pNextUpper;
    }
    *link = upper;
}

CProtocol* CProtocol::RemoveUpper(unsigned int id)
{
    for (CProtocol** link = &m_pUpperHead; *link != nullptr; link = &(*link)->m_pNextUpper) {
        if ((*link)->m_nActiveID == id) {
            CProtocol* upper = *link;
            *link = upper->m_pNextUpper;
            upper->m_pNextUpper = nullptr;
            return upper;
        }
    }
    return nullptr;
}

CProtocol* CProtocol::GetLower(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_Lowers.size())) {
        return nullptr;
    }
    return m_Lowers[index];
}

int CProtocol::Pop(CPackage* package)
{
    const unsigned int id = static_cast<unsigned int>(package->GetActiveID());
    for (CProtocol* upper = m_pUpperHead; upper != nullptr; upper = upper->m_pNextUpper) {
        if (upper->m_nActiveID == id) {
            return upper->HandlePackage(package, this);
        }
    }
    // Unmatched ids go to the default handler; with none, the package is dropped and counted as
    // success.
    if (m_pDefaultHandler != nullptr) {
        return m_pDefaultHandler->HandlePackage(package, this);
    }
    return 0;
}

int CProtocol::OnRecvErrorPackage(CPackage* /*package*/)
{
    return 0;
}

int CProtocol::Push(CPackage* package, CProtocol* upper)
{
    m_pSendPackage->BufAddRef(package);
    int result = Send(m_pSendPackage, upper);
    m_pSendPackage->BufRelease();
    return result;
}

int CProtocol::Send(CPackage* package, CProtocol* upper)
{
    int result = MakePackage(package, upper);
    if (result < 0) {
        return result;
    }
    return SendMade(package);
}

int CProtocol::SendMade(CPackage* package)
{
    // Lowers get the package in attach order; a failure leaves the later lowers without it.
    for (CProtocol* lower : m_Lowers) {
        int result = lower->Push(package, this);
        if (result < 0) {
            return result;
        }
    }
    return 0;
}

int CProtocol::MakePackage(CPackage* package, CProtocol* /*upper*/)
{
    return package->MakePackage();
}

int CProtocol::NotifyEvent(int id, unsigned int param)
{
    if (m_pEventTarget == nullptr) {
        return 0;
    }
    return m_pEventTarget->SendEvent(id, param, nullptr);
}
