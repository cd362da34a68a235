// Terminal system information: the record check, then the system-information package sent
// straight on the session (never through a request flow) with request id 1000, alone or
// as the first package of a login call when the session can hold both.
#include <cstring>

#include "comm/ftdprotocol/FTDCSession.h"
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

int CVemraFtdcUserApiImplBase::ReqUserLoginWithSystemInfo(CVemraFtdcReqUserLoginField* req,
                                                          int requestId,
                                                          CVemraFtdcUserSystemInfoField* info)
{
    CFTDUserSystemInfoField field;
    if (info == nullptr) {
        return ReqUserLogin(req, requestId);
    }
    std::memcpy(&field, info, sizeof(field));
    if (CheckUserSystemInfo(&field) != 0) {
        return ReqUserLogin(req, requestId);
    }
    CRequestScope request(this, TID_ReqUserLogin, requestId);
    CFTDCSession* session = CurrentSession();
    if (session == nullptr) {
        return REQUEST_NOT_SENT;
    }
    // The call is the login's, judged once under one hold of the send lock; its record goes
    // just before it when the room takes both, and is left out otherwise, as a record that
    // fails its check is. The room judged stays the call's while it holds the lock.
    CFTDCSession::CCall call(session, 1);
    if (!call.IsTaken()) {
        return REQUEST_NOT_SENT;
    }
    if (session->CanTakeDirect(2)) {
        request.NextPackage(TID_SubmitUserSystemInfo, SYSTEM_INFO_REQUEST_ID);
        request.AppendField(&CFTDUserSystemInfoField::m_Describe, &field);
        if (SendDirect(session) != REQUEST_ACCEPTED) {
            return REQUEST_NOT_SENT;
        }
        if (s_pLoginRecordSentHookForTest != nullptr) {
            s_pLoginRecordSentHookForTest(this);
        }
        request.NextPackage(TID_ReqUserLogin, requestId);
    }
    AppendLogin(&request, req);
    return SendDirect(session);
}
