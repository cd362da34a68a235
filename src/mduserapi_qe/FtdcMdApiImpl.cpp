#include "mduserapi_qe/FtdcMdApiImpl.h"

CFtdcMdApiImpl::CFtdcMdApiImpl(CVemraFtdcUserApi* pUserApi)
    : m_pUserApi(pUserApi), m_pMdSpi(nullptr)
{
    if (m_pUserApi != nullptr) {
        m_pUserApi->RegisterSpi(static_cast<CVemraFtdcUserSpi*>(this));
    }
}

void CFtdcMdApiImpl::Release()
{
    if (m_pUserApi != nullptr) {
        // Stops and joins the user API's threads and receivers: no callback reaches this
        // object afterwards.
        m_pUserApi->Release();
        m_pUserApi = nullptr;
    }
    delete this;
}

void CFtdcMdApiImpl::RegisterSpi(CVemraFtdcMdSpi* pSpi)
{
    m_pMdSpi.store(pSpi);
}

void CFtdcMdApiImpl::RegisterFensUserInfo(CVemraFtdcFensUserInfoField* pFensUserInfo)
{
    // The market-data library always logs in to the name server in mode '0'.
    if (pFensUserInfo != nullptr) {
        pFensUserInfo->LoginMode = '0';
    }
    m_pUserApi->RegisterFensUserInfo(pFensUserInfo);
}
