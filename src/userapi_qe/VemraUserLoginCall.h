// CVemraUserLoginCall: a login together with the terminal information that leaves just
// before it, as one request call of direct packages: the record is taken only with its
// login, never alone. The trading facade makes the logins that carry terminal information
// through it; the user API implements it. Called from any thread, as the request
// operations are.
#ifndef VEMRA_USERAPI_QE_VEMRAUSERLOGINCALL_H
#define VEMRA_USERAPI_QE_VEMRAUSERLOGINCALL_H

#include "VemraFtdcRecords.h"

class CVemraUserLoginCall
{
public:
    // ReqUserLogin, with record (read, not kept) sent just before the login. A record that
    // fails its record check is left out and the login goes alone; so is one the session
    // has no room for when it can still hold the login (its held direct packages, each
    // counted at the largest size, within 16 MiB with one package more but not with two).
    // The results of ReqUserLogin: 0 taken; -1 nothing sent.
    virtual int ReqUserLoginWithSystemInfo(CVemraFtdcReqUserLoginField* req, int requestId,
                                           CVemraFtdcUserSystemInfoField* record) = 0;

protected:
    ~CVemraUserLoginCall() = default;
};

#endif
