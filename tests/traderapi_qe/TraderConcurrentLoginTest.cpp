// Logins under application type '1' made at once from the API thread (inside the
// authentication answer) and from an application thread: each builds and submits its own
// system-information record, and each record leaves just before its own login. Each round,
// the application thread's login starts while the callback's login is held between its
// record and its login (a test seam of the user API, in a trading object made from the
// library code linked into this test), and the hold lasts until that login has returned or
// sleeps on a lock; rounds are counted, no outcome waits on the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "VemraFtdcTraderApi.h"
#include "ftdfield/FTDFields.h"
#include "support/SetText.h"
#include "support/ThreadState.h"
#include "support/UserApiImplTestAccess.h"
#include "support/UserApiTestUtil.h"
#include "support/WaitFor.h"
#include "traderapi_qe/TraderLibraryTest.h"

namespace {

const int kRounds = 10;

// A login of user with length bytes of system information, all fill.
struct TLoginOf
{
    const char* user;
    int length;
    char fill;
};
const TLoginOf kFromCallback = {"callback01", 20, 'c'};
const TLoginOf kFromThread = {"thread01", 30, 't'};

// A login request made ready before it is sent, so that nothing but the call comes between
// the moment a test marks it started and the library's locks.
class CLoginRequest
{
public:
    explicit CLoginRequest(const TLoginOf& of)
        : m_field(), m_bytes(static_cast<size_t>(of.length), of.fill), m_length(of.length)
    {
        SetText(m_field.BrokerID, "9999");
        SetText(m_field.UserID, of.user);
        SetText(m_field.Password, "demo-password");
    }
    int Send(CVemraFtdcTraderApi* api, int requestId)
    {
        return api->ReqUserLogin(&m_field, requestId, m_length, m_bytes.data());
    }

private:
    CVemraFtdcReqUserLoginField m_field;
    std::vector<char> m_bytes;
    int m_length;
};

// Logs in from every successful authentication answer (API thread), naming the thread it
// does so on first.
class CLoginOnAuthenticateSpi : public CVemraFtdcTraderSpi
{
public:
    explicit CLoginOnAuthenticateSpi(CVemraFtdcTraderApi** api) : m_api(api) {}
    void OnFrontConnected() override { connected = true; }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField* answer, CVemraFtdcRspInfoField* info,
                           int requestId, bool) override
    {
        if (answer != nullptr && answer->AppType == '1' && info != nullptr && info->ErrorID == 0) {
            callbackThread = CurrentThreadId();
            CLoginRequest login(kFromCallback);
            loginsAccepted += login.Send(*m_api, requestId) == 0 ? 1 : 0;
        }
        answers++;
    }
    std::atomic<bool> connected{false};
    std::atomic<int> answers{0};
    std::atomic<int> loginsAccepted{0};
    std::atomic<pid_t> callbackThread{0};

private:
    CVemraFtdcTraderApi** m_api;
};

class TraderConcurrentLogin : public CTraderLibraryTest
{
protected:
    void SetUp() override
    {
        // The library code linked in, whose test seams this test reaches (the built shared
        // library keeps them to itself).
        m_prefix = MakeTempPrefix();
        m_api = CVemraFtdcTraderApi::CreateFtdcTraderApi(m_prefix.c_str());
        ASSERT_NE(nullptr, m_api);
        m_script.Start();
    }
    // Outlives m_api, which TearDown releases.
    CLoginOnAuthenticateSpi m_spi{&m_api};
};

}  // namespace

TEST_F(TraderConcurrentLogin, EachLoginSubmitsItsOwnRecordJustBeforeIt)
{
    // Round r: the callback's r-th login is held once its record has been handed to the
    // session (held = r); the application thread then starts its r-th login (calling = r)
    // and the hold lasts until that login has returned (returned = r) or sleeps on a lock
    // (a round counted in blocked). The next authentication is asked for once both logins
    // of the round have returned.
    std::atomic<int> held{0};
    std::atomic<int> calling{0};
    std::atomic<int> returned{0};
    std::atomic<int> blocked{0};
    std::atomic<pid_t> applicationThread{0};
    std::atomic<bool> stop{false};
    CUserApiImplTestAccess::CHook hold(
        [&](CVemraFtdcUserApiImplBase*) {
            if (CurrentThreadId() != m_spi.callbackThread.load()) {
                return;
            }
            const int round = held.load() + 1;
            held = round;
            WaitFor([&] { return calling.load() == round || stop.load(); }, TestTimeLeftMs());
            const bool asleep = WaitFor(
                [&] {
                    return returned.load() == round || IsThreadAsleep(applicationThread.load()) ||
                           stop.load();
                },
                TestTimeLeftMs());
            if (asleep && returned.load() != round && !stop.load()) {
                blocked++;
            }
        },
        CUserApiImplTestAccess::LOGIN_RECORD_SENT);

    StartApi(&m_spi);
    ASSERT_TRUE(WaitFor([&] { return m_spi.connected.load(); }, TestTimeLeftMs()));

    std::atomic<int> threadLogins{0};
    std::thread application([&] {
        applicationThread = CurrentThreadId();
        for (int round = 1; round <= kRounds; round++) {
            WaitFor([&] { return held.load() >= round || stop.load(); }, TestTimeLeftMs());
            if (held.load() < round) {
                return;
            }
            CLoginRequest login(kFromThread);
            calling = round;
            threadLogins += login.Send(m_api, 7) == 0 ? 1 : 0;
            returned = round;
        }
    });
    // A round ends once both its logins have returned: the next callback's login, holding
    // the locks, must not find this round's application login still waiting for them.
    int authenticated = 0;
    for (; authenticated < kRounds; authenticated++) {
        if (RequestDemoAuthenticate(authenticated + 1) != 0 ||
            !WaitFor(
                [&] {
                    return m_spi.answers.load() > authenticated && returned.load() > authenticated;
                },
                TestTimeLeftMs())) {
            break;
        }
    }
    stop = authenticated < kRounds;
    application.join();
    ASSERT_EQ(kRounds, authenticated)
        << "round " << authenticated + 1 << ": the authentication was refused, or its answer or "
        << "the application thread's login never came (answers " << m_spi.answers.load()
        << ", held " << held.load() << ", returned " << returned.load() << ")";
    ASSERT_EQ(kRounds, m_spi.loginsAccepted.load());
    ASSERT_EQ(kRounds, threadLogins.load());
    // Every application login was under way, waiting for a lock, while a callback's login
    // stood between its record and its login.
    EXPECT_EQ(kRounds, blocked.load());

    // On the wire every login follows its own record.
    const int logins = 2 * kRounds;
    std::vector<TFrontPackage> sent;
    size_t next = 0;  // the front's packages read so far
    ASSERT_TRUE(WaitFor([&] {
        for (TFrontPackage& package : m_front.PackagesFrom(&next)) {
            if (package.message.tid == 0x3024 || package.message.tid == 0x3000) {
                sent.push_back(std::move(package));
            }
        }
        return sent.size() >= 2u * static_cast<size_t>(logins);
    })) << sent.size()
        << " of " << 2 * logins << " records and logins reached the front";
    ASSERT_EQ(2u * static_cast<size_t>(logins), sent.size());
    int fromCallback = 0;
    for (size_t i = 0; i + 1 < sent.size(); i += 2) {
        SCOPED_TRACE("pair " + std::to_string(i / 2));
        ASSERT_EQ(0x3024u, sent[i].message.tid);
        ASSERT_EQ(0x3000u, sent[i + 1].message.tid);
        CFTDUserSystemInfoField record;
        CFTDReqUserLoginField login;
        ASSERT_TRUE(CTraderFrontScript::ReadField(sent[i].message.body,
                                                  CFTDUserSystemInfoField::m_Describe, &record));
        ASSERT_TRUE(CTraderFrontScript::ReadField(sent[i + 1].message.body,
                                                  CFTDReqUserLoginField::m_Describe, &login));
        const TLoginOf& of =
            std::string(login.UserID) == kFromCallback.user ? kFromCallback : kFromThread;
        ASSERT_STREQ(of.user, record.UserID);
        ASSERT_EQ(of.length, record.ClientSystemInfoLen);
        ASSERT_EQ(std::string(static_cast<size_t>(of.length), of.fill),
                  std::string(record.ClientSystemInfo, static_cast<size_t>(of.length)));
        fromCallback += &of == &kFromCallback ? 1 : 0;
    }
    EXPECT_EQ(kRounds, fromCallback);
}
