// CFtdcTraderApiImpl: the trading library's only implementation of CVemraFtdcTraderApi.
//
// Owns one user API (created by CreateFtdcTraderApi without UDP or multicast market data and
// handed to the constructor, with its login call) and the two terminal-system-information
// records it builds or stores; does not own the application's callback object. It registers
// itself as the user API's callback object and passes 155 user callbacks on to the
// application's CVemraFtdcTraderSpi with their arguments unchanged; the other user callbacks
// are dropped.
// Every trading operation except Release, Init, RegisterSpi, RegisterUserSystemInfo,
// SubmitUserSystemInfo and ReqUserLogin calls the user API operation of the same name with
// the same arguments and returns its result unchanged.
//
// ReqUserLogin under application types 1 and 2 hands the record it sends to the user API's
// login call (CVemraUserLoginCall) with the login: one call, the record never taken without
// its login (one that fails its record check, or that the session has no room for beside
// the login, is left out and the login goes alone); otherwise it calls the user API's
// ReqUserLogin.
//
// The application type (m_AppType) is '4' from construction, at Init and after every front
// disconnection, otherwise the AppType of the last successful authentication answer; it gates
// the terminal-system-information operations.
//
// Threads: operations run on any thread, callbacks included; callbacks arrive on the user
// API's reactor thread. m_AppType and m_pTraderSpi are read and written whole (atomics);
// m_systemInfoMutex guards the two system-information records, from RegisterUserSystemInfo's
// copy and ReqUserLogin's build to the end of its login request (taken before the user
// API's request mutex; no callback is made while it is held). Release ends the object: no
// call may be running on an application thread, or start on one, once it begins; a
// callback may still run (and make requests) until the user API's Release has stopped its
// threads, and none runs after Release returns.
#ifndef VEMRA_TRADERAPI_QE_FTDCTRADERAPIIMPL_H
#define VEMRA_TRADERAPI_QE_FTDCTRADERAPIIMPL_H

#include <atomic>
#include <mutex>

#include "VemraFtdcTraderApi.h"
#include "VemraFtdcUserApi.h"
#include "userapi_qe/VemraUserLoginCall.h"

class CFtdcTraderApiImpl final : public CVemraFtdcTraderApi, public CVemraFtdcUserSpi
{
public:
    // Takes ownership of pUserApi (may be null) and registers itself as its callback object;
    // pLoginCall (not owned) makes the logins that carry terminal information: in the
    // library, pUserApi itself.
    CFtdcTraderApiImpl(CVemraFtdcUserApi* pUserApi, CVemraUserLoginCall* pLoginCall);
    CFtdcTraderApiImpl(const CFtdcTraderApiImpl&) = delete;
    CFtdcTraderApiImpl& operator=(const CFtdcTraderApiImpl&) = delete;

    void Release() override;
    void Init() override;
    void RegisterSpi(CVemraFtdcTraderSpi* pSpi) override;
    int RegisterUserSystemInfo(CVemraFtdcUserSystemInfoField* pUserSystemInfo) override;
    int SubmitUserSystemInfo(CVemraFtdcUserSystemInfoField* pUserSystemInfo) override;
    int ReqUserLogin(CVemraFtdcReqUserLoginField* pReqUserLogin, int nRequestID, int nLength,
                     char* pSystemInfo) override;

#include "TraderApiForwards.inc"

#include "TraderSpiForwards.inc"

    // The header step: deciphers bytes 0-15 of ClientSystemInfo in place. -1 (with the line
    // "Bad format user system info") when ClientSystemInfoLen is 15 or less; -2 (with "User
    // system info is not collected by KRV") when the cipher cannot be set up; else 0.
    int DecodeAndSubstitueSystemInfoHeader(CVemraFtdcUserSystemInfoField* pUserSystemInfo);
    // The record check of terminal system information: 0 when it passes, else -1.
    static int CheckUserSystemInfo_Trader(const CVemraFtdcUserSystemInfoField* pUserSystemInfo);

    char GetAppType() const
    {
        return m_AppType.load();
    }

private:
    ~CFtdcTraderApiImpl() = default;

    // Header step, digit test and the 264-byte rule shared by registration and submission.
    int PrepareSystemInfo(CVemraFtdcUserSystemInfoField* pUserSystemInfo);

    CVemraFtdcUserApi* m_pUserApi;
    CVemraUserLoginCall* m_pLoginCall;
    std::atomic<CVemraFtdcTraderSpi*> m_pTraderSpi;
    std::mutex m_systemInfoMutex;
    CVemraFtdcUserSystemInfoField* m_pLoginSystemInfo;
    CVemraFtdcUserSystemInfoField* m_pRegisteredSystemInfo;
    std::atomic<char> m_AppType;
};

#endif
