// CFtdcMdApiImpl: the market-data library's only implementation of CVemraFtdcMdApi.
//
// Owns one user API (made by CreateFtdcMdApi with the application's UDP and multicast flags
// and handed to the constructor); does not own the application's callback object. It
// registers itself as the user API's callback object and passes the 13 market-data callbacks
// on to the application's CVemraFtdcMdSpi with their arguments unchanged; every other user
// callback keeps its empty default body. Every operation but Release, RegisterSpi and
// RegisterFensUserInfo calls the user API operation of the same name with the same
// arguments and returns its result unchanged; RegisterFensUserInfo first writes LoginMode
// '0' into the caller's record.
//
// Threads: operations run on the application's threads without a lock of the facade's own.
// Callbacks arrive on the user API's reactor thread, except OnRtnDepthMarketData and
// OnRtnForQuoteRsp from a UDP or multicast receiver, which arrive on that receiver's thread.
// m_pMdSpi is read at each callback (an atomic, so RegisterSpi from another thread is
// seen whole). Release ends the object; nothing may use it afterwards. The user API's
// Release stops the receivers' threads before anything else, so a callback, a receiver's
// included, may make requests until then, and none runs after Release returns.
#ifndef VEMRA_MDUSERAPI_QE_FTDCMDAPIIMPL_H
#define VEMRA_MDUSERAPI_QE_FTDCMDAPIIMPL_H

#include <atomic>

#include "VemraFtdcMdApi.h"
#include "VemraFtdcUserApi.h"

class CFtdcMdApiImpl final : public CVemraFtdcMdApi, public CVemraFtdcUserSpi
{
public:
    // Takes ownership of pUserApi (may be null) and registers itself as its callback object.
    explicit CFtdcMdApiImpl(CVemraFtdcUserApi* pUserApi);
    CFtdcMdApiImpl(const CFtdcMdApiImpl&) = delete;
    CFtdcMdApiImpl& operator=(const CFtdcMdApiImpl&) = delete;

#include "MdApiForwards.inc"

#include "MdSpiForwards.inc"

private:
    ~CFtdcMdApiImpl() = default;

    CVemraFtdcUserApi* m_pUserApi;
    std::atomic<CVemraFtdcMdSpi*> m_pMdSpi;
};

#endif
