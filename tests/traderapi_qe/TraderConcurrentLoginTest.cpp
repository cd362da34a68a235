// Logins under application type '1' made at once from the API thread (inside the
// authentication answer) and from an application thread: each builds and submits its own
// system-information record, and each record leaves just before its own login.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VemraFtdcTraderApi.h"
#include "ftdfield/FTDFields.h"
#include "support/SetText.h"
#include "support/WaitFor.h"
#include "traderapi_qe/TraderLibraryTest.h"

namespace {

const int kAuthentications = 10;

// A login of user with length bytes of system information, all fill.
struct TLoginOf
{
    const char* user;
    int length;
    char fill;
};
const TLoginOf kFromCallback = {"callback01", 20, 'c'};
const TLoginOf kFromThread = {"thread01", 30, 't'};

int Login(CVemraFtdcTraderApi* api, const TLoginOf& of, int requestId)
{
    CVemraFtdcReqUserLoginField login = {};
    SetText(login.BrokerID, "9999");
    SetText(login.UserID, of.user);
    SetText(login.Password, "demo-password");
    std::vector<char> bytes(static_cast<size_t>(of.length), of.fill);
    return api->ReqUserLogin(&login, requestId, of.length, bytes.data());
}

// Logs in from every successful authentication answer (API thread). Each such login opens a
// round and starts once the application thread has joined it; that thread logs in until
// this login has returned, so that the two overlap.
class CLoginOnAuthenticateSpi : public CVemraFtdcTraderSpi
{
public:
    explicit CLoginOnAuthenticateSpi(CVemraFtdcTraderApi** api) : m_api(api) {}
    void OnFrontConnected() override { connected = true; }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField* answer, CVemraFtdcRspInfoField* info,
                           int requestId, bool) override
    {
        if (answer != nullptr && answer->AppType == '1' && info != nullptr && info->ErrorID == 0) {
            int round = roundOpened.fetch_add(1) + 1;
            WaitFor([&] { return roundJoined.load() == round; }, 1000);
            loginsAccepted += Login(*m_api, kFromCallback, requestId) == 0 ? 1 : 0;
            roundClosed = round;
        }
        answers++;
    }
    std::atomic<bool> connected{false};
    std::atomic<int> answers{0};
    std::atomic<int> roundOpened{0};
    std::atomic<int> roundJoined{0};
    std::atomic<int> roundClosed{0};
    std::atomic<int> loginsAccepted{0};

private:
    CVemraFtdcTraderApi** m_api;
};

class TraderConcurrentLogin : public CTraderLibraryTest
{
protected:
    void SetUp() override
    {
        TCreateFtdcTraderApi create = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenLibrary(&create));
        m_api = create(m_prefix.c_str());
        m_script.Start();
    }
    // Outlives m_api, which TearDown releases.
    CLoginOnAuthenticateSpi m_spi{&m_api};
};

}  // namespace

TEST_F(TraderConcurrentLogin, EachLoginSubmitsItsOwnRecordJustBeforeIt)
{
    StartApi(&m_spi);
    ASSERT_TRUE(WaitFor([&] { return m_spi.connected.load(); }));

    std::atomic<bool> stop{false};
    std::atomic<int> threadLogins{0};
    std::thread application([&] {
        int seen = 0;
        while (!stop) {
            int round = m_spi.roundOpened.load();
            if (round == seen) {
                std::this_thread::yield();
                continue;
            }
            m_spi.roundJoined = round;
            do {
                threadLogins += Login(m_api, kFromThread, 7) == 0 ? 1 : 0;
            } while (m_spi.roundClosed.load() < round && !stop);
            seen = round;
        }
    });
    int authenticated = 0;
    for (; authenticated < kAuthentications; authenticated++) {
        if (RequestDemoAuthenticate(authenticated + 1) != 0 ||
            !WaitFor([&] { return m_spi.answers.load() > authenticated; })) {
            break;
        }
    }
    stop = true;
    application.join();
    ASSERT_EQ(kAuthentications, authenticated);
    ASSERT_EQ(kAuthentications, m_spi.loginsAccepted.load());

    // On the wire every login follows its own record.
    const int logins = kAuthentications + threadLogins.load();
    std::vector<TFrontPackage> sent;
    ASSERT_TRUE(WaitFor([&] {
        sent.clear();
        for (const TFrontPackage& package : m_front.Packages()) {
            if (package.message.tid == 0x3024 || package.message.tid == 0x3000) {
                sent.push_back(package);
            }
        }
        return sent.size() == 2u * static_cast<size_t>(logins);
    })) << sent.size()
        << " of " << 2 * logins;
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
    EXPECT_EQ(kAuthentications, fromCallback);
    EXPECT_GE(threadLogins.load(), kAuthentications);
}
