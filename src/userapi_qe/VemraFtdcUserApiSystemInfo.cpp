// Terminal system information: the record check, then the system-information package sent
// straight on the session (never through a request flow) with request id 1000.
#include <cstring>

#include "ftdfield/FTDPackageTids.h"
#include "userapi_qe/RequestResult.h"
#include "userapi_qe/UserSystemInfoCheck.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

const int SYSTEM_INFO_REQUEST_ID = 1000;

}  // namespace

static_assert(sizeof(CFTDUserSystemInfoField) == sizeof(CVemraFtdcUserSystemInfoField),
              "record and field type differ");

int CheckUserSystemInfo(CFTDUserSystemInfoField* field)
{
    return CheckUserSystemInfoRecord(*field);
}

int CVemraFtdcUserApiImplBase::SubmitUserSystemInfo(CVemraFtdcUserSystemInfoField* info)
{
    // The check runs on a private copy: a refused record leaves the request package alone.
    CFTDUserSystemInfoField field;
    std::memcpy(&field, info, sizeof(field));
    if (CheckUserSystemInfo(&field) != 0) {
        return REQUEST_SYSTEM_INFO_REFUSED;
    }
    CRequestScope request(this, TID_SubmitUserSystemInfo, SYSTEM_INFO_REQUEST_ID);
    request.AppendField(&CFTDUserSystemInfoField::m_Describe, &field);
    return RequestDirectly();
}
