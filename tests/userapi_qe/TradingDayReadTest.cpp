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
    testing::AssertionResult Connect()
    {
        std::string prefix = MakeTempPrefix();
        m_api = CVemraFtdcUserApi::CreateFtdcUserApi(prefix.c_str(), false, false);
        m_api->RegisterSpi(&m_spi);
        std::string address = m_front.Address();
        m_api->RegisterFront(&address[0]);
        m_api->Init();
        if (!WaitFor([&] { return m_spi.connected.load(); })) {
            return testing::AssertionFailure() << "the connection was never reported";
        }
        return testing::AssertionSuccess();
    }
    // Logs in and has the front answer with day; does not wait for the answer.
    testing::AssertionResult SendLoginAnswer(const char* day, int requestId)
    {
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, "user01");
        SetText(login.Password, "secret");
        const int result = m_api->ReqUserLogin(&login, requestId);
        if (result != 0) {
            return testing::AssertionFailure() << "login " << requestId << " refused: " << result;
        }
        TFrontPackage request;
        if (!m_front.WaitForPackage(0x3000, &request)) {
            return testing::AssertionFailure()
                   << "login " << requestId << " never reached the front";
        }
        CFTDRspUserLoginField answer;
        std::memset(&answer, 0, sizeof(answer));
        SetText(answer.TradingDay, day);
        SetText(answer.UserID, "user01");
        TFrontBytes body =
            CTraderFrontScript::FieldBytes(CFTDRspUserLoginField::m_Describe, &answer);
        TFrontBytes info = CUserApiFront::RspInfo(0, "");
        body.insert(body.end(), info.begin(), info.end());
        if (!m_front.SendPackage(0x3001, 0, 0, request.message.requestId, body)) {
            return testing::AssertionFailure()
                   << "the front could not send the answer to login " << requestId;
        }
        return testing::AssertionSuccess();
    }
    // Logs in with answer day and waits until the answer has been applied.
    testing::AssertionResult AnswerLogin(const char* day)
    {
        const int answers = m_spi.answers.load();
        testing::AssertionResult sent = SendLoginAnswer(day, answers + 1);
        if (!sent) {
            return sent;
        }
        if (!WaitFor([&] { return m_spi.answers.load() > answers; })) {
            return testing::AssertionFailure()
                   << "the answer to login " << answers + 1 << " never reached the application";
        }
        return testing::AssertionSuccess();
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

    // The reader ends with the test's body, whichever way it leaves.
    struct TEndReader
    {
        std::atomic<bool>& done;
        std::thread& reader;
        ~TEndReader()
        {
            done = true;
            if (reader.joinable()) {
                reader.join();
            }
        }
    } endReader{done, reader};

    for (int answered = 0; answered < kLogins; answered++) {
        ASSERT_TRUE(SendLoginAnswer(answered % 2 == 0 ? kDayA : kDayB, answered + 1));
        // The next answer waits for a whole read of this one's day.
        ASSERT_TRUE(WaitFor([&] {
            return readAfter.load(std::memory_order_relaxed) > answered || readerEnded;
        })) << "answer "
            << answered + 1 << " of " << kLogins
            << " was never read whole (answers applied: " << m_spi.answers.load() << ")";
        if (readerEnded) {
            break;
        }
    }
    if (!readerEnded) {
        ASSERT_TRUE(WaitFor([&] { return m_spi.answers.load() == kLogins; }))
            << m_spi.answers.load() << " of " << kLogins << " answers applied";
    }
    done = true;
    reader.join();
    EXPECT_EQ("", mixed) << "a read mixed two days";
    if (mixed.empty()) {
        EXPECT_STREQ((kLogins - 1) % 2 == 0 ? kDayA : kDayB, m_api->GetTradingDay());
        EXPECT_EQ((std::set<std::string>{kDayA, kDayB}), seen);
    }
}
