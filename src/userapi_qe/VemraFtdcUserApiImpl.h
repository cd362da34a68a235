// CVemraFtdcUserApiImpl: the object CreateFtdcUserApi makes: the session core plus the
// request operations (one public record into one FTDC package on the dialog flow, the
// query flow, or the query flow without limits) and the response dispatch by TID.
// Threads as CVemraFtdcUserApiImplBase: requests on any application thread, the
// dispatch on the API reactor thread.
#ifndef VEMRA_USERAPI_QE_VEMRAFTDCUSERAPIIMPL_H
#define VEMRA_USERAPI_QE_VEMRAFTDCUSERAPIIMPL_H

#include "userapi_qe/VemraFtdcUserApiImplBase.h"

class CVemraFtdcUserApiImpl : public CVemraFtdcUserApiImplBase
{
public:
    CVemraFtdcUserApiImpl(const char* flowPath, CSelectReactor* reactor, bool udp, bool multicast);
    ~CVemraFtdcUserApiImpl() override;

    void HandleResponse(CFTDCPackage* pPackage, unsigned short nSequenceSeries) override;
    using CVemraFtdcUserApiImplBase::OnRtnDepthMarketData;

#include "UserApiRequestDecls.inc"

#include "UserApiHandlerDecls.inc"
};

#endif
