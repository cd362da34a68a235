// The trading library's two exported functions.
#include "traderapi_qe/FtdcTraderApiImpl.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

CVemraFtdcTraderApi* CVemraFtdcTraderApi::CreateFtdcTraderApi(const char* pszFlowPath)
{
    // No UDP and no multicast market data: every callback arrives on the API reactor thread.
    // CreateFtdcUserApi makes the session core of this library.
    CVemraFtdcUserApiImplBase* user = static_cast<CVemraFtdcUserApiImplBase*>(
        CVemraFtdcUserApi::CreateFtdcUserApi(pszFlowPath, false, false));
    return new CFtdcTraderApiImpl(user, user);
}

const char* CVemraFtdcTraderApi::GetApiVersion()
{
    return CVemraFtdcUserApi::GetApiVersion();
}
