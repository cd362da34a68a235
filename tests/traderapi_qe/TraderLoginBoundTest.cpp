// A trading login under application type '1' and its terminal record against a front that
// stops reading, through the built library: logins are taken with their records until the
// held bytes leave room for the login but not the record, then alone until there is room for
// neither; the login refused there (-1) has neither its record nor itself at the front, and
// every record arrives just before its own login. And what a login's system information puts
// on the wire for every length an application may give.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VemraFtdcTraderApi.h"
#include "ftdfield/FTDFields.h"
#include "support/BodyPlace.h"
#include "support/SetText.h"
#include "support/WaitFor.h"
#include "traderapi_qe/TraderLibraryTest.h"

namespace {

class CAuthenticatedSpi : public CVemraFtdcTraderSpi
{
public:
    void OnFrontConnected() override { connected = true; }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField* answer, CVemraFtdcRspInfoField* info,
                           int, bool) override
    {
        if (answer != nullptr && info != nullptr && info->ErrorID == 0) {
            appType = answer->AppType;
        }
    }
    std::atomic<bool> connected{false};
    std::atomic<char> appType{0};
};

class TraderLoginBound : public CTraderLibraryTest
{
protected:
    void SetUp() override
    {
        TCreateFtdcTraderApi create = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenLibrary(&create));
        m_api = create(m_prefix.c_str());
        m_front.SetReceiveBuffer(4096);
        m_script.Start();
    }
    CAuthenticatedSpi m_spi;
};

}  // namespace

TEST_F(TraderLoginBound, ALoginGoesAloneNearTheBoundAndOneRefusedThereLeavesNothing)
{
    StartApi(&m_spi);
    ASSERT_TRUE(WaitFor([&] { return m_spi.connected.load(); }));
    ASSERT_EQ(0, RequestDemoAuthenticate(1));
    ASSERT_TRUE(WaitFor([&] { return m_spi.appType.load() == '1'; }));

    m_front.SetReading(false);
    std::vector<std::string> taken;
    std::string refused;
    char systemInfo[20] = "terminal";
    for (int i = 1; i <= 200000 && refused.empty(); i++) {
        const std::string user = "u" + std::to_string(i);
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, user.c_str());
        SetText(login.Password, "demo-password");
        int result = m_api->ReqUserLogin(&login, i, sizeof(systemInfo), systemInfo);
        ASSERT_TRUE(result == 0 || result == -1) << result;
        if (result == 0) {
            taken.push_back(user);
        } else {
            refused = user;
        }
    }
    ASSERT_FALSE(refused.empty());
    // Each login and its record take less than one package of the largest size: the
    // bound was reached with more than 16 MiB / 4,020 bytes of them held.
    EXPECT_GT(taken.size(), 4173u);

    // A last login, taken once the front has read enough: when it has arrived, so has
    // everything taken before it.
    m_front.SetReading(true);
    CVemraFtdcReqUserLoginField last = {};
    SetText(last.UserID, "last");
    ASSERT_TRUE(WaitFor([&] { return m_api->ReqUserLogin(&last, 0, 0, nullptr) == 0; }));
    // Tens of thousands of packages come: each poll reads only those new since the last.
    std::vector<std::pair<uint32_t, std::string>> sent;  // tid, user
    size_t next = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const TFrontPackage& package : m_front.PackagesFrom(&next)) {
            if (package.message.tid == 0x3024) {
                CFTDUserSystemInfoField record;
                CTraderFrontScript::ReadField(package.message.body,
                                              CFTDUserSystemInfoField::m_Describe, &record);
                sent.emplace_back(0x3024, record.UserID);
            } else if (package.message.tid == 0x3000) {
                CFTDReqUserLoginField login;
                CTraderFrontScript::ReadField(package.message.body,
                                              CFTDReqUserLoginField::m_Describe, &login);
                sent.emplace_back(0x3000, login.UserID);
            }
        }
        return !sent.empty() && sent.back().second == "last";
    })) << sent.size()
        << " packages, " << taken.size() << " logins";
    sent.pop_back();
    // The first `paired` logins taken came with their records, the rest alone.
    size_t paired = 0;
    for (const std::pair<uint32_t, std::string>& package : sent) {
        paired += package.first == 0x3024 ? 1 : 0;
    }
    EXPECT_LT(paired, taken.size());
    std::vector<std::pair<uint32_t, std::string>> expected;
    for (size_t i = 0; i < taken.size(); i++) {
        if (i < paired) {
            expected.emplace_back(0x3024, taken[i]);
        }
        expected.emplace_back(0x3000, taken[i]);
    }
    EXPECT_EQ(expected.size(), sent.size());
    for (size_t i = 0; i < expected.size() && i < sent.size(); i++) {
        ASSERT_EQ(expected[i], sent[i]) << "package " << i << "; refused: " << refused;
    }
}

// What a type '1' login's system information puts on the wire, through the built library,
// for every length an application may pass with a buffer of 4,096 bytes: from 1 to 272 the
// record (FID 0x4022, 550 bytes) goes just before its login with exactly that many of the
// buffer's bytes and zeros after them; 0, negative lengths and lengths past the 272 the
// record takes (273, 4,096, INT_MAX) send the login alone. Every login is taken (0).
TEST_F(TraderLoginBound, SystemInformationGoesOutBoundedByItsRecordWhateverItsLength)
{
    StartApi(&m_spi);
    ASSERT_TRUE(WaitFor([&] { return m_spi.connected.load(); }));
    ASSERT_EQ(0, RequestDemoAuthenticate(1));
    ASSERT_TRUE(WaitFor([&] { return m_spi.appType.load() == '1'; }));

    std::vector<char> buffer(4096);
    for (size_t i = 0; i < buffer.size(); i++) {
        buffer[i] = static_cast<char>(0x80 + i % 97);
    }
    struct Row
    {
        const char* user;
        int length;
        bool record;
    };
    const Row rows[] = {{"len272", 272, true},      {"len1", 1, true},
                        {"len273", 273, false},     {"len4096", 4096, false},
                        {"lenMax", INT_MAX, false}, {"len0", 0, false},
                        {"lenMinus1", -1, false},   {"lenMin", INT_MIN, false}};
    for (const Row& row : rows) {
        CVemraFtdcReqUserLoginField login = {};
        SetText(login.BrokerID, "9999");
        SetText(login.UserID, row.user);
        SetText(login.Password, "demo-password");
        ASSERT_EQ(0, m_api->ReqUserLogin(&login, 7, row.length, buffer.data()))
            << "the login with system information of length " << row.length;
    }

    // The logins of the rows, in order, and the records sent with them.
    std::vector<std::string> sent;               // "record <user>" or "login <user>"
    std::map<std::string, TFrontBytes> records;  // user -> the record's body
    size_t next = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const TFrontPackage& package : m_front.PackagesFrom(&next)) {
            if (package.message.tid == 0x3024) {
                CFTDUserSystemInfoField record;
                CTraderFrontScript::ReadField(package.message.body,
                                              CFTDUserSystemInfoField::m_Describe, &record);
                sent.push_back(std::string("record ") + record.UserID);
                records[record.UserID] = package.message.body;
            } else if (package.message.tid == 0x3000) {
                CFTDReqUserLoginField login;
                CTraderFrontScript::ReadField(package.message.body,
                                              CFTDReqUserLoginField::m_Describe, &login);
                sent.push_back(std::string("login ") + login.UserID);
            }
        }
        return !sent.empty() && sent.back() == "login lenMin";
    })) << sent.size()
        << " logins and records arrived";
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        if (row.record) {
            expected.push_back(std::string("record ") + row.user);
        }
        expected.push_back(std::string("login ") + row.user);
    }
    EXPECT_EQ(expected, sent) << "the terminal records (0x3024) and logins (0x3000) at the front";

    // The two records by hand: field head (FID 0x4022, 550 = 0x0226), BrokerID[11],
    // UserID[16], ClientSystemInfoLen (big-endian), ClientSystemInfo[273], then 246 zero
    // bytes (OldClientPublicIP 16, ClientIPPort 4, ClientLoginTime 9, ClientAppID 33,
    // ClientPublicIP 33, ClientLoginRemark 151).
    for (const Row& row : rows) {
        if (!row.record) {
            continue;
        }
        SCOPED_TRACE(row.user);
        TFrontBytes body = {0x40, 0x22, 0x02, 0x26, '9', '9', '9', '9'};
        body.insert(body.end(), 7, 0);
        const std::string user = row.user;
        body.insert(body.end(), user.begin(), user.end());
        body.insert(body.end(), 16 - user.size(), 0);
        AppendBigEndian32(body, static_cast<uint32_t>(row.length));
        body.insert(body.end(), buffer.begin(), buffer.begin() + row.length);
        body.insert(body.end(), 273 - static_cast<size_t>(row.length), 0);
        body.insert(body.end(), 246, 0);
        ASSERT_EQ(4u + 550u, body.size()) << "the hand-made body: a field head and 550 bytes";
        EXPECT_TRUE(SameBody(body, records[row.user]))
            << "the body of the terminal record package: the login's names, the caller's length "
               "and the first bytes of the caller's it allows, zero in every other member";
    }
}
