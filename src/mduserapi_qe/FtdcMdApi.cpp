// The market-data library's two exported functions.
#include "mduserapi_qe/FtdcMdApiImpl.h"

CVemraFtdcMdApi* CVemraFtdcMdApi::CreateFtdcMdApi(const char* pszFlowPath, bool bIsUsingUdp,
                                                  bool bIsMulticast)
{
    // The user API is made first and handed over; the facade then registers itself as that API's
    // callback object.
    return new CFtdcMdApiImpl(
        CVemraFtdcUserApi::CreateFtdcUserApi(pszFlowPath, bIsUsingUdp, bIsMulticast));
}

const char* CVemraFtdcMdApi::GetApiVersion()
{
    return CVemraFtdcUserApi::GetApiVersion();
}
