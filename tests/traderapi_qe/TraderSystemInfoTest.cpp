// Terminal system information in the trading facade: the application type from the
// authentication answers and disconnections, the header step under the collected-data key,
// the result codes with their printed lines, and what the login submits under each type.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TraderBuildSettings.h"
#include "ftdfield/FTDFields.h"
#include "support/BodyPlace.h"
#include "support/ConsoleCapture.h"
#include "support/ThreadState.h"
#include "support/UserApiFront.h"
#include "support/WaitFor.h"
#include "traderapi_qe/CollectedDataKey.h"
#include "traderapi_qe/FtdcTraderApiImpl.h"
#include "traderapi_qe/RawVirtualObject.h"
#include "userapi_qe/VemraUserLoginCall.h"

namespace {

// Slots of the user API operations the facade calls here.
#define VEMRA_SLOT(cls, fn, n) const int kUser##fn = n;
#include "UserApiSlots.inc"
#undef VEMRA_SLOT
// The user API's login with terminal information (CVemraUserLoginCall, its only slot), as
// the calls record it.
const int kLoginWithSystemInfo = 1000;

std::vector<unsigned char> KeyFromFile()
{
    std::ifstream in(VEMRA_COLLECTED_DATA_KEY_PATH);
    std::string hex;
    in >> hex;
    std::vector<unsigned char> key;
    for (size_t i = 0; i + 1 < hex.size() && key.size() < 16; i += 2) {
        key.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return key;
}

// One AES-128 ECB block under the configured key, enciphered (encrypt 1) or deciphered (0);
// a failure (no 16-byte key in the file, a cipher call refused) says which, and leaves the
// block as it was.
testing::AssertionResult Crypt(unsigned char* block, int encrypt)
{
    std::vector<unsigned char> key = KeyFromFile();
    if (key.size() != 16u) {
        return testing::AssertionFailure()
               << "the collected-data key file " VEMRA_COLLECTED_DATA_KEY_PATH << " gave "
               << key.size() << " bytes, not 16";
    }
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    unsigned char out[32];
    int written = 0;
    const bool done =
        context != nullptr &&
        EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_CipherUpdate(context, out, &written, block, 16) == 1 && written == 16;
    EVP_CIPHER_CTX_free(context);
    if (!done) {
        return testing::AssertionFailure() << "AES-128 ECB failed on one block";
    }
    std::memcpy(block, out, 16);
    return testing::AssertionSuccess();
}

// Enciphers a block for a record; a failure is the test's, reported where it happens.
void Encipher(unsigned char* block)
{
    EXPECT_TRUE(Crypt(block, 1));
}

const char kPlainHeader[] = "V2collectedHEAD";  // byte 1 is the digit '2'

// A record as a collecting component hands it over: header enciphered, `length` bytes.
CVemraFtdcUserSystemInfoField MakeRecord(int length, char digit = '2', char byte264 = 'x')
{
    CVemraFtdcUserSystemInfoField record;
    std::memset(&record, 0, sizeof(record));
    std::strcpy(record.BrokerID, "B1");
    std::strcpy(record.UserID, "U1");
    record.ClientSystemInfoLen = length;
    std::memset(record.ClientSystemInfo, 'x', sizeof(record.ClientSystemInfo));
    std::memcpy(record.ClientSystemInfo, kPlainHeader, 16);
    record.ClientSystemInfo[1] = digit;
    record.ClientSystemInfo[264] = byte264;
    Encipher(reinterpret_cast<unsigned char*>(record.ClientSystemInfo));
    std::strcpy(record.ClientAppID, "app");
    record.ClientIPPort = 443;
    return record;
}

struct UserCall
{
    int slot;
    CVemraFtdcUserSystemInfoField systemInfo;
    intptr_t word0;
    int requestId;
};

class CRecordingTraderSpi : public CVemraFtdcTraderSpi
{
public:
    explicit CRecordingTraderSpi(CFtdcTraderApiImpl** impl) : m_impl(impl) {}
    void OnFrontDisconnected(int nReason) override
    {
        events.push_back("disconnected " + std::to_string(nReason));
    }
    void OnRspAuthenticate(CVemraFtdcRspAuthenticateField*, CVemraFtdcRspInfoField*, int nRequestID,
                           bool) override
    {
        events.push_back(std::string("authenticate ") + std::to_string(nRequestID) + " type " +
                         (*m_impl)->GetAppType());
    }
    std::vector<std::string> events;

private:
    CFtdcTraderApiImpl** m_impl;
};

class TraderSystemInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every record of these tests is enciphered under the configured key.
        unsigned char block[16] = {};
        ASSERT_TRUE(Crypt(block, 1));
        m_impl = new CFtdcTraderApiImpl(m_user.As<CVemraFtdcUserApi>(),
                                        m_login.As<CVemraUserLoginCall>());
        m_user.SetAnswer([this](const RawCall& call) {
            UserCall seen{call.slot, {}, call.word[0], static_cast<int>(call.word[1])};
            if (call.slot == kUserSubmitUserSystemInfo) {
                std::memcpy(&seen.systemInfo, reinterpret_cast<void*>(call.word[0]),
                            sizeof(seen.systemInfo));
            }
            m_calls.push_back(seen);
            return call.slot == kUserSubmitUserSystemInfo ? m_submitResult : intptr_t{0};
        });
        m_login.SetAnswer([this](const RawCall& call) {
            EXPECT_EQ(1, call.slot);
            UserCall seen{kLoginWithSystemInfo, {}, call.word[0], static_cast<int>(call.word[1])};
            std::memcpy(&seen.systemInfo, reinterpret_cast<void*>(call.word[2]),
                        sizeof(seen.systemInfo));
            m_calls.push_back(seen);
            return m_loginResult;
        });
    }
    void TearDown() override
    {
        if (m_impl != nullptr) {
            m_impl->Release();
        }
    }

    void Authenticate(char appType, int errorId = 0)
    {
        CVemraFtdcRspAuthenticateField answer;
        std::memset(&answer, 0, sizeof(answer));
        answer.AppType = appType;
        CVemraFtdcRspInfoField info;
        std::memset(&info, 0, sizeof(info));
        info.ErrorID = errorId;
        static_cast<CVemraFtdcUserSpi*>(m_impl)->OnRspAuthenticate(&answer, &info, 1, true);
    }

    // Runs op, returns its result and what it printed.
    template <class Op>
    std::pair<int, std::string> Printed(Op op)
    {
        CConsoleCapture capturedOut;
        int result = op();
        return {result, capturedOut.Take()};
    }

    int Register(CVemraFtdcUserSystemInfoField* record)
    {
        return m_impl->RegisterUserSystemInfo(record);
    }
    int Submit(CVemraFtdcUserSystemInfoField* record)
    {
        return m_impl->SubmitUserSystemInfo(record);
    }

    std::vector<int> Slots() const
    {
        std::vector<int> slots;
        for (const UserCall& call : m_calls) {
            slots.push_back(call.slot);
        }
        return slots;
    }

    CRawVirtualObject m_user;
    CFtdcTraderApiImpl* m_impl = nullptr;
    std::vector<UserCall> m_calls;
    intptr_t m_submitResult = 0;
    CRawVirtualObject m_login;
    intptr_t m_loginResult = 0;
};

CVemraFtdcReqUserLoginField LoginRecord()
{
    CVemraFtdcReqUserLoginField login;
    std::memset(&login, 0, sizeof(login));
    std::strcpy(login.BrokerID, "9999");
    std::strcpy(login.UserID, "trader7");
    return login;
}

}  // namespace

TEST(CollectedDataKey, KeyIsTheConfiguredOneAndDecodesItsOwnBlocks)
{
    unsigned char key[16];
    Get128BitsAesKey(key);
    EXPECT_EQ(KeyFromFile(), std::vector<unsigned char>(key, key + 16));

    unsigned char block[16];
    std::memcpy(block, kPlainHeader, 16);
    Encipher(block);
    EXPECT_NE(0, std::memcmp(block, kPlainHeader, 16));
    EXPECT_EQ(0, AES_DecodeCollectData(block));
    EXPECT_EQ(0, std::memcmp(block, kPlainHeader, 16));
    // Deciphering once more succeeds and gives other bytes: success says nothing of the key.
    EXPECT_EQ(0, AES_DecodeCollectData(block));
    EXPECT_NE(0, std::memcmp(block, kPlainHeader, 16));
}

TEST_F(TraderSystemInfo, ApplicationTypeFollowsAuthenticationDisconnectionAndInit)
{
    CRecordingTraderSpi application(&m_impl);
    EXPECT_EQ('4', m_impl->GetAppType());
    // Without an application object the type is still kept.
    Authenticate('2');
    EXPECT_EQ('2', m_impl->GetAppType());
    static_cast<CVemraFtdcUserSpi*>(m_impl)->OnFrontDisconnected(0x1001);
    EXPECT_EQ('4', m_impl->GetAppType());

    m_impl->RegisterSpi(&application);
    Authenticate('3');
    EXPECT_EQ('3', m_impl->GetAppType());
    Authenticate('1', 63);  // refused: unchanged, forwarded
    EXPECT_EQ('3', m_impl->GetAppType());
    CVemraFtdcRspAuthenticateField answer;
    std::memset(&answer, 0, sizeof(answer));
    answer.AppType = '1';
    static_cast<CVemraFtdcUserSpi*>(m_impl)->OnRspAuthenticate(&answer, nullptr, 5, true);
    static_cast<CVemraFtdcUserSpi*>(m_impl)->OnRspAuthenticate(nullptr, nullptr, 6, true);
    EXPECT_EQ('3', m_impl->GetAppType());
    Authenticate('Z');  // taken as it comes
    EXPECT_EQ('Z', m_impl->GetAppType());
    const std::vector<std::string> expected = {"authenticate 1 type 3", "authenticate 1 type 3",
                                               "authenticate 5 type 3", "authenticate 6 type 3",
                                               "authenticate 1 type Z"};
    EXPECT_EQ(expected, application.events);

    m_impl->Init();
    EXPECT_EQ('4', m_impl->GetAppType());
    EXPECT_EQ(std::vector<int>{kUserInit}, Slots());

    m_impl->RegisterSpi(nullptr);
    Authenticate('2');
    static_cast<CVemraFtdcUserSpi*>(m_impl)->OnFrontDisconnected(7);
    EXPECT_EQ('4', m_impl->GetAppType());
    EXPECT_EQ(5u, application.events.size());
}

TEST_F(TraderSystemInfo, ResultCodesAndPrintedLines)
{
    struct Row
    {
        const char* what;
        char appType;
        bool submit;
        int length;
        char digit;
        char byte264;
        int result;
        const char* printed;
        int lengthAfter;
        bool headerDeciphered;
    };
    const Row rows[] = {
        {"length 15", '2', false, 15, '2', 'x', -1, "Bad format user system info\n", 15, false},
        {"length INT_MIN", '3', true, INT_MIN, '2', 'x', -1, "Bad format user system info\n",
         INT_MIN, false},
        {"negative length", '3', true, -4, '2', 'x', -1, "Bad format user system info\n", -4,
         false},
        {"digit 4", '2', false, 300, '4', 'x', -6, "", 300, true},
        {"digit /", '2', false, 300, '/', 'x', -6, "", 300, true},
        {"length 100", '2', false, 100, '2', 'x', -1, "", 100, true},
        {"length 263", '3', true, 263, '0', 'x', -1, "", 263, true},
        {"300 with T at 264", '2', false, 300, '3', 'T', -7, "", 300, true},
        {"register under 3", '3', false, 264, '2', 'x', -3,
         "RegisterUserSystemInfo not permitted\n", 264, true},
        {"register under 4", '4', false, 300, '2', 'x', -3,
         "RegisterUserSystemInfo not permitted\n", 264, true},
        {"submit under 2", '2', true, 264, '2', 'x', -4, "SubmitUserSystemInfo not permitted\n",
         264, true},
        {"submit under 1", '1', true, 264, '2', 'x', -4, "SubmitUserSystemInfo not permitted\n",
         264, true},
        {"264 with T at 264", '2', false, 264, '1', 'T', 0, "", 264, true},
        {"300 cut to 264", '2', false, 300, '2', 'y', 0, "", 264, true},
        {"4096 cut to 264", '2', false, 4096, '2', 'y', 0, "", 264, true},
        {"INT_MAX with T at 264", '3', true, INT_MAX, '2', 'T', -7, "", INT_MAX, true},
        {"INT_MAX cut to 264", '3', true, INT_MAX, '2', 'y', 0, "", 264, true},
        {"submit 272 cut to 264", '3', true, 272, '2', 'x', 0, "", 264, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Authenticate(row.appType);
        m_calls.clear();
        CVemraFtdcUserSystemInfoField record = MakeRecord(row.length, row.digit, row.byte264);
        CVemraFtdcUserSystemInfoField given = record;
        auto outcome = Printed([&] { return row.submit ? Submit(&record) : Register(&record); });
        EXPECT_EQ(row.result, outcome.first);
        EXPECT_EQ(row.printed, outcome.second);
        EXPECT_EQ(row.lengthAfter, record.ClientSystemInfoLen);
        if (row.headerDeciphered) {
            EXPECT_EQ(0, std::memcmp(record.ClientSystemInfo + 2, kPlainHeader + 2, 14));
        } else {
            EXPECT_EQ(0, std::memcmp(record.ClientSystemInfo, given.ClientSystemInfo, 16));
        }
        if (row.submit && row.result == 0) {
            ASSERT_EQ(1u, m_calls.size());
            EXPECT_EQ(kUserSubmitUserSystemInfo, m_calls[0].slot);
            EXPECT_EQ(reinterpret_cast<intptr_t>(&record), m_calls[0].word0);
        } else {
            EXPECT_TRUE(m_calls.empty());
        }
    }
}

TEST_F(TraderSystemInfo, RecordCheckRefusesWithMinusFive)
{
    Authenticate('2');
    const char* const members[] = {"BrokerID", "UserID", "ClientPublicIP", "ClientLoginTime",
                                   "ClientAppID"};
    for (const char* member : members) {
        SCOPED_TRACE(member);
        CVemraFtdcUserSystemInfoField record = MakeRecord(264);
        std::string name = member;
        char* text = name == "BrokerID"          ? record.BrokerID
                     : name == "UserID"          ? record.UserID
                     : name == "ClientPublicIP"  ? record.ClientPublicIP
                     : name == "ClientLoginTime" ? record.ClientLoginTime
                                                 : record.ClientAppID;
        std::strcpy(text, "a@b");
        EXPECT_EQ(-5, Register(&record));
    }
    CVemraFtdcUserSystemInfoField port = MakeRecord(264);
    port.ClientIPPort = 65536;
    EXPECT_EQ(-5, Register(&port));
    port = MakeRecord(264);
    port.ClientIPPort = -1;
    EXPECT_EQ(-5, Register(&port));
    // Not examined: the remark, the old address and the information bytes.
    CVemraFtdcUserSystemInfoField passes = MakeRecord(264);
    std::strcpy(passes.ClientLoginRemark, "remark@here");
    std::strcpy(passes.OldClientPublicIP, "1@2");
    passes.ClientSystemInfo[100] = '@';
    passes.ClientIPPort = 65535;
    EXPECT_EQ(0, Register(&passes));
}

TEST_F(TraderSystemInfo, SubmitReturnsTheUserApiResult)
{
    Authenticate('3');
    for (int answer : {0, -5, -1}) {
        m_submitResult = answer;
        CVemraFtdcUserSystemInfoField record = MakeRecord(264);
        EXPECT_EQ(answer, Submit(&record));
    }
}

TEST_F(TraderSystemInfo, LoginUnderTypeTwoSubmitsTheLastRegisteredRecord)
{
    Authenticate('2');
    CVemraFtdcUserSystemInfoField refused = MakeRecord(264);
    std::strcpy(refused.ClientAppID, "x@y");
    EXPECT_EQ(-5, Register(&refused));
    CVemraFtdcReqUserLoginField login = LoginRecord();
    EXPECT_EQ(0, m_impl->ReqUserLogin(&login, 11, 5, nullptr));
    EXPECT_EQ(std::vector<int>{kUserReqUserLogin}, Slots());

    CVemraFtdcUserSystemInfoField first = MakeRecord(264);
    CVemraFtdcUserSystemInfoField second = MakeRecord(300);
    std::strcpy(second.ClientAppID, "second");
    EXPECT_EQ(0, Register(&first));
    EXPECT_EQ(0, Register(&second));
    m_calls.clear();
    // The record and the login are one call of the user API, whose result is the login's.
    m_loginResult = -1;
    EXPECT_EQ(-1, m_impl->ReqUserLogin(&login, 12, 0, nullptr));
    ASSERT_EQ((std::vector<int>{kLoginWithSystemInfo}), Slots());
    const CVemraFtdcUserSystemInfoField& sent = m_calls[0].systemInfo;
    EXPECT_STREQ("second", sent.ClientAppID);
    EXPECT_STREQ("9999", sent.BrokerID);
    EXPECT_STREQ("trader7", sent.UserID);
    EXPECT_EQ(264, sent.ClientSystemInfoLen);
    EXPECT_EQ(reinterpret_cast<intptr_t>(&login), m_calls[0].word0);
    EXPECT_EQ(12, m_calls[0].requestId);
    m_loginResult = 0;

    // The stored record is used only while the type is '2'.
    static_cast<CVemraFtdcUserSpi*>(m_impl)->OnFrontDisconnected(0);
    m_calls.clear();
    EXPECT_EQ(0, m_impl->ReqUserLogin(&login, 13, 0, nullptr));
    EXPECT_EQ(std::vector<int>{kUserReqUserLogin}, Slots());
    auto refusedAfterDisconnect = Printed([&] {
        CVemraFtdcUserSystemInfoField record = MakeRecord(264);
        return Register(&record);
    });
    EXPECT_EQ(-3, refusedAfterDisconnect.first);
}

// The record a type '1' login builds holds the login's two names, the caller's length as it
// was given, at most the 273 bytes ClientSystemInfo holds, and zero everywhere else: a length
// longer than the member (500, 4,096) or past any buffer (INT_MAX, which would read 2 GiB of
// the caller's 4,096 bytes), and zero or negative ones (nothing copied), neither write past
// the member nor read past its 273 bytes of the caller's.
TEST_F(TraderSystemInfo, LoginUnderTypeOneBuildsARecordFromItsBytes)
{
    Authenticate('1');
    CVemraFtdcReqUserLoginField login = LoginRecord();
    std::memcpy(login.BrokerID, "0123456789A", 11);  // unterminated: cut to 10 and a zero
    std::vector<char> bytes(4096);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    struct Row
    {
        int length;
        bool pointer;
        int lengthSent;
        size_t copied;
    };
    const Row rows[] = {{20, true, 20, 20},
                        {272, true, 272, 272},
                        {273, true, 273, 273},
                        {0, true, 0, 0},
                        {500, true, 500, 273},
                        {4096, true, 4096, 273},
                        {INT_MAX, true, INT_MAX, 273},
                        {5, false, 0, 0},
                        {-3, true, -3, 0},
                        {-1, true, -1, 0},
                        {INT_MIN, true, INT_MIN, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE("system information length " + std::to_string(row.length));
        m_calls.clear();
        EXPECT_EQ(
            0, m_impl->ReqUserLogin(&login, 21, row.length, row.pointer ? bytes.data() : nullptr));
        ASSERT_EQ((std::vector<int>{kLoginWithSystemInfo}), Slots());
        // The record in its stream form, by hand: field head (FID 0x4022, 550 = 0x0226),
        // BrokerID[11], UserID[16], ClientSystemInfoLen (big-endian), ClientSystemInfo[273],
        // then 246 zero bytes (OldClientPublicIP 16, ClientIPPort 4, ClientLoginTime 9,
        // ClientAppID 33, ClientPublicIP 33, ClientLoginRemark 151).
        TFrontBytes expected = {0x40, 0x22, 0x02, 0x26};
        const std::pair<std::string, size_t> names[] = {{"0123456789", 11}, {"trader7", 16}};
        for (const auto& name : names) {
            expected.insert(expected.end(), name.first.begin(), name.first.end());
            expected.insert(expected.end(), name.second - name.first.size(), 0);
        }
        AppendBigEndian32(expected, static_cast<uint32_t>(row.lengthSent));
        expected.insert(expected.end(), bytes.begin(),
                        bytes.begin() + static_cast<long>(row.copied));
        expected.insert(expected.end(), 273 - row.copied + 246, 0);
        const CFieldDescribe& describe = CFTDUserSystemInfoField::m_Describe;
        std::vector<char> stream(static_cast<size_t>(describe.GetStreamSize()));
        describe.StructToStream(reinterpret_cast<const char*>(&m_calls[0].systemInfo),
                                stream.data());
        EXPECT_TRUE(SameBody(expected, EncodeField(describe.GetFieldID(),
                                                   TFrontBytes(stream.begin(), stream.end()))))
            << "the record the login submits: its names, the caller's length and the first "
            << row.copied << " bytes of the caller's, zero in every other member";
        EXPECT_EQ(21, m_calls[0].requestId);
    }
}

TEST_F(TraderSystemInfo, LoginUnderOtherTypesOnlyLogsIn)
{
    CVemraFtdcReqUserLoginField login = LoginRecord();
    char bytes[20] = "ignored";
    for (char type : {'3', '4', 'Q'}) {
        Authenticate(type);
        m_calls.clear();
        EXPECT_EQ(0, m_impl->ReqUserLogin(&login, 31, 20, bytes));
        EXPECT_EQ(std::vector<int>{kUserReqUserLogin}, Slots());
    }
}

TEST_F(TraderSystemInfo, SameRecordTwiceIsDecipheredTwice)
{
    Authenticate('2');  // submission refused with -4, after the header step
    CVemraFtdcUserSystemInfoField record = MakeRecord(264);
    auto first = Printed([&] { return Submit(&record); });
    EXPECT_EQ(-4, first.first);
    EXPECT_EQ(0, std::memcmp(record.ClientSystemInfo, kPlainHeader, 16));
    unsigned char twice[16];
    std::memcpy(twice, kPlainHeader, 16);
    ASSERT_TRUE(Crypt(twice, 0));
    auto second = Printed([&] { return Submit(&record); });
    EXPECT_EQ(0, std::memcmp(record.ClientSystemInfo, twice, 16));
    EXPECT_EQ(twice[1] >= '0' && twice[1] <= '3' ? -4 : -6, second.first);
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(TraderSystemInfo, StoredRecordSurvivesRefusalsAndTypeChanges)
{
    Authenticate('2');
    CVemraFtdcUserSystemInfoField stored = MakeRecord(264);
    std::strcpy(stored.ClientAppID, "stored");
    ASSERT_EQ(0, Register(&stored));
    CVemraFtdcUserSystemInfoField atSign = MakeRecord(264);
    std::strcpy(atSign.ClientAppID, "a@b");
    CVemraFtdcUserSystemInfoField refused[] = {atSign, MakeRecord(300, '2', 'T'),
                                               MakeRecord(264, '9'), MakeRecord(100)};
    const int results[] = {-5, -7, -6, -1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i], Register(&refused[i])) << i;
    }
    // A login under type '1' in between builds a record of its own; both are kept until Release.
    Authenticate('1');
    CVemraFtdcReqUserLoginField login = LoginRecord();
    char bytes[8] = "login1";
    EXPECT_EQ(0, m_impl->ReqUserLogin(&login, 41, 6, bytes));
    Authenticate('2');
    m_calls.clear();
    EXPECT_EQ(0, m_impl->ReqUserLogin(&login, 42, 0, nullptr));
    ASSERT_EQ((std::vector<int>{kLoginWithSystemInfo}), Slots());
    EXPECT_STREQ("stored", m_calls[0].systemInfo.ClientAppID);
    EXPECT_EQ(0, std::memcmp(m_calls[0].systemInfo.ClientSystemInfo, kPlainHeader, 16));
}

// A registration made while a login is submitting the registered record, forced into the
// middle of the submission: the user API's submission reads the first half of the record,
// lets the registration on another thread run until it returns or sleeps on a lock, then
// reads the rest. The login sends the whole old record (the registration waits for the
// login's end) and the next login the whole new one; never a record of two halves.
TEST_F(TraderSystemInfo, RegistrationDuringALoginLeavesTheSubmittedRecordWhole)
{
    Authenticate('2');
    CVemraFtdcUserSystemInfoField old = MakeRecord(264);
    std::memset(old.ClientSystemInfo + 16, 'o', 248);
    std::strcpy(old.ClientAppID, "old");
    std::strcpy(old.ClientLoginRemark, "old remark");
    CVemraFtdcUserSystemInfoField next = MakeRecord(264);
    std::memset(next.ClientSystemInfo + 16, 'n', 248);
    std::strcpy(next.ClientAppID, "new");
    std::strcpy(next.ClientLoginRemark, "new remark");
    next.ClientIPPort = 8443;
    ASSERT_EQ(0, Register(&old));  // deciphered in place, as stored

    std::atomic<bool> go{false};
    std::atomic<pid_t> registrarId{0};
    std::atomic<bool> registered{false};
    std::atomic<int> registerResult{1};
    // Registers once the submission is half read, or once the login has returned without
    // one (a login that submits nothing: the test then fails on what was submitted).
    std::thread registrar([&] {
        registrarId = CurrentThreadId();
        while (!go) {
            std::this_thread::yield();
        }
        registerResult = Register(&next);
        registered = true;
    });
    bool registrarSettled = false;
    std::vector<CVemraFtdcUserSystemInfoField> submitted;
    m_login.SetAnswer([&](const RawCall& call) {
        if (call.slot == 1) {
            const char* record = reinterpret_cast<const char*>(call.word[2]);
            CVemraFtdcUserSystemInfoField seen;
            char* copy = reinterpret_cast<char*>(&seen);
            const size_t half = sizeof(seen) / 2;
            std::memcpy(copy, record, half);
            go = true;
            registrarSettled =
                WaitFor([&] { return registered.load() || IsThreadAsleep(registrarId.load()); });
            std::memcpy(copy + half, record + half, sizeof(seen) - half);
            submitted.push_back(seen);
        }
        return intptr_t{0};
    });
    CVemraFtdcReqUserLoginField login = LoginRecord();
    EXPECT_EQ(0, m_impl->ReqUserLogin(&login, 51, 0, nullptr));
    go = true;
    registrar.join();
    ASSERT_EQ(1u, submitted.size()) << "the login submitted no record";
    ASSERT_TRUE(registrarSettled)
        << "the registration neither returned nor slept on a lock during the submission";
    EXPECT_EQ(0, registerResult.load());
    EXPECT_EQ(0, m_impl->ReqUserLogin(&login, 52, 0, nullptr));

    // From the length on the records are the registered ones; the names are the login's.
    const size_t from = offsetof(CVemraFtdcUserSystemInfoField, ClientSystemInfoLen);
    auto sameAs = [from](const CVemraFtdcUserSystemInfoField& sent,
                         const CVemraFtdcUserSystemInfoField& stored) {
        return std::memcmp(reinterpret_cast<const char*>(&sent) + from,
                           reinterpret_cast<const char*>(&stored) + from, sizeof(sent) - from) == 0;
    };
    ASSERT_EQ(2u, submitted.size());
    EXPECT_TRUE(sameAs(submitted[0], old))
        << "the login sent " << submitted[0].ClientAppID << " with information bytes "
        << std::string(submitted[0].ClientSystemInfo + 16, 248);
    EXPECT_TRUE(sameAs(submitted[1], next)) << submitted[1].ClientAppID;
    for (const CVemraFtdcUserSystemInfoField& sent : submitted) {
        EXPECT_STREQ("9999", sent.BrokerID);
        EXPECT_STREQ("trader7", sent.UserID);
    }
}
