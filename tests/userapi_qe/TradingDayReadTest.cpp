// The trading day read by an application thread while login answers change it on the API
// thread: every read of the text behind GetTradingDay is a whole day the front gave, and
// a pointer it gave keeps its day when a day seen before and a new one follow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "VemraFtdcUserApi.h"
#include "ftdfield/FTDFields.h"
#include "support/SetText.h"
#include "support/TraderFrontScript.h"
#include "support/UserApiFront.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"
#include "userapi_qe/VemraFtdcUserApiImplBase.h"

namespace {

// Every character differs but the first three: a read that mixes them is seen.
const char kDayA[] = "20261214";
const char kDayB[] = "20270103";

// Counts the login answers (API thread); nothing else, so that the reader shares no lock
// with that thread.
class CLoginCountingSpi : public CVemraFtdcUserSpi
{
public:
    void OnFrontConnected() override { connected = true; }
    void OnRspUserLogin(CVemraFtdcRspUserLoginField*, CVemraFtdcRspInfoField*, int, bool) override
    {
        answers.fetch_add(1);
    }
    std::atomic<bool> connected{false};
    std::atomic<int> answers{0};
};

class TradingDayRead : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_api != nullptr) {
            m_api->Release();
        }
    }
    bool Connect()
    {
        std::string prefix = MakeTempPrefix();
        m_api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
        m_api->RegisterSpi(&m_spi);
        std::string address = m_front.Address();
        m_api->RegisterFront(&address[0]);
        m_api->Init();
        return WaitFor([&] { return m_spi.connected.load(); });
    }
    // Logs in and has the front answer with day; does not wait for the answer.
    bool SendLoginAnswer(const char* day, int requestId)
    {
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, "user01");
        SetText(login.Password, "secret");
        TFrontPackage request;
        if (m_api->ReqUserLogin(&login, requestId) != 0 ||
            !m_front.WaitForPackage(0x3000, &request)) {
            return false;
        }
        CFTDRspUserLoginField answer;
        std::memset(&answer, 0, sizeof(answer));
        SetText(answer.TradingDay, day);
        SetText(answer.UserID, "user01");
        TFrontBytes body =
            CTraderFrontScript::FieldBytes(CFTDRspUserLoginField::m_Describe, &answer);
        TFrontBytes info = CUserApiFront::RspInfo(0, "");
        body.insert(body.end(), info.begin(), info.end());
        return m_front.SendPackage(0x3001, 0, 0, request.message.requestId, body);
    }
    // Logs in with answer day and waits until the answer has been applied.
    bool AnswerLogin(const char* day)
    {
        int answers = m_spi.answers.load();
        return SendLoginAnswer(day, answers + 1) &&
               WaitFor([&] { return m_spi.answers.load() > answers; });
    }
    CUserApiFront m_front;
    CLoginCountingSpi m_spi;
    CVemraFtdcUserApi* m_api = nullptr;
};

}  // namespace

TEST_F(TradingDayRead, PointerKeepsItsDayWhenADaySeenBeforeAndANewOneFollow)
{
    const char kDayC[] = "20270104";
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(AnswerLogin(kDayA));
    ASSERT_TRUE(AnswerLogin(kDayB));
    const char* taken = m_api->GetTradingDay();
    ASSERT_TRUE(AnswerLogin(kDayA));
    ASSERT_TRUE(AnswerLogin(kDayC));
    EXPECT_STREQ(kDayB, taken);
    EXPECT_STREQ(kDayC, m_api->GetTradingDay());
}

TEST_F(TradingDayRead, ReaderSeesOnlyWholeDaysWhileLoginAnswersChangeIt)
{
    // Two days in turn, many more times than there are buffers: a day seen before is
    // published from its own buffer again, so nothing a reader holds is ever rewritten.
    const int kLogins = 3 * TRADING_DAY_BUFFERS;
    ASSERT_TRUE(Connect());

    std::atomic<bool> done{false};
    std::atomic<bool> readerEnded{false};
    // The answers applied before the last whole read began (told without ordering, so that
    // the reader shares nothing with the API thread through it).
    std::atomic<int> readAfter{0};
    std::set<std::string> seen;
    std::string mixed;
    // Reads one character at a time, giving the processor away between them, so that a
    // day rewritten in place during a read shows as a mixed one.
    std::thread reader([&] {
        while (!done) {
            int before = m_spi.answers.load();
            if (before == 0) {
                std::this_thread::yield();
                continue;
            }
            const char* day = m_api->GetTradingDay();
            char copy[9];
            for (int i = 0; i < 9; i++) {
                copy[i] = day[i];
                std::this_thread::yield();
            }
            std::string text(copy, 8);
            if (copy[8] != '\0' || (text != kDayA && text != kDayB)) {
                mixed = std::string(copy, 9);
                break;
            }
            seen.insert(text);
            readAfter.store(before, std::memory_order_relaxed);
        }
        readerEnded = true;
    });

    int answered = 0;
    for (; answered < kLogins; answered++) {
        if (!SendLoginAnswer(answered % 2 == 0 ? kDayA : kDayB, answered + 1)) {
            break;
        }
        // The next answer waits for a whole read of this one's day.
        if (!WaitFor([&] {
                return readAfter.load(std::memory_order_relaxed) > answered || readerEnded;
            })) {
            break;
        }
    }
    EXPECT_EQ(kLogins, answered);
    EXPECT_TRUE(WaitFor([&] { return m_spi.answers.load() == kLogins; }));
    done = true;
    reader.join();
    EXPECT_STREQ((kLogins - 1) % 2 == 0 ? kDayA : kDayB, m_api->GetTradingDay());

    EXPECT_EQ("", mixed) << "a read mixed two days";
    EXPECT_EQ((std::set<std::string>{kDayA, kDayB}), seen);
}
