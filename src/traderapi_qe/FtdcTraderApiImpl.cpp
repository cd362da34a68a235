/*
 * Implements the trading facade over the user API. It tracks the application type from
 * authentication answers and disconnections, and that type gates terminal-system-information
 * handling. Registration and submission both run PrepareSystemInfo first: decipher the 16-byte
 * header in place, test the version digit, keep exactly 264 bytes. Registration then stores a copy
 * under m_systemInfoMutex, which ReqUserLogin later sends with a type '2' login. Submission passes
 * the record straight to the user API. A type '1' login builds a fresh record from the caller's
 * bytes instead.
 */
#include "traderapi_qe/FtdcTraderApiImpl.h"

#include <cstdio>
#include <cstring>

#include "foundation/utility/CopyText.h"
#include "traderapi_qe/CollectedDataKey.h"
#include "userapi_qe/RequestResult.h"
#include "userapi_qe/UserSystemInfoCheck.h"

namespace {

// Holds no gated value: the system-information operations accept only '1', '2' or '3'.
const char kAppTypeNone = '4';
// What the facade keeps of ClientSystemInfo once the header and length checks have passed.
const int kKeptSystemInfoLen = 264;

// Flushed at once so each diagnostic line is not held in the stdio buffer.
void PrintLine(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

CFtdcTraderApiImpl::CFtdcTraderApiImpl(CVemraFtdcUserApi* pUserApi, CVemraUserLoginCall* pLoginCall)
    : m_pUserApi(pUserApi),
      m_pLoginCall(pLoginCall),
      m_pTraderSpi(nullptr),
      m_pLoginSystemInfo(nullptr),
      m_pRegisteredSystemInfo(nullptr),
      m_AppType(kAppTypeNone)
{
    // With a null user API nothing is registered.
    if (m_pUserApi != nullptr) {
        m_pUserApi->RegisterSpi(static_cast<CVemraFtdcUserSpi*>(this));
    }
}

void CFtdcTraderApiImpl::Release()
{
    if (m_pUserApi != nullptr) {
        // Stops and joins the user API's threads: no callback reaches this object afterwards.
        m_pUserApi->Release();
        m_pUserApi = nullptr;
    }
    // The records are freed only after the user API's threads are joined, so no callback-driven
    // login can still be reading them.
    delete m_pRegisteredSystemInfo;
    m_pRegisteredSystemInfo = nullptr;
    delete m_pLoginSystemInfo;
    m_pLoginSystemInfo = nullptr;
    delete this;
}

void CFtdcTraderApiImpl::Init()
{
    // Reset before the user API starts, so a type left from an earlier session cannot gate
    // anything before this session authenticates.
    m_AppType.store(kAppTypeNone);
    m_pUserApi->Init();
}

void CFtdcTraderApiImpl::RegisterSpi(CVemraFtdcTraderSpi* pSpi)
{
    m_pTraderSpi.store(pSpi);
}

void CFtdcTraderApiImpl::OnFrontDisconnected(int nReason)
{
    // A lost front ends the authenticated session, so the gate stays closed until the next
    // successful authentication answer.
    m_AppType.store(kAppTypeNone);
    CVemraFtdcTraderSpi* spi = m_pTraderSpi.load();
    if (spi != nullptr) {
        spi->OnFrontDisconnected(nReason);
    }
}

void CFtdcTraderApiImpl::OnRspAuthenticate(CVemraFtdcRspAuthenticateField* pRspAuthenticate,
                                           CVemraFtdcRspInfoField* pRspInfo, int nRequestID,
                                           bool bIsLast)
{
    // Only a successful answer (ErrorID 0) with both records present changes the type; a failed
    // answer leaves the previous type in place.
    if (pRspAuthenticate != nullptr && pRspInfo != nullptr && pRspInfo->ErrorID == 0) {
        m_AppType.store(pRspAuthenticate->AppType);
    }
    CVemraFtdcTraderSpi* spi = m_pTraderSpi.load();
    if (spi != nullptr) {
        spi->OnRspAuthenticate(pRspAuthenticate, pRspInfo, nRequestID, bIsLast);
    }
}

int CFtdcTraderApiImpl::DecodeAndSubstitueSystemInfoHeader(
    CVemraFtdcUserSystemInfoField* pUserSystemInfo)
{
    // Fewer than 16 bytes cannot hold the enciphered header.
    if (pUserSystemInfo->ClientSystemInfoLen <= 15) {
        PrintLine("Bad format user system info");
        return SYSTEM_INFO_BAD_FORMAT;
    }
    unsigned char header[16];
    // The header is deciphered in a local copy and written back only on success, so a cipher setup
    // failure leaves the caller's bytes as they were.
    std::memcpy(header, pUserSystemInfo->ClientSystemInfo, sizeof(header));
    if (AES_DecodeCollectData(header) != 0) {
        PrintLine("User system info is not collected by KRV");
        return SYSTEM_INFO_NOT_COLLECTED;
    }
    std::memcpy(pUserSystemInfo->ClientSystemInfo, header, sizeof(header));
    return REQUEST_ACCEPTED;
}

int CFtdcTraderApiImpl::CheckUserSystemInfo_Trader(
    const CVemraFtdcUserSystemInfoField* pUserSystemInfo)
{
    return CheckUserSystemInfoRecord(*pUserSystemInfo);
}

int CFtdcTraderApiImpl::PrepareSystemInfo(CVemraFtdcUserSystemInfoField* pUserSystemInfo)
{
    int result = DecodeAndSubstitueSystemInfoHeader(pUserSystemInfo);
    if (result != REQUEST_ACCEPTED) {
        return result;
    }
    // Byte 1 of the deciphered header must be a digit from '0' to '3'. Example: a header beginning
    // 'x','2' passes; 'x','7' returns SYSTEM_INFO_BAD_VERSION.
    char version = pUserSystemInfo->ClientSystemInfo[1];
    if (version < '0' || version > '3') {
        return SYSTEM_INFO_BAD_VERSION;
    }
    // Exactly 264 bytes are kept. A shorter record is refused. A longer one is cut to 264 unless
    // byte 264 is 'T', which refuses it. Example: length 300 with byte 264 'A' becomes 264; with
    // 'T' it returns SYSTEM_INFO_TRAILING_RECORD.
    if (pUserSystemInfo->ClientSystemInfoLen < kKeptSystemInfoLen) {
        return SYSTEM_INFO_BAD_FORMAT;
    }
    if (pUserSystemInfo->ClientSystemInfoLen > kKeptSystemInfoLen) {
        if (pUserSystemInfo->ClientSystemInfo[kKeptSystemInfoLen] == 'T') {
            return SYSTEM_INFO_TRAILING_RECORD;
        }
        pUserSystemInfo->ClientSystemInfoLen = kKeptSystemInfoLen;
    }
    return REQUEST_ACCEPTED;
}

int CFtdcTraderApiImpl::RegisterUserSystemInfo(CVemraFtdcUserSystemInfoField* pUserSystemInfo)
{
    // Preparation runs before the type check, so the caller's record is deciphered, and may be
    // shortened, even when registration is then refused.
    int result = PrepareSystemInfo(pUserSystemInfo);
    if (result != REQUEST_ACCEPTED) {
        return result;
    }
    // Only application type '2' may register; the stored copy is what ReqUserLogin later sends for
    // that type.
    if (m_AppType.load() != '2') {
        PrintLine("RegisterUserSystemInfo not permitted");
        return SYSTEM_INFO_REGISTER_NOT_PERMITTED;
    }
    if (CheckUserSystemInfo_Trader(pUserSystemInfo) != 0) {
        return REQUEST_SYSTEM_INFO_REFUSED;
    }
    // The copy is made under the mutex, so a login on another thread never sends a half-written
    // record.
    std::lock_guard<std::mutex> guard(m_systemInfoMutex);
    // Allocated once and reused; each registration overwrites the previous record whole.
    if (m_pRegisteredSystemInfo == nullptr) {
        m_pRegisteredSystemInfo = new CVemraFtdcUserSystemInfoField;
    }
    std::memcpy(m_pRegisteredSystemInfo, pUserSystemInfo, sizeof(CVemraFtdcUserSystemInfoField));
    return REQUEST_ACCEPTED;
}

int CFtdcTraderApiImpl::SubmitUserSystemInfo(CVemraFtdcUserSystemInfoField* pUserSystemInfo)
{
    int result = PrepareSystemInfo(pUserSystemInfo);
    if (result != REQUEST_ACCEPTED) {
        return result;
    }
    // Only type '3' submits, and the record goes to the user API at once rather than being stored.
    if (m_AppType.load() != '3') {
        PrintLine("SubmitUserSystemInfo not permitted");
        return SYSTEM_INFO_SUBMIT_NOT_PERMITTED;
    }
    return m_pUserApi->SubmitUserSystemInfo(pUserSystemInfo);
}

int CFtdcTraderApiImpl::ReqUserLogin(CVemraFtdcReqUserLoginField* pReqUserLogin, int nRequestID,
                                     int nLength, char* pSystemInfo)
{
    // The record and the login leave together, whatever other threads log in.
    std::lock_guard<std::mutex> guard(m_systemInfoMutex);
    // The type is atomic and may still change through an authentication callback; this login acts
    // on the value read here.
    char appType = m_AppType.load();
    CVemraFtdcUserSystemInfoField* record = nullptr;
    // The stored record takes this login's BrokerID and UserID so that it names the same user.
    // Type '2' with nothing registered falls through to a plain login.
    if (appType == '2' && m_pRegisteredSystemInfo != nullptr) {
        CopyText(m_pRegisteredSystemInfo->BrokerID, pReqUserLogin->BrokerID);
        CopyText(m_pRegisteredSystemInfo->UserID, pReqUserLogin->UserID);
        record = m_pRegisteredSystemInfo;
    } else if (appType == '1') {
        delete m_pLoginSystemInfo;
        m_pLoginSystemInfo = new CVemraFtdcUserSystemInfoField();
        CopyText(m_pLoginSystemInfo->BrokerID, pReqUserLogin->BrokerID);
        CopyText(m_pLoginSystemInfo->UserID, pReqUserLogin->UserID);
        // The copy is clamped to the size of ClientSystemInfo, so an nLength larger than the array
        // copies only what fits.
        if (pSystemInfo != nullptr && nLength >= 1) {
            size_t count = static_cast<size_t>(nLength);
            if (count > sizeof(m_pLoginSystemInfo->ClientSystemInfo)) {
                count = sizeof(m_pLoginSystemInfo->ClientSystemInfo);
            }
            std::memcpy(m_pLoginSystemInfo->ClientSystemInfo, pSystemInfo, count);
        }
        // The length field takes nLength as given, even when the copy was clamped or nLength is
        // below 1; with no bytes supplied it is 0.
        m_pLoginSystemInfo->ClientSystemInfoLen = pSystemInfo != nullptr ? nLength : 0;
        record = m_pLoginSystemInfo;
    }
    // Types '3' and '4', and type '2' with nothing registered, log in without a record.
    if (record == nullptr) {
        return m_pUserApi->ReqUserLogin(pReqUserLogin, nRequestID);
    }
    // One call carries both the login and the record; the login-call side decides whether the
    // record goes along.
    return m_pLoginCall->ReqUserLoginWithSystemInfo(pReqUserLogin, nRequestID, record);
}
