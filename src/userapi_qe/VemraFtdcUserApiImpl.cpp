/*
 * Builds the object that CreateFtdcUserApi returns on top of the base session core, and routes
 * each response package to its handler by transaction id; a package whose id is not listed is
 * dropped without a callback.
 */
#include "userapi_qe/VemraFtdcUserApiImpl.h"

#include <cstring>

#include "VemraFtdcRecords.h"
#include "ftdfield/FTDFields.h"

CVemraFtdcUserApiImpl::CVemraFtdcUserApiImpl(const char* flowPath, CSelectReactor* reactor,
                                             bool udp, bool multicast)
    : CVemraFtdcUserApiImplBase(flowPath, reactor, udp, multicast)
{
}

CVemraFtdcUserApiImpl::~CVemraFtdcUserApiImpl()
{
}

void CVemraFtdcUserApiImpl::HandleResponse(CFTDCPackage* pPackage, unsigned short nSequenceSeries)
{
    switch (pPackage->GetTransactionId()) {
#include "UserApiDispatch.inc"
    default:
        break;
    }
}

#include "UserApiRequestBodies.inc"

#include "UserApiHandlerBodies.inc"
