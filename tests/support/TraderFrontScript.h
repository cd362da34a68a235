// CTraderFrontScript: the trading answers of a front, played on a CUserApiFront (which does
// the handshake) for end-to-end tests and the demonstration. It answers, per connection:
//   0x3010 authentication: first a challenge (0x3011, IsResult 0), then, for the response,
//          the final answer (IsResult 1, the configured AppType; ErrorID 0 when the response
//          is the challenge enciphered with the configured AuthCode, 63 otherwise);
//   0x3000 login: 0x3001 on series 0 (the configured trading day); when the login names a
//          topic, the notice of where each named topic resumes (0xF102 on series 0: the
//          private topic at the point the login names, its end for -1 or -2; the public
//          topic, which the script does not keep, at 0); then the private-topic packages
//          after that point;
//   0x4000 order insert: 0x4001 on the dialog series, then on the private topic an order
//          return (accepted), a trade return for the whole volume and an order return (filled);
//   0x8000 order query: 0x8001 on the query series with every order of the session so far;
//   0x3002 logout: 0x3003 on the dialog series;
//   any other request on the query series: an answer without records (TID + 1, chain 'L'),
//          so that the client's query flow control lets the next query go.
// Dialog and query sequence numbers start at 1 with each connection; the private topic is
// numbered from 1 for the life of the script and kept for resends.
// A test may put a hook in front of the answers (a hostile front: dropping the connection
// instead of answering) and store private-topic returns of its own, which it sends itself
// (whole, cut, repeated, out of order) and the next login's resend sends again.
//
// Threads: Start runs the script on a thread of its own, polling the front's packages;
// Stop ends it. The hook runs on the script's thread. StorePrivate and the readers may be
// called from any thread.
#ifndef VEMRA_TESTS_SUPPORT_TRADERFRONTSCRIPT_H
#define VEMRA_TESTS_SUPPORT_TRADERFRONTSCRIPT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/UserApiFront.h"

class CFieldDescribe;

class CTraderFrontScript
{
public:
    explicit CTraderFrontScript(CUserApiFront& front);
    ~CTraderFrontScript();
    CTraderFrontScript(const CTraderFrontScript&) = delete;
    CTraderFrontScript& operator=(const CTraderFrontScript&) = delete;

    // Before Start.
    void SetAuthCode(const char* authCode) { m_authCode = authCode; }
    void SetAppType(char appType) { m_appType = appType; }
    void SetTradingDay(const char* tradingDay) { m_tradingDay = tradingDay; }
    // Per-second query limit the login answer grants (a query-frequency field); 0: no field.
    void SetQueryFreq(int queryFreq) { m_queryFreq = queryFreq; }

    // Called for every package before the script answers it; false: no answer. Before Start.
    void SetHook(std::function<bool(const TFrontPackage&)> hook) { m_hook = std::move(hook); }
    // Adds a return to the private topic without sending it; returns its number (from 1).
    uint32_t StorePrivate(uint32_t tid, const TFrontBytes& body);

    void Start();
    void Stop();

    // The private-topic SequenceNo that each login so far named (none: -3).
    std::vector<int> PrivateResumePoints();
    // TIDs of the packages the client sent, in arrival order (handshake included).
    std::vector<uint32_t> ReceivedTids();

    // Field bytes (header and stream form) of a record of the catalogue type described.
    static TFrontBytes FieldBytes(const CFieldDescribe& describe, const void* record);
    // Decodes the first field with the description's FID from a package body into record;
    // false when the body holds none.
    static bool ReadField(const TFrontBytes& body, const CFieldDescribe& describe, void* record);

private:
    void Run();
    void Handle(const TFrontPackage& package);
    void SendPrivate(uint32_t tid, const TFrontBytes& body);

    CUserApiFront& m_front;
    std::string m_authCode;
    char m_appType;
    std::string m_tradingDay;
    int m_queryFreq = 0;
    std::function<bool(const TFrontPackage&)> m_hook;
    std::atomic<bool> m_stop;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<int> m_resumePoints;
    std::vector<uint32_t> m_tids;
    // Owned by the script's thread.
    int m_connection = 0;
    uint32_t m_dialogSeq = 0;
    uint32_t m_querySeq = 0;
    std::string m_challenge;
    std::vector<std::pair<uint32_t, TFrontBytes>>
        m_private;                      // tid and body, numbered from 1; m_mutex
    std::vector<TFrontBytes> m_orders;  // order fields of this session
    int m_nextOrderSysId = 1;
};

#endif
