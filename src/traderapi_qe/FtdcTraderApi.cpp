// The trading library's two exported functions.
#include "traderapi_qe/FtdcTraderApiImpl.h"

CVemraFtdcTraderApi* CVemraFtdcTraderApi::CreateFtdcTraderApi(const char* pszFlowPath)
{
    // No UDP and no multicast market data: every callback arrives on the API reactor thread.
    return new CFtdcTraderApiImpl(CVemraFtdcUserApi::CreateFtdcUserApi(pszFlowPath, false, false));
}

const char* CVemraFtdcTraderApi::GetApiVersion()
{
    return CVemraFtdcUserApi::GetApiVersion();
}
