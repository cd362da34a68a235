/*
 * Plays a trading front's answers on a thread of its own: Run polls the front for packages it has
 * not yet seen and hands each to Handle, which answers by TID. The dialog and query sequence
 * numbers and the order list are reset whenever a package comes from a new connection. The private
 * topic is shared with test threads under m_mutex, numbered from 1 by its position and never
 * reset, so a later login can resend it. The setters and the hook must be in place before Start,
 * and Stop joins the thread.
 */
#include "support/TraderFrontScript.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "ftdfield/FTDFields.h"
#include "support/SetText.h"
#include "userapi_qe/KAES.h"

namespace {

// Series numbers written into package frames: login answers and resume notices go on 0, dialog
// answers on 1, private returns on 2, the public topic is 3 and query answers go on 4.
const uint16_t SERIES_LOGIN = 0;
const uint16_t SERIES_DIALOG = 1;
const uint16_t SERIES_PRIVATE = 2;
const uint16_t SERIES_PUBLIC = 3;
const uint16_t SERIES_QUERY = 4;

// Returns a followed by b; encoded fields are appended one after another to build a package body.
TFrontBytes Join(const TFrontBytes& a, const TFrontBytes& b)
{
    TFrontBytes joined(a);
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// A dissemination field (FID 0x1001): the series, then the sequence number, big-endian.
TFrontBytes Dissemination(uint16_t series, uint32_t sequenceNo)
{
    TFrontBytes content = {static_cast<uint8_t>(series >> 8), static_cast<uint8_t>(series)};
    AppendBigEndian32(content, sequenceNo);
    return EncodeField(0x1001, content);
}

// The 128-character answer to a challenge under an authentication code.
std::string Response(const std::string& challenge, const std::string& authCode)
{
    char key[17] = {};
    std::memcpy(key, authCode.data(), authCode.size() < 16 ? authCode.size() : 16);
    unsigned char block[128] = {};
    std::memcpy(block, challenge.data(), challenge.size() < 128 ? challenge.size() : 128);
    KAES cipher(16, key);
    std::string response;
    for (int i = 0; i < 8; ++i) {
        unsigned char text[17];
        cipher.AESAuth(block + 16 * i, text);
        response.append(reinterpret_cast<char*>(text), 16);
    }
    return response;
}

}  // namespace

// The thread does not start here; the settings can still change until Start.
CTraderFrontScript::CTraderFrontScript(CUserApiFront& front)
    : m_front(front),
      m_authCode("DEMOAUTHCODE0001"),
      m_appType('1'),
      m_tradingDay("20261214"),
      m_stop(false)
{
}

CTraderFrontScript::~CTraderFrontScript()
{
    // Joining here ensures the thread that uses this object ends before its members go; a
    // std::thread that is still joinable when destroyed would end the program.
    Stop();
}

void CTraderFrontScript::Start()
{
    // Clears a flag left set by an earlier Stop so that a restart runs. m_thread must not be
    // joinable at this point.
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void CTraderFrontScript::Stop()
{
    // Run checks the flag after each pass and 2 ms sleep, so the join waits for at most the
    // package being handled plus one pass.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<int> CTraderFrontScript::PrivateResumePoints()
{
    // Copies under the lock, because the script's thread appends to this list.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resumePoints;
}

std::vector<uint32_t> CTraderFrontScript::ReceivedTids()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tids;
}

TFrontBytes CTraderFrontScript::FieldBytes(const CFieldDescribe& describe, const void* record)
{
    // The buffer is sized to the description's stream form and filled by StructToStream;
    // EncodeField then puts the FID and length header in front of it.
    TFrontBytes stream(static_cast<size_t>(describe.GetStreamSize()));
    describe.StructToStream(static_cast<const char*>(record),
                            reinterpret_cast<char*>(stream.data()));
    return EncodeField(describe.GetFieldID(), stream);
}

bool CTraderFrontScript::ReadField(const TFrontBytes& body, const CFieldDescribe& describe,
                                   void* record)
{
    // A body is a run of fields, each with a big-endian 2-byte FID and a 2-byte length before its
    // content. For example, 10 01 00 06 plus six bytes is one field, and the next one starts at
    // offset 10. A length that runs past the end stops the search with false.
    size_t at = 0;
    while (at + 4 <= body.size()) {
        unsigned fid = (body[at] << 8) | body[at + 1];
        size_t length = (body[at + 2] << 8) | body[at + 3];
        if (at + 4 + length > body.size()) {
            return false;
        }
        if (fid == describe.GetFieldID()) {
            describe.StreamToStruct(static_cast<char*>(record),
                                    reinterpret_cast<const char*>(&body[at + 4]),
                                    static_cast<int>(length));
            return true;
        }
        at += 4 + length;
    }
    return false;
}

void CTraderFrontScript::Run()
{
    // PackagesFrom advances next, so each package is handled once.
    size_t next = 0;  // the front's messages read so far
    while (!m_stop) {
        for (const TFrontPackage& package : m_front.PackagesFrom(&next)) {
            Handle(package);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

uint32_t CTraderFrontScript::StorePrivate(uint32_t tid, const TFrontBytes& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The number is the entry's position, so the first return stored is 1; the login resend uses
    // the same numbers (i + 1).
    m_private.emplace_back(tid, body);
    return static_cast<uint32_t>(m_private.size());
}

void CTraderFrontScript::SendPrivate(uint32_t tid, const TFrontBytes& body)
{
    m_front.SendPackage(tid, SERIES_PRIVATE, StorePrivate(tid, body), 0, body);
}

void CTraderFrontScript::Handle(const TFrontPackage& package)
{
    const TFrontMessage& message = package.message;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The TID is recorded before the hook runs, so packages the hook refuses still show in
        // ReceivedTids.
        m_tids.push_back(message.tid);
    }
    // m_connection starts at 0 and package connections start at 1, so the first package opens a
    // session. A later change of connection restarts dialog and query numbering at 1 and empties
    // the order list; the private topic is kept.
    if (package.connection != m_connection) {
        m_connection = package.connection;
        m_dialogSeq = 0;
        m_querySeq = 0;
        m_orders.clear();
    }
    // Whatever the hook returns, the TID has been recorded and any session change has been made.
    if (m_hook && !m_hook(package)) {
        return;
    }
    // An RspInfo with ErrorID 0 and an empty message, appended after the record field in most
    // answers.
    const TFrontBytes ok = CUserApiFront::RspInfo(0, "");
    switch (message.tid) {
    case 0x3010: {
        CFTDAuthenticationInfoField auth;
        if (!ReadField(message.body, CFTDAuthenticationInfoField::m_Describe, &auth)) {
            return;
        }
        // An empty AuthInfo marks the first step, so a challenge is sent. Only the latest
        // challenge is kept, for example "challenge-1-" followed by the UserID on connection 1,
        // and the next response is checked against it.
        if (auth.AuthInfo[0] == '\0') {
            m_challenge = "challenge-" + std::to_string(package.connection) + "-" + auth.UserID;
            SetText(auth.AuthInfo, m_challenge.c_str());
            auth.IsResult = 0;
            m_front.SendPackage(
                0x3011, SERIES_DIALOG, ++m_dialogSeq, message.requestId,
                Join(FieldBytes(CFTDAuthenticationInfoField::m_Describe, &auth), ok));
            return;
        }
        // The second step compares the client's AuthInfo with the expected encipherment. The
        // answer carries an emptied AuthInfo and ErrorID 63 when they differ.
        bool passed = Response(m_challenge, m_authCode) == std::string(auth.AuthInfo);
        SetText(auth.AuthInfo, "");
        auth.IsResult = 1;
        auth.AppType = m_appType;
        m_front.SendPackage(
            0x3011, SERIES_DIALOG, ++m_dialogSeq, message.requestId,
            Join(FieldBytes(CFTDAuthenticationInfoField::m_Describe, &auth),
                 passed ? ok : CUserApiFront::RspInfo(63, "authentication refused")));
        return;
    }
    case 0x3000: {
        CFTDReqUserLoginField login;
        ReadField(message.body, CFTDReqUserLoginField::m_Describe, &login);
        // -3 stays when no dissemination field names the private series; -1 and -2 are taken as
        // sent.
        int resume = -3;
        bool publicNamed = false;
        // Looks for 0x1001 fields of length 6 whose series high byte is 0. Series 2 gives the
        // private resume point, and series 3 only marks that the public topic was named.
        for (size_t at = 0; at + 4 <= message.body.size();) {
            size_t length = (message.body[at + 2] << 8) | message.body[at + 3];
            if (message.body[at] == 0x10 && message.body[at + 1] == 0x01 && length == 6 &&
                at + 10 <= message.body.size() && message.body[at + 4] == 0) {
                if (message.body[at + 5] == SERIES_PRIVATE) {
                    resume = static_cast<int>(ReadBigEndian32(&message.body[at + 6]));
                } else if (message.body[at + 5] == SERIES_PUBLIC) {
                    publicNamed = true;
                }
            }
            at += 4 + length;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_resumePoints.push_back(resume);
        }
        CFTDRspUserLoginField answer;
        std::memset(&answer, 0, sizeof(answer));
        SetText(answer.TradingDay, m_tradingDay.c_str());
        SetText(answer.LoginTime, "09:00:01");
        SetText(answer.BrokerID, login.BrokerID);
        SetText(answer.UserID, login.UserID);
        SetText(answer.SystemName, "loopback front");
        answer.FrontID = 1;
        // Connection 2 gets SessionID 1002.
        answer.SessionID = 1000 + package.connection;
        SetText(answer.MaxOrderRef, "1");
        TFrontBytes body = Join(FieldBytes(CFTDRspUserLoginField::m_Describe, &answer), ok);
        // Adds field 0x4036: the limit, then a zero word, both big-endian.
        if (m_queryFreq > 0) {
            TFrontBytes limits;
            AppendBigEndian32(limits, static_cast<uint32_t>(m_queryFreq));
            AppendBigEndian32(limits, 0);
            body = Join(body, EncodeField(0x4036, limits));
        }
        // The private topic as it stands before the answer: what a test stores once it
        // has the answer, it sends itself.
        std::vector<std::pair<uint32_t, TFrontBytes>> stored;
        {
            // Snapshot under the lock, because a test thread may call StorePrivate meanwhile.
            std::lock_guard<std::mutex> lock(m_mutex);
            stored = m_private;
        }
        TFrontBytes frames = m_front.PackageFrame(0x3001, SERIES_LOGIN, 0, message.requestId, body);
        // Resend the private topic after the point the login names (0: all; -1, -2: none).
        size_t from = resume == 0 ? 0 : resume > 0 ? static_cast<size_t>(resume) : stored.size();
        // Where each topic the login names resumes (0xF102 on series 0), before the resend:
        // the client's count of the topic becomes that point, so it takes the resend. It
        // leaves in one write with the answer, so nothing a test sends once it has the
        // answer can come between them.
        TFrontBytes notice;
        // The notice states from as the private topic's point, for example 3 for resume 3, or the
        // topic's length for -1 and -2.
        if (resume != -3) {
            notice = Join(notice, Dissemination(SERIES_PRIVATE, static_cast<uint32_t>(from)));
        }
        if (publicNamed) {
            // The script keeps no public topic: it resumes at its start.
            notice = Join(notice, Dissemination(SERIES_PUBLIC, 0));
        }
        if (!notice.empty()) {
            frames = Join(frames, m_front.PackageFrame(0xF102, SERIES_LOGIN, 0, 0, notice));
        }
        // The login answer and the notice go in a single send, before any resent package.
        m_front.SendRaw(frames);
        // Each resent package keeps the number StorePrivate gave it.
        for (size_t i = from; i < stored.size(); ++i) {
            m_front.SendPackage(stored[i].first, SERIES_PRIVATE, static_cast<uint32_t>(i + 1), 0,
                                stored[i].second);
        }
        return;
    }
    case 0x4000: {
        CFTDInputOrderField input;
        ReadField(message.body, CFTDInputOrderField::m_Describe, &input);
        // The insert is echoed back as decoded, followed by ok.
        m_front.SendPackage(0x4001, SERIES_DIALOG, ++m_dialogSeq, message.requestId,
                            Join(FieldBytes(CFTDInputOrderField::m_Describe, &input), ok));
        CFTDOrderField order;
        std::memset(&order, 0, sizeof(order));
        SetText(order.BrokerID, input.BrokerID);
        SetText(order.InvestorID, input.InvestorID);
        SetText(order.OrderRef, input.OrderRef);
        SetText(order.UserID, input.UserID);
        SetText(order.InstrumentID, input.InstrumentID);
        SetText(order.ExchangeID, input.ExchangeID);
        order.OrderPriceType = input.OrderPriceType;
        order.Direction = input.Direction;
        order.LimitPrice = input.LimitPrice;
        order.VolumeTotalOriginal = input.VolumeTotalOriginal;
        order.RequestID = static_cast<int>(message.requestId);
        SetText(order.TradingDay, m_tradingDay.c_str());
        // The counter lives as long as the script and is not reset per connection, so orders are
        // numbered 1, 2 and so on, and the first trade ID is "T1".
        SetText(order.OrderSysID, std::to_string(m_nextOrderSysId++).c_str());
        SetText(order.InsertTime, "09:00:02");
        order.OrderStatus = '3';  // no trade, queueing
        order.VolumeTotal = input.VolumeTotalOriginal;
        // Each return goes through SendPrivate, so it is also stored and resent by later logins
        // that ask for it.
        SendPrivate(0xF001, FieldBytes(CFTDOrderField::m_Describe, &order));
        CFTDTradeField trade;
        std::memset(&trade, 0, sizeof(trade));
        SetText(trade.BrokerID, input.BrokerID);
        SetText(trade.InvestorID, input.InvestorID);
        SetText(trade.OrderRef, input.OrderRef);
        SetText(trade.UserID, input.UserID);
        SetText(trade.ExchangeID, input.ExchangeID);
        SetText(trade.InstrumentID, input.InstrumentID);
        SetText(trade.TradeID, ("T" + std::string(order.OrderSysID)).c_str());
        SetText(trade.OrderSysID, order.OrderSysID);
        trade.Direction = input.Direction;
        trade.Price = input.LimitPrice;
        trade.Volume = input.VolumeTotalOriginal;
        SetText(trade.TradeDate, m_tradingDay.c_str());
        SetText(trade.TradeTime, "09:00:03");
        SetText(trade.TradingDay, m_tradingDay.c_str());
        SendPrivate(0xF002, FieldBytes(CFTDTradeField::m_Describe, &trade));
        order.OrderStatus = '0';  // all traded
        order.VolumeTraded = input.VolumeTotalOriginal;
        order.VolumeTotal = 0;
        TFrontBytes filled = FieldBytes(CFTDOrderField::m_Describe, &order);
        SendPrivate(0xF001, filled);
        // Only the filled form is kept for the order query of this session.
        m_orders.push_back(filled);
        return;
    }
    case 0x8000: {
        TFrontBytes body;
        // One order field per insert of this session, followed by ok; a session with no orders
        // answers with ok alone.
        for (const TFrontBytes& order : m_orders) {
            body.insert(body.end(), order.begin(), order.end());
        }
        m_front.SendPackage(0x8001, SERIES_QUERY, ++m_querySeq, message.requestId, Join(body, ok));
        return;
    }
    case 0x3002: {
        CFTDUserLogoutField logout;
        ReadField(message.body, CFTDUserLogoutField::m_Describe, &logout);
        m_front.SendPackage(0x3003, SERIES_DIALOG, ++m_dialogSeq, message.requestId,
                            Join(FieldBytes(CFTDUserLogoutField::m_Describe, &logout), ok));
        return;
    }
    default:
        // For example, a query-series request with TID 0x8010 is answered with TID 0x8011 and ok
        // only; requests on other series with unknown TIDs get no answer.
        if (message.series == SERIES_QUERY) {
            m_front.SendPackage(message.tid + 1, SERIES_QUERY, ++m_querySeq, message.requestId, ok);
        }
        return;
    }
}
